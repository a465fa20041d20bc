// What the platform knows of components' interfaces beyond their vtables: the
// methods page script may call on a web-allowed object. A component registers
// them for its interfaces (a library does so when it is loaded); a web view
// looks them up by the object's default interface and calls them through the
// vtable slot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/abi.h"

namespace platform::metadata {

// A method of the form HRESULT Method(HSTRING) that page script calls by its projected
// name (the metadata name with its first letter in lower case: "postMessage").
struct WebMethod {
    GUID iid{};
    std::string projectedName;
    unsigned vtableSlot = 0;  // counted from QueryInterface = 0
};

// Registers (or replaces) the method of `iid` called `projectedName` in page script.
// Raises E_INVALIDARG for an empty name or a slot inside IInspectable (below 6).
PLATFORM_API void registerWebMethod(const GUID& iid, std::string projectedName, unsigned vtableSlot);
PLATFORM_API void unregisterWebMethods(const GUID& iid);
PLATFORM_API std::optional<WebMethod> findWebMethod(const GUID& iid, std::string_view projectedName);
// The methods of `iid`, in registration order.
PLATFORM_API std::vector<WebMethod> webMethods(const GUID& iid);

// The name page script sees for a metadata name: its first letter in lower case.
PLATFORM_API std::string projectName(std::string_view metadataName);

// Page script could not find the method (or object) it called.
constexpr HRESULT DISP_E_UNKNOWNNAME = hr(0x80020006);

// Calls `projectedName` of the object's interface `iid` with `text`, on the calling
// thread: queries the interface, calls its vtable slot, returns what it returned.
// DISP_E_UNKNOWNNAME when no such method is registered; the query's failure when the
// object does not answer the interface.
PLATFORM_API HRESULT invokeWebMethod(IInspectable* object, const GUID& iid, std::string_view projectedName,
                                     HSTRING text) noexcept;

// The default interface of an object: the first ID its GetIids reports. Raises the
// platform error GetIids returned, E_NOINTERFACE when it reports none.
PLATFORM_API GUID defaultInterface(IInspectable* object);

}  // namespace platform::metadata
