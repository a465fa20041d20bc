// The activatable class UnityPlayer.AppCallbacks: the engine stand-in's application
// object, served by this library through the in-process server contract.
#include <dlfcn.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Player.h"
#include "UnityPlayer/AppCallbacks.h"
#include "platform/object_box.h"
#include "platform/ui/core.h"
#include "platform/ui/xaml.h"

namespace player {

namespace {

using UnityPlayer::EventRegistrationToken;
using UnityPlayer::RenderingStartedHandler;
using Windows::UI::Core::CoreWindow;

// Parsed once, on the first call, from the ENGINE_OPTIONS environment variable; the static's
// initialiser runs once even under concurrent first calls, so parse errors go to stderr only once,
// and every later call returns the same options.
const Options& options() {
    static const Options o = [] {
        Options parsed = parseOptions(std::getenv("ENGINE_OPTIONS"));
        for (const auto& e : parsed.errors) std::fprintf(stderr, "engine: ENGINE_OPTIONS: %s\n", e.c_str());
        return parsed;
    }();
    return o;
}

// The directory of the shared object that holds this function, found by asking the loader which
// file contains its address: "/opt/engine/libplayer.so" gives "/opt/engine". Gives "." when the
// loader cannot tell, or when the name has no slash.
std::string libraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&libraryFolder), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Two start paths exist. Window-only: SetCoreWindowEvents starts the player on the window's own
// swap chain. Panel: SetSwapChainPanel, then InitializeD3DXAML. SetCoreWindow only hooks input.
class AppCallbacks final : public platform::implements<AppCallbacks, UnityPlayer::IAppCallbacks, IAgileObject> {
public:
    AppCallbacks() : player_(libraryFolder()) {}

    std::u16string_view runtimeClassName() const noexcept { return UnityPlayer::AppCallbacksClassName; }

    // The arguments are copied into UTF-8 for the player. Every exception is turned into an
    // HRESULT, because none may cross the interface.
    HRESULT SetAppArguments(HSTRING arguments) override {
        try {
            player_.addArguments(platform::toUtf8(platform::hstring::copy_of(arguments).view()));
            return S_OK;
        } catch (...) {
            return platform::to_hresult();
        }
    }

    // Reports the flag that only SetCoreWindowEvents sets, so on the panel path it stays false.
    HRESULT IsInitialized(bool* initialized) override {
        if (!initialized) return E_POINTER;
        *initialized = windowOnlyRunning_;
        return S_OK;
    }

    // Anything that is not a window gives E_INVALIDARG. Input is hooked before the player starts,
    // so no early event is lost to it.
    HRESULT SetCoreWindowEvents(IInspectable* coreWindow) override {
        try {
            auto window = platform::unbox_as<CoreWindow>(coreWindow);
            if (!window) return E_INVALIDARG;
            listen(window);
            windowOnlyRunning_ = true;
            startPlayer(window->SwapChain());
            return S_OK;
        } catch (...) {
            return platform::to_hresult();
        }
    }

    // Tokens start at 1 and only grow, so no token is 0 and none is handed out twice. The map
    // holds its own reference to each handler.
    HRESULT add_RenderingStarted(RenderingStartedHandler* handler, EventRegistrationToken* token) override {
        if (!handler || !token) return E_POINTER;
        std::lock_guard l(m_);
        token->value = ++nextToken_;
        handlers_[token->value].copy_from(handler);
        return S_OK;
    }

    // An unknown or already removed token is ignored and still returns S_OK.
    HRESULT remove_RenderingStarted(EventRegistrationToken token) override {
        std::lock_guard l(m_);
        handlers_.erase(token.value);
        return S_OK;
    }

    // Only keeps the panel's swap chain, and a later call replaces it; nothing starts until
    // InitializeD3DXAML.
    HRESULT SetSwapChainPanel(IInspectable* panel) override {
        try {
            auto p = platform::unbox_as<Windows::UI::Xaml::Controls::SwapChainPanel>(panel);
            if (!p) return E_INVALIDARG;
            target_ = p->SwapChain();
            return S_OK;
        } catch (...) {
            return platform::to_hresult();
        }
    }

    HRESULT SetCoreWindow(IInspectable* coreWindow) override {
        try {
            auto window = platform::unbox_as<CoreWindow>(coreWindow);
            if (!window) return E_INVALIDARG;
            listen(window);
            return S_OK;
        } catch (...) {
            return platform::to_hresult();
        }
    }

    // Without a panel set earlier there is nowhere to present, so the call order is enforced here.
    HRESULT InitializeD3DXAML() override {
        if (!target_) return E_ILLEGAL_METHOD_CALL;
        try {
            startPlayer(target_);
            return S_OK;
        } catch (...) {
            return platform::to_hresult();
        }
    }

private:
    // The dispatcher is taken on the calling UI thread, and `self` keeps the object alive for the
    // callback. The callback posts the event to that thread. An exception from RunAsync is
    // swallowed there, so none escapes into the player.
    void startPlayer(std::shared_ptr<Windows::UI::Core::SwapChain> target) {
        auto dispatcher = CoreWindow::GetForCurrentThread()->Dispatcher();
        platform::com_ptr<AppCallbacks> self;
        self.copy_from(this);
        player_.start(std::move(target), options().firstFrameDelay, [self, dispatcher] {
            // The engine raises its event on the UI thread.
            try {
                dispatcher->RunAsync(Windows::UI::Core::CoreDispatcherPriority::Normal, [self] { self->raiseRenderingStarted(); });
            } catch (...) {
            }
        });
    }

    // The handlers are copied under the lock and invoked without it, so a handler may add or
    // remove handlers without deadlock. HRESULTs from Invoke are ignored.
    void raiseRenderingStarted() {
        std::vector<platform::com_ptr<RenderingStartedHandler>> handlers;
        {
            std::lock_guard l(m_);
            for (auto& [token, h] : handlers_) handlers.push_back(h);
        }
        // A handler whose page has gone answers an error; the engine goes on.
        for (auto& h : handlers) h->Invoke();
    }

    // Handing over the same window again is skipped, so its events are not hooked twice. The
    // lambdas capture a bare `this`, relying on the process-wide instance's reference never being
    // released.
    void listen(const std::shared_ptr<CoreWindow>& window) {
        if (window_ == window) return;
        window_ = window;
        using Kind = CoreWindow::PointerKind;
        auto forward = [this](Kind kind) {
            return [this, kind](const std::shared_ptr<CoreWindow>&, const std::shared_ptr<Windows::UI::Core::PointerEventArgs>& a) {
                player_.pointer(kind, *a);
            };
        };
        window->PointerPressed(forward(Kind::Pressed));
        window->PointerReleased(forward(Kind::Released));
        window->PointerMoved(forward(Kind::Moved));
        window->PointerWheelChanged(forward(Kind::Wheel));
        window->KeyDown([this](auto&&, const std::shared_ptr<Windows::UI::Core::KeyEventArgs>& a) { player_.key(a->KeyName); });
        window->CharacterReceived([this](auto&&, const std::shared_ptr<Windows::UI::Core::CharacterReceivedEventArgs>& a) {
            // g_unichar_to_utf8 writes at most 6 bytes and no terminator, so the zeroed 8-byte
            // buffer ends the text.
            gchar text[8] = {};
            g_unichar_to_utf8(gunichar(a->KeyCode), text);
            player_.key(text);
        });
    }

    Player player_;
    std::shared_ptr<Windows::UI::Core::SwapChain> target_;
    std::shared_ptr<CoreWindow> window_;
    bool windowOnlyRunning_ = false;
    // Guards nextToken_ and handlers_, which the UI-thread raise and add or remove calls share.
    std::mutex m_;
    std::int64_t nextToken_ = 0;
    std::map<std::int64_t, platform::com_ptr<RenderingStartedHandler>> handlers_;
};

// The engine's one application object; it lives as long as the process.
std::mutex instanceMutex;
// Holds a detached reference that nothing releases.
AppCallbacks* theInstance = nullptr;

// Created lazily under the mutex, so concurrent first calls still make exactly one object.
AppCallbacks* instance() {
    std::lock_guard l(instanceMutex);
    if (!theInstance) theInstance = static_cast<AppCallbacks*>(platform::make_com<AppCallbacks>().detach());
    return theInstance;
}

class AppCallbacksFactory final
    : public platform::implements<AppCallbacksFactory, IActivationFactory, UnityPlayer::IAppCallbacksStatics, IAgileObject> {
public:
    std::u16string_view runtimeClassName() const noexcept { return UnityPlayer::AppCallbacksClassName; }
    // Activation gives the same single object as get_Instance. A null `object` is passed on as
    // null, so get_Instance answers E_POINTER.
    HRESULT ActivateInstance(IInspectable** object) override {
        UnityPlayer::IAppCallbacks* i = nullptr;
        HRESULT h = get_Instance(object ? &i : nullptr);
        if (object) *object = i;
        return h;
    }
    HRESULT IsWindowOnly(bool* windowOnly) override {
        if (!windowOnly) return E_POINTER;
        *windowOnly = options().windowOnly;
        return S_OK;
    }
    // Each caller gets its own added reference. On failure the out-pointer is set to null.
    HRESULT get_Instance(UnityPlayer::IAppCallbacks** object) override {
        if (!object) return E_POINTER;
        try {
            AppCallbacks* i = instance();
            i->AddRef();
            *object = i;
            return S_OK;
        } catch (...) {
            *object = nullptr;
            return platform::to_hresult();
        }
    }
};

}  // namespace
}  // namespace player

// Serves only AppCallbacksClassName. Any other class id gives CLASS_E_CLASSNOTAVAILABLE, with an
// originated error carrying that id. Each successful call makes a new factory.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetActivationFactory(HSTRING classId, IActivationFactory** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    if (platform::hstring::copy_of(classId).view() != UnityPlayer::AppCallbacksClassName) {
        platform::originateError(CLASS_E_CLASSNOTAVAILABLE, platform::hstring::copy_of(classId).view());
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    try {
        *factory = platform::make_com<player::AppCallbacksFactory>().detach();
        return S_OK;
    } catch (...) {
        return platform::to_hresult();
    }
}

// The engine stays loaded for the life of the process.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }
