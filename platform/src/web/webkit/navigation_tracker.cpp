#include "navigation_tracker.h"

#include <algorithm>
#include <utility>

#include "platform/base.h"

namespace platform::web::webkit::detail {

using Windows::Web::WebErrorStatus;

namespace {

// An address with a port of its own ("http://host:6000/").
bool hasExplicitPort(const std::string& uri) {
    g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    return parsed && g_uri_get_port(parsed) != -1;
}

// Scheme, host and port; an address without a host (about:, data:) is an origin of its own.
std::string originOf(const std::string& uri) {
    g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    if (!host) return uri;
    g_autofree char* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
    g_autofree char* lowerHost = g_ascii_strdown(host, -1);
    return std::string(scheme) + "://" + lowerHost + ":" + std::to_string(g_uri_get_port(parsed));
}

bool sameUri(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // WebKit adds the root path to an authority-only URI.
    return (a + "/" == b) || (b + "/" == a);
}

}  // namespace

std::shared_ptr<Windows::Foundation::Uri> parseUri(const std::string& text) {
    if (text.empty()) return nullptr;
    try {
        return std::make_shared<Windows::Foundation::Uri>(hstring(toUtf16(text)));
    } catch (...) {
        return nullptr;
    }
}

NavigationEvents::EventUri NavigationTracker::eventUri(const Nav& nav) const {
    return nav.isString ? nullptr : parseUri(nav.uri);
}

void NavigationTracker::remember(Expected expected) {
    expected_.push_back(std::move(expected));
    while (expected_.size() > 8) expected_.pop_front();  // expectations a failed call never met
}

void NavigationTracker::expect(std::string uri) { remember({std::move(uri), false}); }

void NavigationTracker::expectString() {
    remember({"about:blank", true});
    stringLoadPending_ = true;
}

std::optional<NavigationTracker::Expected> NavigationTracker::takeExpected(const std::string& uri) {
    for (auto it = expected_.begin(); it != expected_.end(); ++it) {
        if (sameUri(it->uri, uri)) {
            Expected e = *it;
            expected_.erase(expected_.begin(), it + 1);  // the ones before were superseded
            return e;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// At once

std::optional<NavigationTracker::Nav> NavigationTracker::decide(const std::string& uri, bool historyStep) {
    Nav nav;
    nav.uri = uri;
    if (known(nav, historyStep)) return nav;
    notKnown(uri);
    return std::nullopt;
}

// Whether the control asked for it, and then whether it shows a string.
bool NavigationTracker::known(Nav& nav, bool historyStep) {
    if (stringLoadPending_ && nav.uri == "about:blank") {
        auto e = takeExpected(nav.uri);
        nav.isString = e ? e->isString : true;
        return true;
    }
    if (auto e = takeExpected(nav.uri)) {
        nav.isString = e->isString;
        return true;
    }
    if (historyExpected_ > 0 && historyStep) {
        --historyExpected_;
        return true;
    }
    return false;
}

void NavigationTracker::notKnown(const std::string& uri) {
    // Reported when (and if) the main frame starts loading it; by then the view may
    // still give the previous page's address.
    lastUnknownUri_ = uri;
    // The page's own: a frame of another origin may be loading in it (or the main frame
    // leaving for one, which its load start tells).
    if (originOf(uri) != originOf(committedUri_)) {
        otherOrigins_.push_back(uri);
        if (otherOrigins_.size() > 64) otherOrigins_.pop_front();
    }
}

void NavigationTracker::refused(const std::string& uri) { takeExpected(uri); }

NavigationTracker::LoadStart NavigationTracker::loadStarting(const std::string& viewUri) {
    const bool pageAsked = !lastUnknownUri_.empty();
    std::string uri = pageAsked ? std::exchange(lastUnknownUri_, {}) : viewUri;
    // That one is the main frame's, not a frame's.
    if (auto it = std::find(otherOrigins_.begin(), otherOrigins_.end(), uri); it != otherOrigins_.end())
        otherOrigins_.erase(it);
    return {std::move(uri), pageAsked};
}

void NavigationTracker::committing(const std::string& uri) {
    committedUri_ = uri;
    otherOrigins_.clear();
}

NavigationTracker::StopStep NavigationTracker::stop() {
    if (pending_ && !active_) {
        // Let through but not begun: the control ends it here. WebKit is not told yet: a
        // fresh web process stopped at this point sometimes never loads anything again, so
        // the load is stopped once it has begun (loadStarted), unless a newer one replaces it.
        StopStep step{false, std::exchange(pending_, std::nullopt)};
        stoppedUnstarted_ = true;
        loadCallsAtStop_ = loadCalls_;
        return step;
    }
    if (stoppedUnstarted_ && !active_) {
        loadCallsAtStop_ = loadCalls_;  // the stopped one may begin still: not now either
        return {};
    }
    return {true, std::nullopt};
}

std::string NavigationTracker::opener() const { return otherOrigins_.empty() ? committedUri_ : otherOrigins_.back(); }

void NavigationTracker::close() {
    open_ = false;
    expected_.clear();
    pending_.reset();
    active_.reset();
}

// ---------------------------------------------------------------------------
// In delivery order

bool NavigationTracker::start(Nav nav) {
    if (nav.isString) stringLoadPending_ = false;
    if (events_.starting(eventUri(nav)) || !open_) return false;
    supersede();
    if (!open_) return false;
    pending_ = std::move(nav);
    return true;
}

void NavigationTracker::supersede() {
    // The older one first: a started load, then one still waiting for its start.
    for (std::optional<Nav>* slot : {&active_, &pending_}) {
        if (!*slot) continue;
        Nav nav = **slot;
        slot->reset();
        if (nav.canceled) continue;  // its NavigationStarting refused it: it ends silently
        events_.completed(eventUri(nav), false, WebErrorStatus::OperationCanceled);
        if (!open_) return;
    }
}

bool NavigationTracker::loadStarted(const std::string& uri, bool pageAsked) {
    if (stoppedUnstarted_ && !pageAsked && !pending_ && !active_) {
        // Stop ended it before its load began, but its policy answer had gone: it starts
        // all the same (under the view's newest address). It has been reported as
        // canceled, so it ends silently.
        stoppedUnstarted_ = false;
        active_ = Nav{uri, false, false, false, true};
        // A load asked for since the stop replaces it; stopping now would stop that one too.
        return loadCalls_ == loadCallsAtStop_;
    }
    if (pending_) {
        active_ = std::exchange(pending_, std::nullopt);
        return false;
    }
    return startedByPage(uri);
}

// The page navigated itself: the load it replaces ends, then the new one is reported.
bool NavigationTracker::startedByPage(const std::string& uri) {
    supersede();
    if (!open_) return false;
    Nav nav;
    nav.uri = uri;
    if (auto e = takeExpected(uri)) nav.isString = e->isString;
    if (nav.isString) stringLoadPending_ = false;
    active_ = nav;
    if (events_.starting(eventUri(nav)) && active_ && open_) {
        active_->canceled = true;
        return true;
    }
    return false;
}

void NavigationTracker::contentCommitted(const std::string& uri) {
    stoppedUnstarted_ = false;  // a later load has come this far: the stopped one will not start
    if (!active_ || active_->canceled) return;
    if (uri == "about:blank" && !active_->isString && active_->uri.rfind("about:", 0) != 0 &&
        hasExplicitPort(active_->uri)) {
        // WebKit keeps pages off the well-known ports of other protocols: it shows an empty
        // page in the address's place and reports nothing. The navigation failed.
        completeNavigation(std::string(active_->uri), false, WebErrorStatus::CannotConnect);
        return;
    }
    active_->committed = true;
    events_.contentLoading(eventUri(*active_));
}

void NavigationTracker::domContentLoaded() {
    if (!active_ || !active_->committed || active_->domLoaded || active_->canceled) return;
    active_->domLoaded = true;
    events_.domContentLoaded(eventUri(*active_));
}

void NavigationTracker::loadFinished(const std::string& uri, unsigned httpStatus) {
    if (!active_) return;  // ended already (failed, canceled or superseded)
    if (active_->canceled) {
        active_.reset();
        return;
    }
    if (active_->committed && !active_->domLoaded) {
        // Without script (turned off, or a document that never ran it) the end of the load stands in.
        active_->domLoaded = true;
        events_.domContentLoaded(eventUri(*active_));
        if (!active_) return;
    }
    if (httpStatus >= 300)
        completeNavigation(uri, false, static_cast<WebErrorStatus>(httpStatus));
    else
        completeNavigation(uri, true, WebErrorStatus::Unknown);
}

void NavigationTracker::loadFailed(const std::string& uri, WebErrorStatus status, bool canceledError) {
    if (canceledError && pending_) {
        // The load a newer navigation replaced: no event for it.
        active_.reset();
        return;
    }
    if (!active_) {
        if (!pending_) return;
        active_ = std::exchange(pending_, std::nullopt);
    }
    if (active_->canceled) {
        active_.reset();
        return;
    }
    completeNavigation(uri, false, status);
}

void NavigationTracker::endStopped(Nav nav) {
    active_ = std::move(nav);
    completeNavigation(active_->uri, false, WebErrorStatus::OperationCanceled);
}

void NavigationTracker::processEnded(bool byControl) {
    // A navigation under way ends with its page.
    if (!active_ && pending_) active_ = std::exchange(pending_, std::nullopt);
    if (!active_) return;
    if (active_->canceled)
        active_.reset();
    else
        completeNavigation(std::string(active_->uri), false,
                           byControl ? WebErrorStatus::OperationCanceled : WebErrorStatus::Unknown);
}

void NavigationTracker::completeNavigation(const std::string& uri, bool success, WebErrorStatus status) {
    Nav nav = *std::exchange(active_, std::nullopt);
    events_.completed(nav.isString ? nullptr : parseUri(uri.empty() ? nav.uri : uri), success, status);
}

// ---------------------------------------------------------------------------
// LoadGate

void LoadGate::drop() {
    held_ = nullptr;
    if (auto undo = std::exchange(heldUndo_, nullptr)) undo();
}

void LoadGate::call(std::function<void()> load, std::function<void()> undo) {
    drop();
    newest_ = load;
    if (!unbegun_) {
        load();
        return;
    }
    held_ = std::move(load);
    heldUndo_ = std::move(undo);
}

void LoadGate::begun() {
    unbegun_ = false;
    heldUndo_ = nullptr;
    if (auto load = std::exchange(held_, nullptr)) load();
}

bool LoadGate::repeat() {
    auto load = std::exchange(newest_, nullptr);  // once: a page that fails again is not chased
    if (!load) return false;
    held_ = nullptr;
    heldUndo_ = nullptr;
    unbegun_ = false;
    load();
    return true;
}

}  // namespace platform::web::webkit::detail
