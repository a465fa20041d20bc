// The agent inside a same-origin iframe, injected as the plug-in does it: it reports nothing of
// its own, and input forwarded by the top window's agent reaches it at iframe coordinates.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

// A script expression, not a C++ object; it is spliced into the strings that page.run evaluates.
constexpr const char* frameWindow = "document.getElementById('frame').contentWindow";

// The frame is marked as a target, then the injection script runs. The checks show that the mark
// was removed, that the frame got its own internals and knows it is inside an iframe, and that its
// tavlin object is not the top window's one. A failed ASSERT here returns only from this helper.
void injectIntoFrame(AgentPage& page) {
  page.run("document.getElementById('frame').setAttribute('data-tavlin-target', true); true");
  page.run(iframeInjectionScript());
  ASSERT_EQ(page.run(std::string("[document.getElementById('frame').hasAttribute('data-tavlin-target'), ") +
                     "typeof " + frameWindow + "._tavlinInternal, " + frameWindow +
                     "._tavlinInternal.browserAgent._isInIframe, " + frameWindow + ".tavlin !== window.tavlin]"),
            R"([false,"object",true,true])");
}

// The bridge is checked first, so the empty list at the end shows that the frame's agent posted
// nothing. It cannot come from a bridge the frame fails to reach.
TEST(AgentIFrame, AgentInsideAnIframePostsNothingOfItsOwn) {
  AgentPage page;
  page.loadPage("iframe.html");
  // The iframe can reach the page bridge, so anything its agent posted would arrive.
  page.run(std::string(frameWindow) + "._tavlinBridge.postMessage('bridge works in the frame')");
  page.sync();
  ASSERT_EQ(page.messages().back(), "bridge works in the frame");
  page.clearMessages();

  injectIntoFrame(page);
  // Each step here would post a message from a top-level agent: a console call, the background
  // switch, a focus poll and a click on the focused field, a title change and a history change.
  page.run(std::string("var w = ") + frameWindow + ", agent = w._tavlinInternal.browserAgent;" + R"js(
    agent.setConsoleMessageEventsEnabled(true);
    w.console.log("from the frame", { a: 1 });
    agent.setDefaultBackgroundEnabled(false);
    agent.setFocusedInputFieldEventsEnabled(true);
    w.document.getElementById("inner").focus();
    agent._pollFocusedInputField();
    w.document.getElementById("inner").click();
    w.document.title = "Changed";
    w.history.replaceState(null, "", w.location.href);
    w.tavlin.postMessage !== undefined
  )js");
  // w and agent were declared with var in the earlier script, so they are still global here.
  EXPECT_EQ(page.run("[agent._focusedInputField && agent._focusedInputField.id, agent._consoleApiPatched]"),
            R"(["inner",true])") << "the frame's agent did its work";
  page.sync();
  // Nothing at all arrives from the frame.
  EXPECT_EQ(page.messages(), std::vector<std::string>{});
}

// The options expect a device pixel ratio of 1.5 while the page has 1, so the top window's agent
// scales the points of presses and releases by 1.5.
class AgentIFrameInput : public ::testing::Test {
 protected:
  AgentIFrameInput()
      : page(startedWith("{ defaultBackgroundEnabled: true, enableConsoleMessageEvents: false, "
                         "enableFocusedInputFieldEvents: false, expectedDevicePixelRatio: 1.500000 }")) {}
  void SetUp() override {
    page.loadPage("iframe.html");
    ASSERT_EQ(page.run("window.devicePixelRatio"), "1");
    injectIntoFrame(page);
    // w and p are global variables that the tests below use.
    page.run(std::string("var w = ") + frameWindow + "; var p = _tavlinInternal.pointerInputManager; true");
  }

  AgentPage page;
};

TEST_F(AgentIFrameInput, KeysGoToTheFieldFocusedInTheIframe) {
  page.run("w.document.getElementById('inner').focus(); true");
  // With the focus inside the iframe, the top document's active element is the iframe element
  // itself.
  ASSERT_EQ(page.run("document.activeElement.id"), "\"frame\"");
  // The keys go to the top window's keyboard manager; the test waits for them to reach the frame's
  // field instead of checking at once.
  page.run("_tavlinInternal.keyboardInputManager.sendKey('h'); _tavlinInternal.keyboardInputManager.sendKey('i')");
  EXPECT_TRUE(page.waitUntil("w.document.getElementById('inner').value === 'hi'", "the keys in the frame"));
}

// 100 × 1.5 = 150 and 60 × 1.5 = 90; minus the iframe's origin (100, 50) this gives (50, 40). A
// second scaling inside the frame would give (75, 60) instead.
TEST_F(AgentIFrameInput, PointerInputArrivesAtIframeCoordinatesAdjustedOnlyOnce) {
  // The top window adjusts (100, 60) to (150, 90); the iframe starts at (100, 50).
  page.run("p.pointerDown(100, 60, 0, 1); p.pointerUp(100, 60, 0, 1)");
  // The field's click is at the point too.
  ASSERT_TRUE(page.waitUntil("w.frameLog.indexOf('click inner 50,40') !== -1", "the click in the frame"));
  // Every event lands on 'inner' at (50, 40).
  EXPECT_EQ(page.run("w.frameLog"),
            R"(["pointermove inner 50,40","pointermove inner 50,40","pointerdown inner 50,40",)"
            R"("pointermove inner 50,40","pointermove inner 50,40","pointerup inner 50,40","click inner 50,40"])")
      << "the parent forwards its move, then the frame moves before pressing and releasing";
  EXPECT_EQ(page.run("w.document.activeElement.id"), "\"inner\"");
  // Moves are not scaled, so (150, 90) minus the origin (100, 50) also gives (50, 40).
  page.run("w.frameLog = []; p.movePointer(150, 90)");
  EXPECT_TRUE(page.waitUntil("w.frameLog[0] === 'pointermove inner 50,40'", "the move in the frame"));
}

TEST_F(AgentIFrameInput, ScrollingGoesIntoTheIframeAndBackOutWhenNothingThereMoves) {
  // The scroll point is not scaled: (150, 180) minus the origin (100, 50) is the (50, 130) of the
  // wheel event.
  page.run("_tavlinInternal.scrollManager.scrollAtPoint(0, 30, 150, 180)");  // over the box in the frame
  EXPECT_TRUE(page.waitUntil("w.document.getElementById('box').scrollTop === 30", "the box in the frame to scroll"));
  // The window stays at scrollY 0, and only one wheel event reaches the frame.
  EXPECT_EQ(page.run("[scrollY, w.frameLog.filter(function (l) { return l.indexOf('wheel') === 0; })]"),
            R"([0,["wheel box 50,130"]])");
  // Nothing under this point can take the scroll, so the page around the frame scrolls by 40 and
  // the box keeps its 30.
  page.run("_tavlinInternal.scrollManager.scrollAtPoint(0, 40, 350, 80)");  // over nothing that scrolls
  EXPECT_TRUE(page.waitUntil("scrollY === 40", "the page around the frame to scroll"));
  EXPECT_EQ(page.run("w.document.getElementById('box').scrollTop"), "30");
}

}  // namespace
}  // namespace agenttest
