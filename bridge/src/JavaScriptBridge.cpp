#include "JavaScriptBridge.h"

#include <new>

namespace TavlinWebViewRuntimeComponent::implementation {

HRESULT JavaScriptBridge::SetMessageEmittedDelegate(MessageEmittedDelegate* handler) noexcept {
    messageEmittedDelegate.copy_from(handler);
    return S_OK;
}

HRESULT JavaScriptBridge::PostMessage(HSTRING message) noexcept {
    // A reference of our own keeps the delegate alive through its call, also
    // when its body replaces the bridge's delegate.
    platform::com_ptr<MessageEmittedDelegate> handler = messageEmittedDelegate;
    if (!handler) return S_OK;
    HRESULT result = handler->Invoke(message);
    if (SUCCEEDED(result)) return S_OK;

    // Keep the error information the delegate left for its code; otherwise give
    // the code error information of its own, without a message.
    platform::com_ptr<IRestrictedErrorInfo> info;
    if (GetRestrictedErrorInfo(info.put()) == S_OK && info) {
        HSTRING description = nullptr;
        HRESULT infoCode = S_OK;
        bool sameCode = SUCCEEDED(info->GetErrorDetails(&description, &infoCode)) && infoCode == result;
        WindowsDeleteString(description);
        if (sameCode) {
            SetRestrictedErrorInfo(info.get());
            return result;
        }
    }
    RoOriginateError(result, nullptr);
    return result;
}

}  // namespace TavlinWebViewRuntimeComponent::implementation

namespace TavlinWebViewRuntimeComponent::factory_implementation {

HRESULT JavaScriptBridge::ActivateInstance(IInspectable** instance) noexcept {
    if (!instance) return E_POINTER;
    *instance = nullptr;
    auto* bridge = new (std::nothrow) implementation::JavaScriptBridge();
    if (!bridge) return E_OUTOFMEMORY;
    // Its default interface serves as its IInspectable; the new reference is the caller's.
    *instance = static_cast<IJavaScriptBridge*>(bridge);
    return S_OK;
}

}  // namespace TavlinWebViewRuntimeComponent::factory_implementation
