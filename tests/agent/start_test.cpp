// Starting the agent: the first messages and their encoding, the page globals, the page-side
// bridge, a second start call, the event emitter and bound methods.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

TEST(AgentStart, FirstMessagesAreTitleUrlAndTransparencyAsJsonWithTypeFirst) {
  AgentPage page;
  page.loadPage("basic.html");
  page.sync();
  // Guards the indexing below. Later messages, such as the page's own title, may follow these
  // three.
  ASSERT_GE(page.messages().size(), 3u);
  // Title and URL come while the components are created, at document start; the rest once the DOM is loaded.
  EXPECT_EQ(page.messages()[0], R"({"type":"tavlin.webview.titleChanged","value":""})");
  EXPECT_EQ(page.messages()[1], R"({"type":"tavlin.webview.urlChanged","value":"http://agent.test/basic.html"})");
  EXPECT_EQ(page.messages()[2], R"({"type":"tavlin.webview.pageTransparencyDetermined","value":false})");
  // After one titleChanged message is skipped, the next one carries the title the page sets,
  // "Start page".
  page.nextMessageOfType("tavlin.webview.titleChanged");
  EXPECT_EQ(page.nextMessageOfType("tavlin.webview.titleChanged")["value"], "Start page");
  // The basic page sets no background, so no transparency warning is posted.
  EXPECT_EQ(page.messagesOfType("tavlin.webview.transparencyBlockedWarning").size(), 0u);
}

TEST(AgentStart, PageBridgeSendsTextsUnchangedAndAnythingElseAsJson) {
  AgentPage page;
  page.loadPage("basic.html");
  page.sync();
  // Emptied so that only the six bridge messages are counted below.
  page.clearMessages();
  // A string is posted as its own text, without JSON quotes, even when that text is itself JSON.
  // Objects, numbers, null and arrays are posted as JSON text.
  const struct {
    const char* value;
    const char* posted;
  } cases[] = {
      {R"js("plain 'text' with \"quotes\"")js", R"(plain 'text' with "quotes")"},
      {R"js("{\"type\":\"kept\"}")js", R"({"type":"kept"})"},
      {R"js({ type: "page.own", list: [1, "two", null], flag: true })js", R"({"type":"page.own","list":[1,"two",null],"flag":true})"},
      {"42", "42"},
      {"null", "null"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    page.run(std::string("window.tavlin.postMessage(") + c.value + ")");
  }
  page.sync();
  // One message for each postMessage call, in the order of the calls.
  ASSERT_EQ(page.messages().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(page.messages()[i], cases[i].posted) << "for " << cases[i].value;
  }
}

TEST(AgentStart, PageBridgeListensToTheTavlinmessageEventOnly) {
  AgentPage page;
  page.loadPage("basic.html");
  // Only the window's tavlinmessage event reaches listeners, and only those added for "message".
  // The "other" listener hears nothing, a plain "message" event is ignored, and after removal a
  // tavlinmessage reaches nobody, so heard holds one entry.
  EXPECT_EQ(page.run(R"js(
    var heard = [];
    var onMessage = function (event) { heard.push("message:" + event.type); };
    var onOther = function (event) { heard.push("other:" + event.type); };
    tavlin.addEventListener("message", onMessage);
    tavlin.addEventListener("other", onOther);
    window.dispatchEvent(new Event("tavlinmessage"));
    window.dispatchEvent(new Event("other"));
    window.dispatchEvent(new Event("message"));
    tavlin.removeEventListener("message", onMessage);
    window.dispatchEvent(new Event("tavlinmessage"));
    heard
  )js"),
            R"(["message:tavlinmessage"])");
}

TEST(AgentStart, DefinesThePageApiAndRaisesTavlinreadyOnce) {
  // preparedBy runs this script before the agent starts, so the counter exists and listens before
  // tavlinready is raised.
  AgentPage page(preparedBy(
      "window.readyCount = 0; window.addEventListener('tavlinready', function () { window.readyCount++; });"));
  page.loadPage("basic.html");
  EXPECT_EQ(page.run("Object.keys(window._tavlinInternal)"),
            R"(["browserAgent","focusManager","insertDefaultBackground","keyboardInputManager",)"
            R"("pointerInputManager","scrollManager","selectElementManager","urlAndTitleChangeManager"])");
  // Each component is checked against the default export that _tavlinSystem.require returns for
  // its module id. The pointer input manager has a UWP point adjuster while the scroll manager has
  // none, and tavlinready was raised once.
  EXPECT_EQ(page.run(R"js(
    var r = function (id) { return _tavlinSystem.require(id).default; };
    var i = window._tavlinInternal;
    [tavlin instanceof r("uwp/UwpBridge"), i.browserAgent instanceof r("BrowserAgent"),
     i.browserAgent instanceof r("utils/EventEmitter"), i.focusManager instanceof r("optional/FocusManager"),
     i.insertDefaultBackground === r("optional/insertDefaultBackground"),
     i.keyboardInputManager instanceof r("optional/KeyboardInputManager"),
     i.pointerInputManager instanceof r("optional/PointerInputManager"),
     i.scrollManager instanceof r("optional/ScrollManager"),
     i.selectElementManager instanceof r("optional/SelectElementManager"),
     i.urlAndTitleChangeManager instanceof r("optional/UrlAndTitleChangeManager"),
     i.pointerInputManager._pointAdjuster instanceof r("uwp/UwpPointAdjuster"),
     i.scrollManager._pointAdjuster === undefined, readyCount]
  )js"),
            "[true,true,true,true,true,true,true,true,true,true,true,true,1]");
}

TEST(AgentStart, SecondStartKeepsTheAgentButStartsNewComponents) {
  AgentPage page(preparedBy(
      "window.readyCount = 0; window.addEventListener('tavlinready', function () { window.readyCount++; });"));
  page.loadPage("basic.html");
  page.run("window.before = [window.tavlin, window._tavlinInternal]; true");
  page.clearMessages();
  // A second start with its own options.
  page.run("window.__initTavlin({ defaultBackgroundEnabled: true, enableConsoleMessageEvents: false, "
           "enableFocusedInputFieldEvents: false, expectedDevicePixelRatio: 1.000000 })");
  // The second start reuses the same tavlin and _tavlinInternal objects and raises no second
  // tavlinready.
  EXPECT_EQ(page.run("[before[0] === window.tavlin, before[1] === window._tavlinInternal, readyCount]"),
            "[true,true,1]");
  page.sync();
  // The new title manager posts the title again; the new URL manager the URL.
  ASSERT_GE(page.messages().size(), 2u);
  EXPECT_EQ(page.messages()[0], R"({"type":"tavlin.webview.titleChanged","value":"Start page"})");
  EXPECT_EQ(page.messages()[1], R"({"type":"tavlin.webview.urlChanged","value":"http://agent.test/basic.html"})");
  // The second start posts no new transparency message.
  EXPECT_EQ(page.messagesOfType("tavlin.webview.pageTransparencyDetermined").size(), 0u);
  page.clearMessages();
  page.run("history.pushState(null, '', '/second')");
  page.sync();
  // After two starts, one pushState posts the URL twice, once from each start's history patch.
  EXPECT_EQ(page.messagesOfType("tavlin.webview.urlChanged").size(), 2u) << "both history patches post";
}

TEST(AgentStart, EventEmitterCallsEachListenerOnceAndReportsOneThatThrows) {
  // Console message events are on, so an error in a listener is posted as a consoleMessageLogged
  // message.
  AgentPage page(startedWith("{ enableConsoleMessageEvents: true }"));
  page.loadPage("basic.html");
  page.sync();
  page.clearMessages();
  // The listener first, added twice, runs once per emit, and its single removeListener takes it
  // away. The throwing listener does not stop last from running. Emitting an event with no
  // listeners does nothing.
  EXPECT_EQ(page.run(R"js(
    var agent = _tavlinInternal.browserAgent, calls = [];
    var first = function (a, b) { calls.push("first " + a + " " + b); };
    var thrower = function () { calls.push("thrower"); throw new Error("boom"); };
    var last = function (a) { calls.push("last " + a); };
    agent.addListener("ping", first);
    agent.addListener("ping", thrower);
    agent.addListener("ping", first);
    agent.addListener("ping", last);
    agent.emit("ping", 1, 2);
    agent.removeListener("ping", first);
    agent.removeListener("ping", thrower);
    agent.emit("ping", 3);
    agent.emit("nobody listens");
    calls
  )js"),
            R"(["first 1 2","thrower","last 1","last 3"])");
  page.sync();
  ASSERT_EQ(page.messages().size(), 1u);
  // The thrower's error is the only message posted, and it names the event and the error.
  EXPECT_EQ(page.messages()[0],
            R"({"type":"tavlin.webview.consoleMessageLogged","level":"ERROR",)"
            R"("message":"An error occurred while invoking the 'ping' event handler., Error: boom"})");
}

TEST(AgentStart, MethodsWorkWithoutTheirObject) {
  AgentPage page;
  page.loadPage("basic.html");
  // Methods taken off their objects still act on them. setFocusedInputFieldEventsEnabled is an own
  // property of the agent, while constructor and _window are not.
  EXPECT_EQ(page.run(R"js(
    var agent = _tavlinInternal.browserAgent, got = [];
    var addListener = agent.addListener, emit = agent.emit;
    addListener("unbound", function (v) { got.push(v); });
    emit("unbound", "works");
    var move = _tavlinInternal.pointerInputManager.movePointer;
    move(1, 1);
    [got[0], agent.hasOwnProperty("setFocusedInputFieldEventsEnabled"), agent.hasOwnProperty("constructor"),
     agent.hasOwnProperty("_window")]
  )js"),
            R"(["works",true,false,false])");
  // Walking up from the most derived prototype, an override is the method that ends up bound.
  EXPECT_EQ(page.run(R"js(
    var flatten = _tavlinSystem.require("utils/flattenPrototypes").default;
    function Base() {}
    Base.prototype.name = function () { return "base of " + this.id; };
    Base.prototype.baseOnly = function () { return "baseOnly of " + this.id; };
    function Derived() { this.id = "d"; flatten(this, Derived.prototype); }
    Derived.prototype = Object.create(Base.prototype);
    Derived.prototype.constructor = Derived;
    Derived.prototype.name = function () { return "derived of " + this.id; };
    var d = new Derived(), unboundName = d.name, unboundBaseOnly = d.baseOnly;
    [unboundName(), unboundBaseOnly(), d.hasOwnProperty("toString")]
  )js"),
            R"(["derived of d","baseOnly of d",false])");
}

}  // namespace
}  // namespace agenttest
