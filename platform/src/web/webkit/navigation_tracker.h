// How a page's navigations become the control's events, as plain state: the page feeds
// it what WebKit reports and what the control asks for, and does what it decides.
//
// WebKit asks for a policy decision for every frame's navigation and cannot tell a
// subframe's from the main frame's, so NavigationStarting is raised in one of two places:
// at the policy decision for navigations the control itself started (their URI is known)
// and for history steps it asked for, where Cancel can still refuse the request; and
// otherwise when the main frame's load starts, where Cancel stops it. ContentLoading is the
// commit, DOMContentLoaded comes from a document-start script, NavigationCompleted from the
// load's end or failure. Every navigation that NavigationStarting let through ends in one
// NavigationCompleted: one that a newer navigation supersedes ends as canceled when the
// newer one goes ahead. UI thread only.
#pragma once

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/uri.h"
#include "platform/web/web.h"

namespace platform::web::webkit::detail {

// An address as the control's events carry it; null for none, or one the platform's
// parser refuses (WebKit accepts more).
std::shared_ptr<Windows::Foundation::Uri> parseUri(const std::string& text);

// The control's navigation events. Handlers may call back into the page (a new load,
// Stop, closing it).
class NavigationEvents {
public:
    using EventUri = std::shared_ptr<Windows::Foundation::Uri>;
    virtual ~NavigationEvents() = default;
    // True when a handler canceled it.
    virtual bool starting(const EventUri& uri) = 0;
    virtual void contentLoading(const EventUri& uri) = 0;
    virtual void domContentLoaded(const EventUri& uri) = 0;
    virtual void completed(const EventUri& uri, bool success, Windows::Web::WebErrorStatus status) = 0;
};

class NavigationTracker {
public:
    struct Nav {
        std::string uri;        // the request's URI ("about:blank" for string content)
        bool isString = false;  // content from NavigateToString: events carry no URI
        bool committed = false;
        bool domLoaded = false;
        bool canceled = false;  // a handler canceled it after it had started
    };
    // What Stop leaves to the page: tell WebKit to stop, or (a navigation let through
    // whose load has not begun) report `ended` as canceled in delivery order (endStopped).
    struct StopStep {
        bool stopWebKit = false;
        std::optional<Nav> ended;
    };

    explicit NavigationTracker(NavigationEvents& events) : events_(events) {}

    // ---- At once, as the control calls or WebKit signals.
    void loadCalled() { ++loadCalls_; }  // every navigation and history step the control asks for
    void expect(std::string uri);        // Navigate and its kin
    void expectString();                 // NavigateToString
    void stringDropped() { stringLoadPending_ = false; }  // that call never went to WebKit
    void expectHistoryStep() { ++historyExpected_; }      // GoBack, GoForward, Refresh
    void historyStepDropped() { --historyExpected_; }
    // A navigation WebKit asks about. One the control asked for is returned, to be started
    // (start) in delivery order while its policy decision waits; for any other WebKit
    // goes ahead and its load start reports it. `historyStep`: back/forward, reload or
    // form resubmission.
    std::optional<Nav> decide(const std::string& uri, bool historyStep);
    void refused(const std::string& uri);  // a scheme WebKit does not open
    struct LoadStart {
        std::string uri;
        bool pageAsked;  // the page started it (the control did not)
    };
    // The main frame's load started; `viewUri` is the view's address now.
    LoadStart loadStarting(const std::string& viewUri);
    void committing(const std::string& uri);
    void processGone() { stoppedUnstarted_ = false; }  // a stopped load went with it
    StopStep stop();
    // Who asks for a new window.
    std::string opener() const;
    bool showsString() const { return active_ && active_->isString; }
    void close();  // nothing is reported any more

    // ---- In delivery order; each may raise events.
    bool start(Nav nav);  // true: WebKit goes ahead with it
    // True: WebKit must stop the load that started.
    bool loadStarted(const std::string& uri, bool pageAsked);
    void contentCommitted(const std::string& uri);
    void domContentLoaded();
    void loadFinished(const std::string& uri, unsigned httpStatus);
    void loadFailed(const std::string& uri, Windows::Web::WebErrorStatus status, bool canceledError);
    void endStopped(Nav nav);
    // The page's process ended; `byControl`: the page ended it (it stopped answering).
    void processEnded(bool byControl);

private:
    struct Expected {
        std::string uri;
        bool isString;
    };
    NavigationEvents::EventUri eventUri(const Nav& nav) const;
    void remember(Expected expected);
    std::optional<Expected> takeExpected(const std::string& uri);
    bool known(Nav& nav, bool historyStep);
    void notKnown(const std::string& uri);
    void supersede();  // a navigation going ahead ends the ones it replaces, as canceled
    bool startedByPage(const std::string& uri);
    void completeNavigation(const std::string& uri, bool success, Windows::Web::WebErrorStatus status);

    NavigationEvents& events_;
    bool open_ = true;
    std::deque<Expected> expected_;   // API navigations whose policy decision has not come
    int historyExpected_ = 0;         // GoBack/GoForward/Refresh calls likewise
    bool stringLoadPending_ = false;  // a NavigateToString whose load has not started
    std::string lastUnknownUri_;      // the newest navigation WebKit asked about that the control did not start
    // Who asks for a new window: WebKit does not say which frame did. It is the main frame's
    // committed document (the view's address runs ahead of it while a load is provisional, and
    // a document unloading still asks then), unless frames of other origins loaded in it.
    std::string committedUri_;
    std::deque<std::string> otherOrigins_;  // frame loads since that commit, from other origins
    std::optional<Nav> pending_;      // NavigationStarting raised, load not started yet
    std::optional<Nav> active_;       // load started, not completed
    bool stoppedUnstarted_ = false;   // Stop ended a navigation before its load began; WebKit may start it still
    std::uint64_t loadCalls_ = 0;
    std::uint64_t loadCallsAtStop_ = 0;
};

// Load calls go to WebKit at once, except while a load it was let go ahead with has not
// begun: a new load in that moment sometimes never runs (seen in fresh web processes
// under load, with no other call between the two). Then the newest call waits until the
// earlier load begins or ends; a waiting call that a newer one replaces is dropped, its
// bookkeeping undone. The newest call is kept until its navigation starts, so that it can
// be made again in a new process.
class LoadGate {
public:
    // A let-through load that shows no sign of beginning by then never will (a fragment
    // step, for one): the wait ends.
    static constexpr guint kBeginWaitMs = 3000;

    // Forgets a waiting call, undoing its bookkeeping (a newer call replaces it, or Stop).
    void drop();
    // Makes the call now, or keeps it (with the undoing of its bookkeeping) for later.
    void call(std::function<void()> load, std::function<void()> undo = {});
    void letThrough() { unbegun_ = true; }
    // The let-through load began or failed, its process ended, or the wait is over.
    void begun();
    void started() { newest_ = nullptr; }  // a navigation started since the newest call
    bool hasNewest() const { return static_cast<bool>(newest_); }
    bool waiting() const { return unbegun_; }
    // Makes the newest call again (its process was replaced); false when there is none.
    bool repeat();

private:
    bool unbegun_ = false;
    std::function<void()> held_, heldUndo_;
    std::function<void()> newest_;
};

}  // namespace platform::web::webkit::detail
