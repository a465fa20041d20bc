// The bridge object and its activation factory.
#pragma once

#include "AgileObject.h"
#include "TavlinWebViewRuntimeComponent/JavaScriptBridge.h"
#include "platform/base.h"

namespace TavlinWebViewRuntimeComponent::implementation {

class JavaScriptBridge final : public AgileObject<JavaScriptBridge, IJavaScriptBridge> {
public:
    HRESULT SetMessageEmittedDelegate(MessageEmittedDelegate* handler) noexcept override;
    HRESULT PostMessage(HSTRING message) noexcept override;

private:
    // Written and read without a lock: the delegate is set once, before the
    // bridge is given to a page.
    platform::com_ptr<MessageEmittedDelegate> messageEmittedDelegate;
};

}  // namespace TavlinWebViewRuntimeComponent::implementation

namespace TavlinWebViewRuntimeComponent::factory_implementation {

class JavaScriptBridge final : public implementation::AgileObject<JavaScriptBridge, IActivationFactory> {
public:
    HRESULT ActivateInstance(IInspectable** instance) noexcept override;
};

}  // namespace TavlinWebViewRuntimeComponent::factory_implementation
