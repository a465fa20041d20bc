// Activation by class name: the registration table (the package manifest's
// stand-in) and RoGetActivationFactory / RoActivateInstance. Component libraries
// are opened once and stay loaded for the life of the process.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "platform/activation.h"

namespace platform::activation {

namespace {

struct Library {
    std::string path;
};
using Registration = std::variant<Library, FactoryFunction>;

struct LoadedLibrary {
    void* handle = nullptr;
    DllGetActivationFactoryFn getFactory = nullptr;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, Registration> classes;
    std::unordered_map<std::string, LoadedLibrary> libraries;  // by path as registered
};

// Never destroyed: activation may run while the process exits.
Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

std::u16string withName(std::u16string_view text, std::string_view name) {
    std::u16string m(text);
    m += platform::toUtf16(name);
    return m;
}

HRESULT fail(HRESULT code, std::u16string_view message) {
    originateError(code, message);
    return code;
}

// Opens a library (once) and finds its factory entry point.
HRESULT loadLibrary(const std::string& path, DllGetActivationFactoryFn& entryPoint) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.libraries.find(path);
        if (it != r.libraries.end()) {
            entryPoint = it->second.getFactory;
            return S_OK;
        }
    }
    // Opened outside the lock: the library's initialisers may activate classes themselves.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(ERROR_MOD_NOT_FOUND_HR, platform::toUtf16(why ? why : path));
    }
    auto entry = reinterpret_cast<DllGetActivationFactoryFn>(dlsym(handle, "DllGetActivationFactory"));
    if (!entry) {
        dlclose(handle);
        return fail(ERROR_PROC_NOT_FOUND_HR, withName(u"DllGetActivationFactory is not exported by ", path));
    }
    bool raced = false;
    {
        std::lock_guard lock(r.mutex);
        auto [it, added] = r.libraries.try_emplace(path, LoadedLibrary{handle, entry});
        raced = !added;
        entryPoint = it->second.getFactory;
    }
    // Another thread opened it first; dropping our reference leaves it loaded.
    if (raced) dlclose(handle);
    return S_OK;
}

HRESULT getFactory(HSTRING classId, IActivationFactory** factory) {
    *factory = nullptr;
    std::string name = toUtf8(std::u16string_view(WindowsGetStringRawBuffer(classId, nullptr),
                                                  WindowsGetStringLen(classId)));
    Registration registration;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find(name);
        if (it == r.classes.end())
            return fail(CLASS_E_CLASSNOTAVAILABLE, withName(u"ClassFactory cannot supply requested class: ", name));
        registration = it->second;
    }
    HRESULT h;
    if (auto* function = std::get_if<FactoryFunction>(&registration)) {
        try {
            h = (*function)(factory);
        } catch (...) {
            h = to_hresult();
        }
    } else {
        DllGetActivationFactoryFn entry = nullptr;
        h = loadLibrary(std::get<Library>(registration).path, entry);
        if (FAILED(h)) return h;
        h = entry(classId, factory);
    }
    if (FAILED(h)) {
        if (*factory) (*factory)->Release();
        *factory = nullptr;
        return h;
    }
    if (!*factory) return fail(E_UNEXPECTED, withName(u"No activation factory was given for ", name));
    return S_OK;
}

}  // namespace

void registerLibraryClass(const std::string& className, const std::string& libraryPath) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.insert_or_assign(className, Library{libraryPath});
}

void registerInProcessClass(const std::string& className, FactoryFunction factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.insert_or_assign(className, std::move(factory));
}

void unregisterClass(const std::string& className) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.erase(className);
}

bool loadRegistrations(const std::string& tablePath) {
    std::ifstream in(tablePath);
    if (!in) return false;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(tablePath, ec).parent_path();
    if (ec) folder = std::filesystem::path(tablePath).parent_path();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::string line;
    while (std::getline(in, line)) {
        std::size_t b = 0, e = line.size();
        while (b < e && blank(line[b])) ++b;
        while (e > b && blank(line[e - 1])) --e;
        if (b == e || line[b] == '#') continue;
        std::size_t nameEnd = b;
        while (nameEnd < e && !blank(line[nameEnd])) ++nameEnd;
        std::size_t pathStart = nameEnd;
        while (pathStart < e && blank(line[pathStart])) ++pathStart;
        if (pathStart == e) continue;  // a name without a library
        std::filesystem::path library(line.substr(pathStart, e - pathStart));
        if (library.is_relative()) library = folder / library;
        registerLibraryClass(line.substr(b, nameEnd - b), library.string());
    }
    return true;
}

}  // namespace platform::activation

extern "C" HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    try {
        platform::failurePoint("RoGetActivationFactory");
        platform::com_ptr<IActivationFactory> activationFactory;
        HRESULT h = platform::activation::getFactory(activatableClassId, activationFactory.put());
        if (FAILED(h)) return h;
        return activationFactory->QueryInterface(iid, factory);
    } catch (...) {
        return platform::to_hresult();
    }
}

extern "C" HRESULT RoActivateInstance(HSTRING activatableClassId, IInspectable** instance) {
    if (!instance) return E_POINTER;
    *instance = nullptr;
    platform::com_ptr<IActivationFactory> factory;
    HRESULT h = RoGetActivationFactory(activatableClassId, IActivationFactory::iid, factory.put_void());
    if (FAILED(h)) return h;
    return factory->ActivateInstance(instance);
}
