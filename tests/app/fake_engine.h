// A scripted engine runtime for the application's tests: the class
// "UnityPlayer.AppCallbacks" registered in the test process, recording every call
// the application makes on it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "UnityPlayer/AppCallbacks.h"
#include "platform/activation.h"
#include "platform/base.h"
#include "platform/object_box.h"

namespace apptest {

// Records each call the App makes as one text line, and answers from the public flags. The App's
// calls arrive on the UI thread while tests read from their own thread, so the recorded state is
// guarded by m_ and read through copies.
class FakeEngine final : public platform::implements<FakeEngine, UnityPlayer::IAppCallbacks> {
public:
    // What the engine answers.
    bool windowOnly = false;
    // Returned by IsInitialized; also set by tests without m_.
    bool initialized = false;

    std::vector<std::string> calls() const {
        std::lock_guard l(m_);
        return calls_;
    }
    // The UTF-8 text of the last SetAppArguments call; empty before the first one.
    std::string lastArguments() const {
        std::lock_guard l(m_);
        return arguments_;
    }
    std::size_t handlerCount() const {
        std::lock_guard l(m_);
        return handlers_.size();
    }
    std::shared_ptr<platform::Object> panel() const {
        std::lock_guard l(m_);
        return panel_;
    }
    // Listed in token order, since handlers_ is a map keyed by token.
    std::vector<platform::com_ptr<UnityPlayer::RenderingStartedHandler>> handlers() const {
        std::lock_guard l(m_);
        std::vector<platform::com_ptr<UnityPlayer::RenderingStartedHandler>> r;
        for (auto& [token, h] : handlers_) r.push_back(h);
        return r;
    }
    // Calls every registered rendering-started handler; their results, in order.
    std::vector<HRESULT> raiseRenderingStarted() {
        // The handlers are copied under the lock and invoked outside it. A handler that calls back
        // into this object can then take m_ without relocking a non-recursive std::mutex.
        std::vector<platform::com_ptr<UnityPlayer::RenderingStartedHandler>> handlers;
        {
            std::lock_guard l(m_);
            for (auto& [token, h] : handlers_) handlers.push_back(h);
        }
        std::vector<HRESULT> results;
        for (auto& h : handlers) results.push_back(h->Invoke());
        return results;
    }

    std::u16string_view runtimeClassName() const noexcept { return UnityPlayer::AppCallbacksClassName; }

    // copy_of leaves the caller's HSTRING with the caller. The string is stored as the last
    // arguments and also recorded as a call.
    HRESULT SetAppArguments(HSTRING arguments) override {
        std::lock_guard l(m_);
        arguments_ = platform::toUtf8(platform::hstring::copy_of(arguments).view());
        calls_.push_back("SetAppArguments " + arguments_);
        return S_OK;
    }
    HRESULT IsInitialized(bool* value) override {
        record("IsInitialized");
        *value = initialized;
        return S_OK;
    }
    HRESULT SetCoreWindowEvents(IInspectable* window) override {
        record("SetCoreWindowEvents " + className(window));
        return S_OK;
    }
    // Tokens start at 1 and only grow, so a removed token is never handed out again. The map keeps
    // its own reference to each handler until it is removed.
    HRESULT add_RenderingStarted(UnityPlayer::RenderingStartedHandler* handler,
                                 UnityPlayer::EventRegistrationToken* token) override {
        std::lock_guard l(m_);
        calls_.push_back("add_RenderingStarted");
        token->value = ++nextToken_;
        platform::com_ptr<UnityPlayer::RenderingStartedHandler> h;
        h.copy_from(handler);
        handlers_[token->value] = h;
        return S_OK;
    }
    // An unknown token erases nothing but is still recorded.
    HRESULT remove_RenderingStarted(UnityPlayer::EventRegistrationToken token) override {
        std::lock_guard l(m_);
        calls_.push_back("remove_RenderingStarted " + std::to_string(token.value));
        handlers_.erase(token.value);
        return S_OK;
    }
    // If unboxing throws, the error comes back as an HRESULT, no call is recorded and the stored
    // panel stays. The lock is released before record takes it again.
    HRESULT SetSwapChainPanel(IInspectable* panel) override {
        try {
            auto object = platform::unbox(panel);
            std::lock_guard l(m_);
            panel_ = object;
        } catch (...) {
            return platform::to_hresult();
        }
        record("SetSwapChainPanel " + className(panel));
        return S_OK;
    }
    HRESULT SetCoreWindow(IInspectable* window) override {
        record("SetCoreWindow " + className(window));
        return S_OK;
    }
    HRESULT InitializeD3DXAML() override {
        record("InitializeD3DXAML");
        return S_OK;
    }

private:
    // Gives "null" for a null object and "?" when the name cannot be read. attach takes over the
    // returned HSTRING so it is released.
    static std::string className(IInspectable* object) {
        if (!object) return "null";
        HSTRING name = nullptr;
        if (FAILED(object->GetRuntimeClassName(&name))) return "?";
        auto s = platform::toUtf8(platform::hstring::attach(name).view());
        return s;
    }
    void record(std::string call) {
        std::lock_guard l(m_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex m_;
    std::vector<std::string> calls_;
    std::string arguments_;
    std::int64_t nextToken_ = 0;
    std::map<std::int64_t, platform::com_ptr<UnityPlayer::RenderingStartedHandler>> handlers_;
    std::shared_ptr<platform::Object> panel_;
};

// ActivateInstance and get_Instance both hand out the one wrapped engine, adding a reference for
// the caller. Every activation of the class therefore reaches the object the fixture inspects.
class FakeEngineFactory final
    : public platform::implements<FakeEngineFactory, IActivationFactory, UnityPlayer::IAppCallbacksStatics> {
public:
    explicit FakeEngineFactory(platform::com_ptr<FakeEngine> engine) : engine_(std::move(engine)) {}

    HRESULT ActivateInstance(IInspectable** instance) override {
        engine_->AddRef();
        *instance = static_cast<UnityPlayer::IAppCallbacks*>(engine_.get());
        return S_OK;
    }
    HRESULT IsWindowOnly(bool* value) override {
        *value = engine_->windowOnly;
        return S_OK;
    }
    HRESULT get_Instance(UnityPlayer::IAppCallbacks** instance) override {
        engine_->AddRef();
        *instance = engine_.get();
        return S_OK;
    }

private:
    platform::com_ptr<FakeEngine> engine_;
};

// Registers the class for the life of the object.
class FakeEngineRegistration {
public:
    // The lambda holds its own reference to the engine. Each factory request builds a new factory
    // around that same engine, and detach passes the factory's reference to the caller.
    FakeEngineRegistration() : engine_(platform::make_com<FakeEngine, FakeEngine>()) {
        auto engine = engine_;
        platform::activation::registerInProcessClass("UnityPlayer.AppCallbacks", [engine](IActivationFactory** factory) {
            *factory = platform::make_com<FakeEngineFactory>(engine).detach();
            return S_OK;
        });
    }
    ~FakeEngineRegistration() { platform::activation::unregisterClass("UnityPlayer.AppCallbacks"); }
    // Valid while this registration lives.
    FakeEngine& engine() { return *engine_; }

private:
    platform::com_ptr<FakeEngine> engine_;
};

}  // namespace apptest
