// The WebKit page's navigation bookkeeping, fed WebKit's reports and the control's calls in
// the orders the races between them produce.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "navigation_tracker.h"

using platform::toUtf8;
using platform::web::webkit::detail::LoadGate;
using platform::web::webkit::detail::NavigationEvents;
using platform::web::webkit::detail::NavigationTracker;
using Windows::Web::WebErrorStatus;

namespace {

// Records the events as lines ("starting http://a/", "completed - canceled"); a handler
// may cancel a navigation or act on the tracker.
class Recorder : public NavigationEvents {
public:
    std::vector<std::string> lines;
    std::string cancel;                       // the address whose NavigationStarting is canceled
    std::function<void()> onStarting, onCompleted;

    bool starting(const EventUri& uri) override {
        lines.push_back("starting " + text(uri));
        if (onStarting) onStarting();
        return !cancel.empty() && text(uri) == cancel;
    }
    void contentLoading(const EventUri& uri) override { lines.push_back("loading " + text(uri)); }
    void domContentLoaded(const EventUri& uri) override { lines.push_back("dom " + text(uri)); }
    void completed(const EventUri& uri, bool success, WebErrorStatus status) override {
        std::string how = success ? "ok" : status == WebErrorStatus::OperationCanceled ? "canceled"
                                                                                       : std::to_string(int(status));
        lines.push_back("completed " + text(uri) + " " + how);
        if (onCompleted) onCompleted();
    }
    std::vector<std::string> take() { return std::exchange(lines, {}); }

private:
    static std::string text(const EventUri& uri) { return uri ? toUtf8(uri->AbsoluteUri().view()) : "-"; }
};

class NavigationTrackerTest : public ::testing::Test {
protected:
    Recorder events;
    NavigationTracker tracker{events};

    // Navigate: the call, then WebKit's policy question; true when the navigation went ahead.
    bool navigate(const std::string& uri) {
        tracker.loadCalled();
        tracker.expect(uri);
        auto nav = tracker.decide(uri, false);
        EXPECT_TRUE(nav) << uri;
        return nav && tracker.start(*nav);
    }
    // The main frame's load from its start to its end; `view` is the view's address.
    void load(const std::string& view, unsigned status = 200) {
        auto start = tracker.loadStarting(view);
        EXPECT_FALSE(tracker.loadStarted(start.uri, start.pageAsked));
        commit(view);
        tracker.domContentLoaded();
        tracker.loadFinished(view, status);
    }
    void commit(const std::string& uri) {
        tracker.committing(uri);
        tracker.contentCommitted(uri);
    }
};

TEST_F(NavigationTrackerTest, AControlNavigationIsReportedFromItsPolicyDecisionToItsEnd) {
    ASSERT_TRUE(navigate("http://a.test/"));
    load("http://a.test/");
    EXPECT_EQ(events.take(), (std::vector<std::string>{"starting http://a.test/", "loading http://a.test/",
                                                       "dom http://a.test/", "completed http://a.test/ ok"}));
    // An HTTP error status fails it; a load without script stands its end in for DOMContentLoaded.
    ASSERT_TRUE(navigate("http://a.test/missing"));
    auto start = tracker.loadStarting("http://a.test/missing");
    tracker.loadStarted(start.uri, start.pageAsked);
    commit("http://a.test/missing");
    tracker.loadFinished("http://a.test/missing", 404);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"starting http://a.test/missing", "loading http://a.test/missing",
                                                       "dom http://a.test/missing", "completed http://a.test/missing 404"}));
}

TEST_F(NavigationTrackerTest, ANavigationOfThePageIsReportedWhenItsLoadStartsUnderTheAddressItAskedFor) {
    EXPECT_FALSE(tracker.decide("http://b.test/next", false));
    // The view may still show the previous address.
    auto start = tracker.loadStarting("http://a.test/");
    EXPECT_EQ(start.uri, "http://b.test/next");
    EXPECT_TRUE(start.pageAsked);
    EXPECT_FALSE(tracker.loadStarted(start.uri, start.pageAsked));
    EXPECT_EQ(events.take(), std::vector<std::string>{"starting http://b.test/next"});

    // Canceled at its start: WebKit stops it, and it ends without a word.
    events.cancel = "http://b.test/other";
    EXPECT_FALSE(tracker.decide("http://b.test/other", false));
    start = tracker.loadStarting("http://b.test/next");
    EXPECT_TRUE(tracker.loadStarted(start.uri, start.pageAsked));
    tracker.loadFailed("http://b.test/other", WebErrorStatus::OperationCanceled, true);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"completed http://b.test/next canceled",
                                                       "starting http://b.test/other"}));
}

TEST_F(NavigationTrackerTest, ANewerNavigationEndsTheOneItReplacesAsCanceled) {
    ASSERT_TRUE(navigate("http://a.test/"));
    auto start = tracker.loadStarting("http://a.test/");
    tracker.loadStarted(start.uri, start.pageAsked);
    ASSERT_TRUE(navigate("http://b.test/"));
    // The replaced load's own failure is no second report.
    tracker.loadFailed("http://a.test/", WebErrorStatus::OperationCanceled, true);
    load("http://b.test/");
    EXPECT_EQ(events.take(), (std::vector<std::string>{"starting http://a.test/", "starting http://b.test/",
                                                       "completed http://a.test/ canceled", "loading http://b.test/",
                                                       "dom http://b.test/", "completed http://b.test/ ok"}));
}

TEST_F(NavigationTrackerTest, AStopBeforeTheAcceptedLoadBeganEndsItAndStopsItsLateStart) {
    ASSERT_TRUE(navigate("http://a.test/"));
    auto stop = tracker.stop();
    ASSERT_TRUE(stop.ended);
    EXPECT_FALSE(stop.stopWebKit);  // not yet: WebKit is stopped once the load has begun
    tracker.endStopped(*stop.ended);
    EXPECT_FALSE(tracker.stop().stopWebKit);  // a second Stop waits for the same start
    auto start = tracker.loadStarting("http://a.test/");
    EXPECT_TRUE(tracker.loadStarted(start.uri, start.pageAsked));
    tracker.loadFailed("http://a.test/", WebErrorStatus::OperationCanceled, true);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"starting http://a.test/", "completed http://a.test/ canceled"}));
    // Nothing waits any more: Stop goes to WebKit.
    EXPECT_TRUE(tracker.stop().stopWebKit);
}

TEST_F(NavigationTrackerTest, ALoadAskedForAfterTheStopIsNotStoppedByTheStoppedLoadsLateStart) {
    ASSERT_TRUE(navigate("http://a.test/"));
    tracker.endStopped(*tracker.stop().ended);
    tracker.loadCalled();
    tracker.expect("http://b.test/");
    auto start = tracker.loadStarting("http://a.test/");
    EXPECT_FALSE(tracker.loadStarted(start.uri, start.pageAsked));  // stopping would stop b too
    auto nav = tracker.decide("http://b.test/", false);
    ASSERT_TRUE(nav);
    ASSERT_TRUE(tracker.start(*nav));
    load("http://b.test/");
    EXPECT_EQ(events.take(), (std::vector<std::string>{"starting http://a.test/", "completed http://a.test/ canceled",
                                                       "starting http://b.test/", "loading http://b.test/",
                                                       "dom http://b.test/", "completed http://b.test/ ok"}));
}

TEST_F(NavigationTrackerTest, AStoppedLoadThatNeverStartsLeavesTheNextLoadAlone) {
    ASSERT_TRUE(navigate("http://a.test/"));
    tracker.endStopped(*tracker.stop().ended);
    ASSERT_TRUE(navigate("http://b.test/"));
    auto start = tracker.loadStarting("http://b.test/");
    EXPECT_FALSE(tracker.loadStarted(start.uri, start.pageAsked));
    commit("http://b.test/");
    tracker.loadFinished("http://b.test/", 200);
    EXPECT_EQ(events.lines.back(), "completed http://b.test/ ok");
    EXPECT_TRUE(tracker.stop().stopWebKit);
}

TEST_F(NavigationTrackerTest, TheControlsMarksAreTakenOnceAndNewerOnesSupersedeOlder) {
    struct Case {
        std::vector<std::string> expected;
        std::vector<std::pair<std::string, bool>> decided;  // uri, known
    } cases[] = {
        {{"http://a.test/"}, {{"http://a.test/", true}, {"http://a.test/", false}}},
        {{"http://a.test"}, {{"http://a.test/", true}}},  // WebKit adds the root path
        {{"http://a.test/", "http://b.test/"}, {{"http://b.test/", true}, {"http://a.test/", false}}},
        {{"http://a.test/", "http://b.test/"}, {{"http://a.test/", true}, {"http://b.test/", true}}},
    };
    for (const auto& c : cases) {
        NavigationTracker fresh{events};
        for (const auto& uri : c.expected) fresh.expect(uri);
        for (const auto& [uri, known] : c.decided) EXPECT_EQ(fresh.decide(uri, false).has_value(), known) << uri;
    }
    // A refused scheme uses its mark up.
    tracker.expect("mailto:x@a.test");
    tracker.refused("mailto:x@a.test");
    EXPECT_FALSE(tracker.decide("mailto:x@a.test", false));
}

TEST_F(NavigationTrackerTest, HistoryMarksCountHistoryStepsOnly) {
    tracker.expectHistoryStep();
    EXPECT_FALSE(tracker.decide("http://a.test/link", false));  // a link is no history step
    EXPECT_TRUE(tracker.decide("http://a.test/back", true));
    EXPECT_FALSE(tracker.decide("http://a.test/back", true));  // taken once
    tracker.expectHistoryStep();
    tracker.historyStepDropped();  // the call never went to WebKit
    EXPECT_FALSE(tracker.decide("http://a.test/back", true));
}

TEST_F(NavigationTrackerTest, StringContentIsReportedWithoutAnAddress) {
    tracker.loadCalled();
    tracker.expectString();
    auto nav = tracker.decide("about:blank", false);
    ASSERT_TRUE(nav);
    ASSERT_TRUE(tracker.start(*nav));
    auto start = tracker.loadStarting("about:blank");
    tracker.loadStarted(start.uri, start.pageAsked);
    EXPECT_TRUE(tracker.showsString());  // the control's Source is null meanwhile
    commit("about:blank");
    tracker.domContentLoaded();
    tracker.loadFinished("about:blank", 200);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"starting -", "loading -", "dom -", "completed - ok"}));
}

TEST_F(NavigationTrackerTest, AnAddressOnAPortWebKitKeepsPagesOffFailsToConnect) {
    ASSERT_TRUE(navigate("http://a.test:6000/"));
    auto start = tracker.loadStarting("http://a.test:6000/");
    tracker.loadStarted(start.uri, start.pageAsked);
    commit("about:blank");
    EXPECT_EQ(events.lines.back(), "completed http://a.test:6000/ " + std::to_string(int(WebErrorStatus::CannotConnect)));
}

TEST_F(NavigationTrackerTest, ANewWindowIsAskedForByTheDocumentThatAskedForIt) {
    tracker.committing("http://a.test/page");
    EXPECT_EQ(tracker.opener(), "http://a.test/page");
    // A frame of another origin loads in it: it is the one that asks.
    EXPECT_FALSE(tracker.decide("http://ads.test/frame", false));
    EXPECT_EQ(tracker.opener(), "http://ads.test/frame");
    // The main frame leaving for another origin: the committed document still asks.
    EXPECT_FALSE(tracker.decide("http://b.test/", false));
    auto start = tracker.loadStarting("http://a.test/page");
    tracker.loadStarted(start.uri, start.pageAsked);
    EXPECT_EQ(tracker.opener(), "http://ads.test/frame");
    tracker.committing("http://b.test/");
    EXPECT_EQ(tracker.opener(), "http://b.test/");
    // A frame of the page's own origin changes nothing.
    EXPECT_FALSE(tracker.decide("HTTP://B.test/frame", false));
    EXPECT_EQ(tracker.opener(), "http://b.test/");
}

TEST_F(NavigationTrackerTest, ANavigationUnderWayEndsWithItsProcess) {
    for (bool byControl : {false, true}) {
        ASSERT_TRUE(navigate("http://a.test/"));
        tracker.processGone();
        tracker.processEnded(byControl);
        tracker.processEnded(byControl);  // once
    }
    EXPECT_EQ(events.take(), (std::vector<std::string>{"starting http://a.test/",
                                                       "completed http://a.test/ " + std::to_string(int(WebErrorStatus::Unknown)),
                                                       "starting http://a.test/", "completed http://a.test/ canceled"}));
}

TEST_F(NavigationTrackerTest, AHandlerThatClosesThePageEndsTheReports) {
    ASSERT_TRUE(navigate("http://a.test/"));
    auto start = tracker.loadStarting("http://a.test/");
    tracker.loadStarted(start.uri, start.pageAsked);
    events.onCompleted = [&] { tracker.close(); };
    tracker.loadCalled();
    tracker.expect("http://b.test/");
    auto nav = tracker.decide("http://b.test/", false);
    ASSERT_TRUE(nav);
    EXPECT_FALSE(tracker.start(*nav));  // WebKit does not go ahead for a closed page
    EXPECT_EQ(events.take(), (std::vector<std::string>{"starting http://a.test/", "starting http://b.test/",
                                                       "completed http://a.test/ canceled"}));
}

TEST(LoadGate, ACallWaitsWhileALoadLetThroughHasNotBegunAndANewerOneReplacesIt) {
    LoadGate gate;
    std::vector<std::string> made, undone;
    auto call = [&](std::string name) {
        gate.call([&made, name] { made.push_back(name); }, [&undone, name] { undone.push_back(name); });
    };
    call("a");
    gate.letThrough();
    call("b");
    call("c");
    EXPECT_EQ(made, std::vector<std::string>{"a"});
    EXPECT_EQ(undone, std::vector<std::string>{"b"});
    gate.begun();
    EXPECT_EQ(made, (std::vector<std::string>{"a", "c"}));
    // Made again in a new process, once; not after a navigation started.
    EXPECT_TRUE(gate.repeat());
    EXPECT_FALSE(gate.repeat());
    call("d");
    gate.started();
    EXPECT_FALSE(gate.repeat());
    // Stop drops a waiting call.
    gate.letThrough();
    call("e");
    gate.drop();
    gate.begun();
    EXPECT_EQ(made, (std::vector<std::string>{"a", "c", "c", "d"}));
    EXPECT_EQ(undone, (std::vector<std::string>{"b", "e"}));
}

}  // namespace
