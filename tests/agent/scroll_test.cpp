// Scrolling at a point: which element moves, the wheel event it gets, and where nothing moves.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

// Each case resets the scroll, runs its prepare script, calls scrollAtPoint(deltaX, deltaY, x, y),
// then compares scrollState() and the wheel log. In "the larger vertical delta decides", 20, 21
// moves the vertical element to 21 while the page stays at 0,0. With equal deltas of 20, 20 the
// gesture counts as sideways instead, so the page takes both deltas and reads 20,20.
TEST(AgentScroll, ScrollsTheElementThatCanMoveThatWayElseThePage) {
  AgentPage page;
  page.loadPage("scroll.html");
  const struct {
    const char* name;
    const char* prepare;
    const char* call;  // arguments of scrollAtPoint
    const char* state;  // [scrollX, scrollY, vertical, hidden, both.scrollLeft, canvasbox]
    const char* wheel;  // the wheel event, or "" for none
  } cases[] = {
      {"down in an overflow-y auto element", "", "0, 30, 50, 50", "[0,0,30,0,0,0]",
       "wheel vertical 0,30,0 mode0 at 50,50 truetrue"},
      {"up where it is at the top: the page", "", "0, -30, 50, 50", "[0,0,0,0,0,0]", "wheel HTML 0,-30,0 mode0 at 50,50 truetrue"},
      {"down where it is at the bottom: the page", "document.getElementById('vertical').scrollTop = 400;",
       "0, 30, 50, 50", "[0,30,400,0,0,0]", "wheel HTML 0,30,0 mode0 at 50,50 truetrue"},
      {"overflow hidden: the page", "", "0, 30, 300, 50", "[0,30,0,0,0,0]", "wheel HTML 0,30,0 mode0 at 300,50 truetrue"},
      {"sideways in an overflow scroll element", "", "40, 0, 550, 50", "[0,0,0,0,40,0]",
       "wheel both 40,0,0 mode0 at 550,50 truetrue"},
      {"equal deltas count as sideways", "", "20, 20, 50, 50", "[20,20,0,0,0,0]", "wheel HTML 20,20,0 mode0 at 50,50 truetrue"},
      {"the larger vertical delta decides", "", "20, 21, 50, 50", "[0,0,21,0,0,0]",
       "wheel vertical 20,21,0 mode0 at 50,50 truetrue"},
      {"a canvas takes the wheel itself", "", "0, 30, 50, 170", "[0,0,0,0,0,0]", "wheel canvas 0,30,0 mode0 at 50,170 truetrue"},
      {"no movement does nothing", "", "0, 0, 50, 50", "[0,0,0,0,0,0]", ""},
      {"pointer outside the page: the page", "", "0, 30, -10, -10", "[0,30,0,0,0,0]",
       "wheel HTML 0,30,0 mode0 at -10,-10 truetrue"},
      {"an open drop-down container stops everything",
       "var c = document.createElement('tavlin-dropdown-container'); c.id = 'container';"
       "c.style.cssText = 'position: fixed; top: 0; right: 0; bottom: 0; left: 0'; document.body.appendChild(c);",
       "0, 30, 50, 50", "[0,0,0,0,0,0]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prepare script goes between the reset and a closing true, so an empty prepare still runs
    // as a whole script.
    page.run(std::string("resetScroll(); ") + c.prepare + " true");
    page.run(std::string("_tavlinInternal.scrollManager.scrollAtPoint(") + c.call + ")");
    EXPECT_EQ(page.run("scrollState()"), c.state);
    const auto wheel = page.value("wheelLog");
    // An empty wheel string is false here, and then the log must hold no event at all, not an
    // empty entry.
    if (*c.wheel) {
      EXPECT_EQ(wheel, nlohmann::json::array({c.wheel}));
    } else {
      EXPECT_EQ(wheel, nlohmann::json::array());
    }
    // Runs after every case. It takes away the full-page container that the drop-down case adds,
    // so that container cannot stop the cases after it. It does nothing when no container is
    // there.
    page.run("var container = document.getElementById('container'); if (container) container.remove(); true");
  }
}

// The engine would scroll again for the wheel event the agent dispatches; the element moves once.
TEST(AgentScroll, WheelEventDoesNotScrollASecondTime) {
  AgentPage page;
  page.loadPage("scroll.html");
  page.run("window.wheelEvents = []; window.addEventListener('wheel', function (e) { wheelEvents.push(e); }); true");
  // The first call moves the vertical element by 30 at 50,50. The second, at 300,50 over the
  // overflow-hidden element, moves the page by 30.
  page.run("_tavlinInternal.scrollManager.scrollAtPoint(0, 30, 50, 50); _tavlinInternal.scrollManager.scrollAtPoint(0, 30, 300, 50)");
  // Two animation frames and then a 100 ms timeout give any second scroll from the dispatched
  // wheel events time to happen before the state is read.
  page.run("window.framesLater = false; requestAnimationFrame(function () { requestAnimationFrame(function () {"
           " setTimeout(function () { framesLater = true; }, 100); }); }); true");
  ASSERT_TRUE(page.waitUntil("framesLater"));
  // Both wheel events are default-prevented, and the vertical element reads 30 rather than 60.
  EXPECT_EQ(page.run("[scrollState(), wheelEvents.map(function (e) { return e.defaultPrevented; })]"),
            R"([[0,30,30,0,0,0],[true,true]])");
}

// The smooth class makes the root's computed scroll-behavior smooth. After the call, the root's
// inline scroll-behavior is auto and scrollY already reads the full 70 when it is checked.
TEST(AgentScroll, SmoothScrollingIsTurnedOffForTheScroll) {
  AgentPage page;
  page.loadPage("scroll.html");
  page.run("document.documentElement.classList.add('smooth'); true");
  ASSERT_EQ(page.run("getComputedStyle(document.documentElement).scrollBehavior"), "\"smooth\"");
  page.run("_tavlinInternal.scrollManager.scrollAtPoint(0, 70, 300, 50)");
  EXPECT_EQ(page.run("[document.documentElement.style.scrollBehavior, scrollY]"), R"(["auto",70])");
}

}  // namespace
}  // namespace agenttest
