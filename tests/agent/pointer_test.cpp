// Pointer input: the synthesised event sequences, button mapping, the click target, double
// clicks, context menus, enter and leave, and the point adjuster.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

// The fixture asserts a ratio of 1, so the points passed in are the client points the page sees,
// unless a subclass passes other options.
class AgentPointer : public ::testing::Test {
 protected:
  explicit AgentPointer(PageSetup setup = {}) : page(std::move(setup)) {}
  void SetUp() override {
    page.loadPage("pointer.html");
    ASSERT_EQ(page.run("window.devicePixelRatio"), "1");
  }

  // Runs calls of the pointer input manager and returns what the page saw.
  nlohmann::json events(const std::string& calls) {
    page.run("resetLog(); var p = _tavlinInternal.pointerInputManager; " + calls + "; true");
    return page.value("pointerLog");
  }

  AgentPage page;
};

// Builds the JSON array of log lines that a call to events is compared against.
nlohmann::json lines(std::initializer_list<const char*> texts) {
  nlohmann::json list = nlohmann::json::array();
  for (const char* text : texts) {
    list.push_back(text);
  }
  return list;
}

// The pointer was over nothing before, so the click first enters the element and moves over it.
// Then come the press, a second move and the release, each as a pointer/mouse pair, and a click at
// the end.
TEST_F(AgentPointer, ClickIsAMoveIntoThePressAndTheReleaseWithTheirEventsInOrder) {
  EXPECT_EQ(events("p.click(450, 50)"), lines({
      "pointermove plain b0 bs0 d0 450,50", "mousemove plain b0 bs0 d0 450,50",
      "pointerenter plain b0 bs0 d0 450,50", "mouseenter plain b0 bs0 d0 450,50",
      "pointerover plain b0 bs0 d0 450,50", "mouseover plain b0 bs0 d0 450,50",
      "pointerdown plain b0 bs1 d1 450,50", "mousedown plain b0 bs1 d1 450,50",
      // The move of the release still carries the button that is down.
      "pointermove plain b0 bs1 d0 450,50", "mousemove plain b0 bs1 d0 450,50",
      "pointerup plain b0 bs0 d1 450,50", "mouseup plain b0 bs0 d1 450,50", "click plain b0 bs0 d1 450,50",
  }));
  // Both sides list thirteen strings, one per event. Every event is a PointerEvent with pointerId
  // 1, type mouse, primary and cancelable. Only the enter events do not bubble, and the screen
  // point equals the client point.
  EXPECT_EQ(page.run(R"js(
    pointerEvents.map(function (e) {
      return [e instanceof PointerEvent, e.pointerId, e.pointerType, e.isPrimary, e.cancelable, e.bubbles,
              e.screenX, e.screenY].join(" ");
    })
  )js"),
            page.run(R"js(
    ["pointermove", "mousemove", "pointerenter", "mouseenter", "pointerover", "mouseover", "pointerdown", "mousedown",
     "pointermove", "mousemove", "pointerup", "mouseup", "click"].map(function (type) {
      return "true 1 mouse true true " + (type.indexOf("enter") === -1) + " 450 50";
    })
  )js"));
  EXPECT_EQ(page.run("p._buttonDown"), "3") << "no button is down after the release";
}

// Button 0 logs b0 bs1, 1 logs b2 bs2 and adds a contextmenu, 2 logs b1 bs4, and 3 logs b0 bs0.
// Each release logs b0 bs0, whichever button it is.
TEST_F(AgentPointer, ButtonsMapToTheDomAndReleasesCarryNone) {
  const struct {
    int mouseButton;
    std::vector<std::string> press;
  } cases[] = {
      {0, {"pointerdown plain b0 bs1 d1 450,50", "mousedown plain b0 bs1 d1 450,50"}},
      {1, {"pointerdown plain b2 bs2 d1 450,50", "mousedown plain b2 bs2 d1 450,50", "contextmenu plain b2 bs2 d1 450,50"}},
      {2, {"pointerdown plain b1 bs4 d1 450,50", "mousedown plain b1 bs4 d1 450,50"}},
      {3, {"pointerdown plain b0 bs0 d1 450,50", "mousedown plain b0 bs0 d1 450,50"}},
  };
  // The pointer is placed first, so each press logs only a move pair and no enter or over events.
  page.run("_tavlinInternal.pointerInputManager.movePointer(450, 50)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mouseButton);
    const std::string button = std::to_string(c.mouseButton);
    auto expected = nlohmann::json::array({"pointermove plain b0 bs0 d0 450,50", "mousemove plain b0 bs0 d0 450,50"});
    for (const auto& line : c.press) {
      expected.push_back(line);
    }
    EXPECT_EQ(events("p.pointerDown(450, 50, " + button + ", 1)"), expected);
    const auto release = events("p.pointerUp(450, 50, " + button + ", 1)");
    // Two moves, then pointerup, mouseup and click, for every button including 1.
    ASSERT_EQ(release.size(), 5u);
    EXPECT_EQ(release[2], "pointerup plain b0 bs0 d1 450,50");
    EXPECT_EQ(release[3], "mouseup plain b0 bs0 d1 450,50");
    EXPECT_EQ(release[4], "click plain b0 bs0 d1 450,50");
  }
}

// The span inside a link or a button hands the press to that link or button, while a span in a
// plain div stays the target. The second-to-last entry is checked because mousedown comes last.
TEST_F(AgentPointer, PressGoesToTheNearestLinkOrButtonAndReleaseFocusesAndClicksIt) {
  const struct {
    int x, y;
    const char* target;
  } cases[] = {
      {10, 205, "link"},      // on the span inside the link
      {210, 210, "button"},   // on the span inside the button
      {410, 205, "wrapped"},  // a span in a plain div stays the target
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string at = std::to_string(c.x) + ", " + std::to_string(c.y);
    const auto log = events("p.pointerDown(" + at + ", 0, 1)");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "pointerdown " + std::string(c.target) + " b0 bs1 d1 " + std::to_string(c.x) + "," +
                                       std::to_string(c.y));
    events("p.pointerUp(" + at + ", 0, 1)");
    // The page sees exactly one click, on the link or button, where the pointer is.
    EXPECT_EQ(page.run("pointerEvents.filter(function (e) { return e.type === 'click'; })"
                       ".map(function (e) { return e.target.id + ' ' + e.clientX + ',' + e.clientY; })"),
              "[\"" + std::string(c.target) + " " + std::to_string(c.x) + "," + std::to_string(c.y) + "\"]");
  }
  // Clicking the field gives it the focus, and the log has exactly one click line.
  events("p.click(10, 310)");
  EXPECT_EQ(page.run("document.activeElement.id"), "\"field\"") << "the release focuses its target";
  EXPECT_EQ(page.run("pointerLog.filter(function (l) { return l.indexOf('click') === 0; }).length"), "1");
}

// The field's click is at the pointer's point. The checkbox is toggled and the link followed. The
// test waits for the link's hash change instead of checking it at once.
TEST_F(AgentPointer, TheClickOfAFieldLinkOrButtonIsAtThePointAndRunsItsDefaultAction) {
  // A text field sees the click where the pointer is.
  EXPECT_EQ(events("p.click(50, 315)").back(), "click field b0 bs0 d1 50,315");
  // A checkbox toggles, a link is followed, once each.
  events("p.click(210, 310)");
  EXPECT_EQ(page.run("[document.getElementById('check').checked, pointerLog.slice(-1)[0]]"),
            R"([true,"click check b0 bs0 d1 210,310"])");
  events("p.click(310, 310)");
  EXPECT_TRUE(page.waitUntil("location.hash === '#clicked'", "the link to be followed"));
  // A disabled button gets no click, as with its own click().
  events("p.click(410, 310)");
  // The disabled button receives no click at all.
  EXPECT_EQ(page.run("pointerLog.filter(function (l) { return l.indexOf('click') === 0; }).length"), "0");
}

// p is set before calling events so that the pointer can be placed first. A press and release with
// count 2 log d2 and add a dblclick after the click.
TEST_F(AgentPointer, SecondClickOfADoubleClickAddsDblclick) {
  page.run("p = _tavlinInternal.pointerInputManager; p.movePointer(450, 50); true");
  const auto log = events("p.pointerDown(450, 50, 0, 2); p.pointerUp(450, 50, 0, 2)");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], "mouseup plain b0 bs0 d2 450,50");
  EXPECT_EQ(log[log.size() - 2], "click plain b0 bs0 d2 450,50");
  EXPECT_EQ(log[log.size() - 1], "dblclick plain b0 bs0 d2 450,50");
  // At the button, too, the click and the dblclick both go to the button.
  events("p.pointerDown(210, 210, 0, 2); p.pointerUp(210, 210, 0, 2)");
  EXPECT_EQ(page.run("pointerLog.slice(-2).map(function (l) { return l.split(' ').slice(0, 2).join(' '); })"),
            R"(["click button","dblclick button"])");
}

// Entering 'outer' from nowhere logs enter and over. Moving into 'inner' logs out for 'outer' but
// no leave. A move inside the same element logs only the move pair. Moving to 'plain' logs leave
// and out for 'inner', then enter and over for 'plain'.
TEST_F(AgentPointer, MovingIntoAChildLeavesNothingButMovingOutLeaves) {
  EXPECT_EQ(events("p.movePointer(250, 80)"), lines({
      "pointermove outer b0 bs0 d0 250,80", "mousemove outer b0 bs0 d0 250,80",
      "pointerenter outer b0 bs0 d0 250,80", "mouseenter outer b0 bs0 d0 250,80",
      "pointerover outer b0 bs0 d0 250,80", "mouseover outer b0 bs0 d0 250,80",
  }));
  EXPECT_EQ(events("p.movePointer(130, 30)"), lines({
      "pointermove inner b0 bs0 d0 130,30", "mousemove inner b0 bs0 d0 130,30",
      "pointerout outer b0 bs0 d0 130,30", "mouseout outer b0 bs0 d0 130,30",
      "pointerenter inner b0 bs0 d0 130,30", "mouseenter inner b0 bs0 d0 130,30",
      "pointerover inner b0 bs0 d0 130,30", "mouseover inner b0 bs0 d0 130,30",
  }));
  EXPECT_EQ(events("p.movePointer(131, 31)"), lines({
      "pointermove inner b0 bs0 d0 131,31", "mousemove inner b0 bs0 d0 131,31",
  }));
  EXPECT_EQ(events("p.movePointer(450, 50)"), lines({
      "pointermove plain b0 bs0 d0 450,50", "mousemove plain b0 bs0 d0 450,50",
      "pointerleave inner b0 bs0 d0 450,50", "mouseleave inner b0 bs0 d0 450,50",
      "pointerout inner b0 bs0 d0 450,50", "mouseout inner b0 bs0 d0 450,50",
      "pointerenter plain b0 bs0 d0 450,50", "mouseenter plain b0 bs0 d0 450,50",
      "pointerover plain b0 bs0 d0 450,50", "mouseover plain b0 bs0 d0 450,50",
  }));
  // Enter and leave do not bubble; the others do.
  EXPECT_EQ(page.run("pointerEvents.filter(function (e) { return !e.bubbles; }).map(function (e) { return e.type; })"),
            R"(["pointerleave","mouseleave","pointerenter","mouseenter"])");
}

// The flag sends the move to (0, 0) whatever point is passed, so it lands on 'corner'.
TEST_F(AgentPointer, FlaggedMoveGoesToTheOriginAndNothingHappensWhereThereIsNoElement) {
  EXPECT_EQ(events("p.movePointer(450, 50, true)"), lines({
      "pointermove corner b0 bs0 d0 0,0", "mousemove corner b0 bs0 d0 0,0",
      "pointerenter corner b0 bs0 d0 0,0", "mouseenter corner b0 bs0 d0 0,0",
      "pointerover corner b0 bs0 d0 0,0", "mouseover corner b0 bs0 d0 0,0",
  }));
  // At (-20, -20) no element is found, so the press logs only leaving 'corner', and the release at
  // (5000, 5000) logs nothing.
  EXPECT_EQ(events("p.pointerDown(-20, -20, 0, 1); p.pointerUp(5000, 5000, 0, 1)"), lines({
      "pointerleave corner b0 bs0 d0 -20,-20", "mouseleave corner b0 bs0 d0 -20,-20",
      "pointerout corner b0 bs0 d0 -20,-20", "mouseout corner b0 bs0 d0 -20,-20",
  })) << "outside the page only the previous element is left";
  // After the press and release, the value is the same as after the full click in the first test.
  EXPECT_EQ(page.run("p._buttonDown"), "3");
}

// The same tests run with a ratio of 1.5 expected on a page that has 1, so the points of presses
// and releases are scaled.
class AgentPointerAdjusted : public AgentPointer {
 protected:
  AgentPointerAdjusted()
      : AgentPointer(startedWith("{ defaultBackgroundEnabled: true, enableConsoleMessageEvents: false, "
                                 "enableFocusedInputFieldEvents: false, expectedDevicePixelRatio: 1.500000 }")) {}
};

// Traced: (100, 40) × 1.5 = (150, 60), which is over 'inner'. A plain move at (100, 40) is not
// scaled and lands on 'outer'. The click at (300, 20) becomes (450, 30) over 'plain'.
TEST_F(AgentPointerAdjusted, PressesAndReleasesAreScaledToThePageButMovesAreNot) {
  auto log = events("p.pointerDown(100, 40, 0, 1)");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "pointermove inner b0 bs0 d0 150,60");
  EXPECT_EQ(log.back(), "mousedown inner b0 bs1 d1 150,60");
  log = events("p.pointerUp(100, 40, 0, 1)");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "click inner b0 bs0 d1 150,60");
  log = events("p.movePointer(100, 40)");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "pointermove outer b0 bs0 d0 100,40");
  log = events("p.click(300, 20)");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "click plain b0 bs0 d1 450,30");
}

}  // namespace
}  // namespace agenttest
