// Activation by class name. The registration table stands in for the package
// manifest: it maps an activatable class name to the library that serves it
// (opened with dlopen and asked through DllGetActivationFactory), or to a
// factory function inside the running process.
#pragma once

#include <functional>
#include <string>

#include "platform/base.h"

namespace platform::activation {

// Registers `className` as served by the shared library at `libraryPath`.
PLATFORM_API void registerLibraryClass(const std::string& className, const std::string& libraryPath);

// Registers `className` as served by a factory function of the running process.
using FactoryFunction = std::function<HRESULT(IActivationFactory** factory)>;
PLATFORM_API void registerInProcessClass(const std::string& className, FactoryFunction factory);

PLATFORM_API void unregisterClass(const std::string& className);

// Reads registrations from a file: one "ClassName<TAB or blanks>library path" a line;
// blank lines and lines starting with '#' are skipped; a relative path is taken
// relative to the file's folder. Returns false when the file cannot be read.
PLATFORM_API bool loadRegistrations(const std::string& tablePath);

// The factory for a class, as a counted pointer (throws the platform error).
template <class I = IActivationFactory>
com_ptr<I> getActivationFactory(std::u16string_view className) {
    com_ptr<I> factory;
    hstring name(className);
    check_hresult(RoGetActivationFactory(name.get(), I::iid, factory.put_void()));
    return factory;
}

}  // namespace platform::activation
