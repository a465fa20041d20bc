#include "engine/plugin_library.h"

#include <dlfcn.h>

namespace engine {

PluginLibrary::PluginLibrary(const std::string& path, bool keepLoaded) : path_(path) {
    // Local binding: two plug-ins may export the same names.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
    if (!handle_) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
    }
}

PluginLibrary::~PluginLibrary() {
    if (handle_) dlclose(handle_);
}

void* PluginLibrary::address(const char* name) const noexcept { return dlsym(handle_, name); }

}  // namespace engine
