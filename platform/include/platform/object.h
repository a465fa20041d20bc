// Conventions of the projected (C++) runtime types: objects are held by
// std::shared_ptr, casts fail with the platform's "no such interface" error,
// events hand out tokens and are revoked by them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base.h"

namespace platform {

// Runtime objects derive from this so that casts between unrelated types work.
class PLATFORM_API Object {
public:
    virtual ~Object();
};

template <class T, class U>
std::shared_ptr<T> try_as(const std::shared_ptr<U>& p) noexcept {
    return std::dynamic_pointer_cast<T>(p);
}

// The cast of a projected type: a null object stays null; an object that is not a T
// raises hresult_no_interface.
template <class T, class U>
std::shared_ptr<T> as(const std::shared_ptr<U>& p) {
    if (!p) return nullptr;
    auto r = std::dynamic_pointer_cast<T>(p);
    if (!r) throw hresult_no_interface();
    return r;
}

struct event_token {
    std::int64_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
    friend bool operator==(event_token a, event_token b) noexcept { return a.value == b.value; }
};

// An event source. Handlers run on the raising thread in subscription order; an error
// escaping a handler becomes that handler's failing HRESULT (collected, not thrown).
template <class... Args>
class event {
public:
    using handler_type = std::function<void(Args...)>;

    event_token add(handler_type h) {
        std::lock_guard l(m_);
        event_token t{++next_};
        handlers_.emplace_back(t, std::make_shared<handler_type>(std::move(h)));
        return t;
    }
    void remove(event_token t) {
        std::lock_guard l(m_);
        std::erase_if(handlers_, [&](const auto& e) { return e.first == t; });
    }
    std::size_t size() const {
        std::lock_guard l(m_);
        return handlers_.size();
    }
    // Returns the failing HRESULTs of handlers, in order (empty when all succeeded).
    std::vector<HRESULT> operator()(Args... args) const {
        std::vector<std::pair<event_token, std::shared_ptr<handler_type>>> copy;
        {
            std::lock_guard l(m_);
            copy = handlers_;
        }
        std::vector<HRESULT> failures;
        for (auto& [token, h] : copy) {
            if (!stillSubscribed(token)) continue;  // revoked by an earlier handler of this raise
            try {
                (*h)(args...);
            } catch (...) {
                failures.push_back(to_hresult());
            }
        }
        return failures;
    }

private:
    bool stillSubscribed(event_token t) const {
        std::lock_guard l(m_);
        for (auto& e : handlers_)
            if (e.first == t) return true;
        return false;
    }
    mutable std::mutex m_;
    std::int64_t next_ = 0;
    std::vector<std::pair<event_token, std::shared_ptr<handler_type>>> handlers_;
};

}  // namespace platform

namespace Windows::Foundation {

template <class Sender, class Args>
using TypedEventHandler = std::function<void(const std::shared_ptr<Sender>&, const std::shared_ptr<Args>&)>;

using platform::event_token;

struct Point {
    float X = 0, Y = 0;
};
struct Size {
    float Width = 0, Height = 0;
};
struct Rect {
    float X = 0, Y = 0, Width = 0, Height = 0;
};

}  // namespace Windows::Foundation
