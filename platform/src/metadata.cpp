#include "platform/metadata.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>

#include "platform/base.h"

namespace platform::metadata {

namespace {

std::shared_mutex registryMutex;
std::vector<WebMethod>& registry() {
    static auto* methods = new std::vector<WebMethod>();  // outlives every library's static destructors
    return *methods;
}

constexpr unsigned kFirstOwnSlot = 6;  // after IUnknown's three and IInspectable's three

}  // namespace

void registerWebMethod(const GUID& iid, std::string projectedName, unsigned vtableSlot) {
    if (projectedName.empty()) throw hresult_invalid_argument("a web method needs a name");
    if (vtableSlot < kFirstOwnSlot) throw hresult_invalid_argument("a web method cannot be an IInspectable method");
    std::unique_lock l(registryMutex);
    for (auto& m : registry()) {
        if (m.iid == iid && m.projectedName == projectedName) {
            m.vtableSlot = vtableSlot;
            return;
        }
    }
    registry().push_back({iid, std::move(projectedName), vtableSlot});
}

void unregisterWebMethods(const GUID& iid) {
    std::unique_lock l(registryMutex);
    std::erase_if(registry(), [&](const WebMethod& m) { return m.iid == iid; });
}

std::optional<WebMethod> findWebMethod(const GUID& iid, std::string_view projectedName) {
    std::shared_lock l(registryMutex);
    for (const auto& m : registry())
        if (m.iid == iid && m.projectedName == projectedName) return m;
    return std::nullopt;
}

std::vector<WebMethod> webMethods(const GUID& iid) {
    std::shared_lock l(registryMutex);
    std::vector<WebMethod> r;
    for (const auto& m : registry())
        if (m.iid == iid) r.push_back(m);
    return r;
}

std::string projectName(std::string_view metadataName) {
    std::string r(metadataName);
    if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
    return r;
}

HRESULT invokeWebMethod(IInspectable* object, const GUID& iid, std::string_view projectedName, HSTRING text) noexcept {
    if (!object) return E_POINTER;
    auto method = findWebMethod(iid, projectedName);
    if (!method) return DISP_E_UNKNOWNNAME;
    void* iface = nullptr;
    HRESULT h = object->QueryInterface(iid, &iface);
    if (FAILED(h)) return h;
    if (!iface) return E_NOINTERFACE;
    // The reference from QueryInterface keeps the object alive for the call.
    using Method = HRESULT (*)(void*, HSTRING);
    auto fn = reinterpret_cast<Method>((*reinterpret_cast<void***>(iface))[method->vtableSlot]);
    h = fn(iface, text);
    static_cast<IUnknown*>(iface)->Release();
    return h;
}

GUID defaultInterface(IInspectable* object) {
    check_pointer(object);
    ULONG count = 0;
    GUID* iids = nullptr;
    check_hresult(object->GetIids(&count, &iids));
    GUID first{};
    bool any = count > 0 && iids;
    if (any) first = iids[0];
    CoTaskMemFree(iids);
    if (!any) throw hresult_no_interface();
    return first;
}

}  // namespace platform::metadata
