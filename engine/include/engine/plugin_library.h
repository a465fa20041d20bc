// A plug-in library opened with the dynamic loader, and typed look-up of its exports.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

class PluginLibrary {
public:
    // keepLoaded: closing the library leaves its code mapped (for plug-ins whose
    // threads or posted work may outlive the engine's hold on them).
    // Raises std::runtime_error with the loader's message when the library cannot be opened.
    explicit PluginLibrary(const std::string& path, bool keepLoaded = false);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // The export's address, or null.
    void* address(const char* name) const noexcept;

    // The export as a function pointer of type Fn; raises std::runtime_error naming it when absent.
    template <class Fn>
    Fn symbol(const char* name) const {
        void* p = address(name);
        if (!p) throw std::runtime_error("the plug-in " + path_ + " has no export " + name);
        return reinterpret_cast<Fn>(p);
    }
    template <class Fn>
    Fn trySymbol(const char* name) const noexcept {
        return reinterpret_cast<Fn>(address(name));
    }

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace engine
