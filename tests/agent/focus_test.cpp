// Focused-field polling: what kind of field has the focus, and a second tap on it.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

// The value of each report is the kind of field that now has the focus: TEXT, NONE or IFRAME in
// these tests.
constexpr const char* focusType = "tavlin.webview.focusedInputFieldChanged";
// The options object that starts the focus polling.
constexpr const char* withPolling = "{ enableFocusedInputFieldEvents: true }";
// One tick of the agent's poll, run right after the focus change so no timer tick comes between.
constexpr const char* poll = ";_tavlinInternal.browserAgent._pollFocusedInputField();";

// Keeps each report's value in the order the reports arrived, so a whole sequence can be compared
// at once.
std::vector<std::string> valuesOf(const std::vector<nlohmann::json>& messages) {
  std::vector<std::string> values;
  for (const auto& message : messages) {
    values.push_back(message["value"]);
  }
  return values;
}

// A report comes only when the focused field changes. Focusing the same email field again adds
// nothing. Email to number is a different field, so TEXT is reported again. The checkbox and the
// button both give NONE, so moving from one to the other adds nothing. An element in a shadow root
// counts as TEXT, and an iframe as IFRAME.
TEST(AgentFocusPolling, ReportsTheKindOfFieldWhenTheFocusedFieldChanges) {
  AgentPage page(startedWith(withPolling));
  page.loadPage("focus.html");
  const struct {
    const char* focus;
    const char* reported;  // nullptr: nothing new
  } steps[] = {
      {"document.activeElement.blur()", nullptr},  // no field yet: the first poll posts nothing
      {"document.getElementById('email').focus()", "TEXT"},
      {"document.getElementById('email').focus()", nullptr},
      {"document.getElementById('number').focus()", "TEXT"},
      {"document.getElementById('check').focus()", "NONE"},
      {"document.getElementById('button').focus()", nullptr},
      {"document.getElementById('area').focus()", "TEXT"},
      {"document.getElementById('editable').focus()", "TEXT"},
      {"document.getElementById('host').shadowRoot.getElementById('shadowed').focus()", "TEXT"},
      {"document.getElementById('frame').focus()", "IFRAME"},
      {"document.getElementById('text').focus()", "TEXT"},
      {"document.activeElement.blur()", "NONE"},
  };
  // Load-time messages are dropped, so the expected list starts empty.
  page.sync();
  page.clearMessages();
  std::vector<std::string> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.focus);
    // The focus change and the poll run in one script, so no timer tick can poll between them.
    page.run(std::string(step.focus) + poll);
    page.sync();
    if (step.reported) {
      expected.push_back(step.reported);
    }
    // The whole list is compared at each step, so an extra or a missing report shows at the step
    // that caused it.
    EXPECT_EQ(valuesOf(page.messagesOfType(focusType)), expected);
  }
  // The first report carries only the type and the value.
  EXPECT_EQ(page.messages().front(), R"({"type":"tavlin.webview.focusedInputFieldChanged","value":"TEXT"})");
}

// Each click on the field that has the focus reports it again: one TEXT from the poll and two from
// the clicks. Clicking 'text' after the focus has moved to 'area' adds nothing, and the click on
// 'area' adds the fifth.
TEST(AgentFocusPolling, ClickOnTheFocusedFieldReportsItAgain) {
  AgentPage page(startedWith(withPolling));
  page.loadPage("focus.html");
  page.sync();
  page.clearMessages();
  const auto click = [&](const char* id) { page.run(std::string("document.getElementById('") + id + "').click()"); };
  page.run(std::string("document.getElementById('text').focus()") + poll);
  click("text");
  click("text");
  page.sync();
  EXPECT_EQ(valuesOf(page.messagesOfType(focusType)), (std::vector<std::string>{"TEXT", "TEXT", "TEXT"}));
  page.run(std::string("document.getElementById('area').focus()") + poll);
  click("text");  // no longer the focused field
  click("area");
  page.sync();
  EXPECT_EQ(valuesOf(page.messagesOfType(focusType)), (std::vector<std::string>{"TEXT", "TEXT", "TEXT", "TEXT", "TEXT"}));
}

// No options are given, so no poll runs and the interval token stays 0 until events are enabled.
TEST(AgentFocusPolling, StartsOnlyWhenEnabledAndOnlyOnce) {
  AgentPage page;
  page.loadPage("focus.html");
  page.run("document.getElementById('text').focus()");
  EXPECT_EQ(page.run("_tavlinInternal.browserAgent._focusedInputFieldIntervalToken"), "0");
  page.run("_tavlinInternal.browserAgent.setFocusedInputFieldEventsEnabled(false)");
  EXPECT_EQ(page.run("_tavlinInternal.browserAgent._focusedInputFieldIntervalToken"), "0");
  page.run("_tavlinInternal.browserAgent.setFocusedInputFieldEventsEnabled(true)");
  // A non-zero token means a timer was started.
  const auto token = page.run("_tavlinInternal.browserAgent._focusedInputFieldIntervalToken");
  EXPECT_NE(token, "0");
  // The timer itself finds the field.
  EXPECT_EQ(page.nextMessageOfType(focusType)["value"], "TEXT");
  // Enabling a second time keeps the first token, so no second timer is started. Disabling does
  // not clear the token either.
  page.run("_tavlinInternal.browserAgent.setFocusedInputFieldEventsEnabled(true)");
  page.run("_tavlinInternal.browserAgent.setFocusedInputFieldEventsEnabled(false)");
  EXPECT_EQ(page.run("_tavlinInternal.browserAgent._focusedInputFieldIntervalToken"), token);
  page.run("document.activeElement.blur()");
  // The timer is still running, so it reports the blur.
  EXPECT_EQ(page.nextMessageOfType(focusType)["value"], "NONE") << "turning it off does not stop the polling";
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

// setFocused(false) blurs the active element and remembers it, leaving BODY focused.
// setFocused(true) gives the focus back to 'area', even though the page moved it to 'text' and
// blurred it in between. After that nothing is remembered, so a later setFocused(true) leaves
// 'email' focused.
TEST(AgentFocusManager, BlurRemembersTheElementAndFocusGivesItBack) {
  AgentPage page;
  page.loadPage("focus.html");
  EXPECT_EQ(page.run(R"js(
    var focus = _tavlinInternal.focusManager, seen = [];
    document.getElementById("area").focus();
    focus.setFocused(false);
    seen.push(document.activeElement.nodeName);
    document.getElementById("text").focus();  // moved by the page meanwhile
    document.activeElement.blur();
    focus.setFocused(true);
    seen.push(document.activeElement.id);
    // Nothing remembered any more: the element that has the focus keeps it.
    document.getElementById("email").focus();
    focus.setFocused(true);
    seen.push(document.activeElement.id);
    seen
  )js"),
            R"(["BODY","area","email"])");
}

}  // namespace
}  // namespace agenttest
