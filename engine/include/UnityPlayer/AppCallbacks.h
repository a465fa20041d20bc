// The engine runtime's application object, class UnityPlayer.AppCallbacks: the
// engine's metadata for the application that starts it. It needs the platform, never
// the engine library: the class is activated by name.
//
// Class UnityPlayer.AppCallbacks
//   - activatable without arguments; default interface IAppCallbacks;
//   - static interface IAppCallbacksStatics on its activation factory;
//   - called on the UI thread; raises RenderingStarted on the UI thread.
// Projected objects (the window, the swap-chain panel) cross the interface as
// IInspectable pointers made with platform::box.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "platform/abi.h"
#include "platform/base.h"

namespace UnityPlayer {

inline constexpr std::u16string_view AppCallbacksClassName = u"UnityPlayer.AppCallbacks";

struct EventRegistrationToken {
    std::int64_t value = 0;
};

// Delegate of the RenderingStarted event; Invoke follows IUnknown's methods.
struct RenderingStartedHandler : IUnknown {
    static constexpr GUID iid{0x3C1B6E0A, 0x52D4, 0x4B7F, {0x8E, 0x21, 0x6A, 0x90, 0x0C, 0x5D, 0x17, 0xB3}};
    virtual HRESULT Invoke() = 0;

protected:
    ~RenderingStartedHandler() = default;
};

// Default interface of AppCallbacks, in call order of an application's start.
struct IAppCallbacks : IInspectable {
    static constexpr GUID iid{0x8F4A2D17, 0x03B6, 0x4C59, {0xA1, 0x7E, 0xC2, 0x3D, 0x58, 0x90, 0x4B, 0x6E}};
    // The newest activation's argument string (null: the empty string).
    virtual HRESULT SetAppArguments(HSTRING arguments) = 0;
    // True once the engine runs in a window it was given; then the application makes no page.
    virtual HRESULT IsInitialized(bool* initialized) = 0;
    // Hands the engine the window alone: it renders into the window itself.
    virtual HRESULT SetCoreWindowEvents(IInspectable* coreWindow) = 0;
    virtual HRESULT add_RenderingStarted(RenderingStartedHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT remove_RenderingStarted(EventRegistrationToken token) = 0;
    // Hands the engine the panel it presents its frames into.
    virtual HRESULT SetSwapChainPanel(IInspectable* panel) = 0;
    // Hands the engine the window whose input it takes.
    virtual HRESULT SetCoreWindow(IInspectable* coreWindow) = 0;
    // The final set-up: the engine starts rendering into the panel.
    virtual HRESULT InitializeD3DXAML() = 0;

protected:
    ~IAppCallbacks() = default;
};

struct IAppCallbacksStatics : IInspectable {
    static constexpr GUID iid{0x1E6B9C40, 0x7D2F, 0x4A83, {0xB5, 0x0C, 0x94, 0x3E, 0x61, 0xAF, 0x28, 0xD7}};
    // True when the engine takes the window alone (no swap-chain panel, no page of its own).
    virtual HRESULT IsWindowOnly(bool* windowOnly) = 0;
    // The engine's one application object.
    virtual HRESULT get_Instance(IAppCallbacks** instance) = 0;

protected:
    ~IAppCallbacksStatics() = default;
};

namespace detail {
class FunctionRenderingStartedHandler final
    : public platform::implements<FunctionRenderingStartedHandler, RenderingStartedHandler, IAgileObject> {
public:
    explicit FunctionRenderingStartedHandler(std::function<void()> body) : body_(std::move(body)) {}
    HRESULT Invoke() noexcept override {
        try {
            body_();
            return S_OK;
        } catch (...) {
            return platform::to_hresult();
        }
    }

private:
    std::function<void()> body_;
};
}  // namespace detail

// A handler whose body is `body`; an exception escaping it becomes Invoke's HRESULT.
inline platform::com_ptr<RenderingStartedHandler> makeRenderingStartedHandler(std::function<void()> body) {
    return platform::make_com<detail::FunctionRenderingStartedHandler>(std::move(body));
}

}  // namespace UnityPlayer
