// The in-process server contract: the library's two exports.
#include <type_traits>

#include "JavaScriptBridge.h"
#include "module.h"
#include "platform/metadata.h"

namespace TavlinWebViewRuntimeComponent {

std::atomic<std::uint32_t> moduleObjectCount{0};

namespace {

// Exact match: same length, same code units, no folding of any kind. Class names of
// one namespace share their beginning, so the comparison runs from the end.
bool isJavaScriptBridgeClass(HSTRING activatableClassId) noexcept {
    UINT32 length = 0;
    const char16_t* text = WindowsGetStringRawBuffer(activatableClassId, &length);
    if (length != JavaScriptBridgeClassName.size()) return false;
    for (UINT32 i = length; i-- > 0;)
        if (text[i] != JavaScriptBridgeClassName[i]) return false;
    return true;
}

// The class is allowed for the web: loading the library publishes the one method
// page script may call, PostMessage, under its projected name "postMessage".
// SetMessageEmittedDelegate stays out of reach of pages.
struct WebMetadata {
    // IUnknown's three methods, IInspectable's three, SetMessageEmittedDelegate, PostMessage.
    static constexpr unsigned postMessageSlot = 7;

    WebMetadata() noexcept {
        try {
            platform::metadata::registerWebMethod(IJavaScriptBridge::iid, platform::metadata::projectName("PostMessage"),
                                                  postMessageSlot);
        } catch (...) {
            // Without it pages cannot post; activation and native callers still work.
        }
    }
};
const WebMetadata webMetadata;

}  // namespace

}  // namespace TavlinWebViewRuntimeComponent

using namespace TavlinWebViewRuntimeComponent;

extern "C" TAVLIN_COMPONENT_API HRESULT DllGetActivationFactory(HSTRING activatableClassId,
                                                                IActivationFactory** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    if (!isJavaScriptBridgeClass(activatableClassId)) {
        // The requested name becomes the error's message; an empty name gives none.
        RoOriginateError(CLASS_E_CLASSNOTAVAILABLE, WindowsIsStringEmpty(activatableClassId) ? nullptr : activatableClassId);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // A new factory on every call; the caller keeps the one it wants.
    auto* made = new (std::nothrow) factory_implementation::JavaScriptBridge();
    if (!made) return E_OUTOFMEMORY;
    *factory = made;
    return S_OK;
}

extern "C" TAVLIN_COMPONENT_API HRESULT DllCanUnloadNow() {
    if (moduleObjectCount.load(std::memory_order_acquire) != 0) return S_FALSE;
    // The component activates no classes of its own, so it holds no cached
    // factories that would need releasing here.
    return S_OK;
}

static_assert(std::is_convertible_v<decltype(&DllGetActivationFactory), DllGetActivationFactoryFn>);
static_assert(std::is_convertible_v<decltype(&DllCanUnloadNow), DllCanUnloadNowFn>);
