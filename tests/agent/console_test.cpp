// Console reporting: the joined pieces, the levels, and switching it on and off.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

// The page's own console methods record their calls, so the test sees that each still runs once.
constexpr const char* recordingConsole = R"js(
  window.consoleCalls = [];
  ["log", "info", "debug", "error", "warn"].forEach(function (method) {
    console[method] = function () {
      consoleCalls.push(method + "/" + arguments.length + (this === console ? "" : " unbound"));
    };
  });
  window.originalLog = console.log;
)js";

// The type the agent gives each console report; messagesOfType filters on it, so any other posts
// of the agent are not counted.
constexpr const char* consoleType = "tavlin.webview.consoleMessageLogged";

TEST(AgentConsole, ReportsEachCallWithItsLevelAndJoinedPieces) {
  // Reporting is on from the start here, through the options object; the second test starts with
  // it off.
  AgentPage page(preparedBy(recordingConsole, "{ enableConsoleMessageEvents: true }"));
  page.loadPage("basic.html");
  page.sync();
  // Messages from loading the page are dropped so that only the console call below counts.
  page.clearMessages();
  // Traced: the four pieces are joined with ", ". The string stays as written, the object becomes
  // JSON, null stays null and undefined becomes empty, which is why the message ends in ", ".
  page.run("console.log('text', { a: 1, b: 'x' }, null, undefined)");
  page.sync();
  ASSERT_EQ(page.messages().size(), 1u);
  EXPECT_EQ(page.messages()[0],
            R"({"type":"tavlin.webview.consoleMessageLogged","level":"LOG","message":"text, {\"a\":1,\"b\":\"x\"}, null, "})");

  // info is reported at LOG level and warn at WARNING. An Error turns into its string form "Error:
  // boom". A call with no arguments still reports, with an empty message.
  const struct {
    const char* call;
    const char* level;
    const char* message;
  } cases[] = {
      {"console.info(1, true, [1, 'two'])", "LOG", R"(1, true, [1,"two"])"},
      {"console.debug('only')", "DEBUG", "only"},
      {"console.error(new Error('boom'), 'after')", "ERROR", "Error: boom, after"},
      {"console.warn({ nested: { list: [null] } }, undefined, 'end')", "WARNING", R"({"nested":{"list":[null]}}, , end)"},
      {"console.log()", "LOG", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    page.clearMessages();
    page.run(c.call);
    page.sync();
    const auto reported = page.messagesOfType(consoleType);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]["level"], c.level);
    EXPECT_EQ(reported[0]["message"], c.message);
  }

  // An argument that cannot become JSON: no report, but the console call still happens.
  page.clearMessages();
  // The object refers to itself, so it cannot be turned into JSON.
  page.run("var cyclic = {}; cyclic.self = cyclic; console.log('cyclic', cyclic); true");
  page.sync();
  // The page has posted nothing at all, not merely no console report.
  EXPECT_TRUE(page.messages().empty());
  // Seven entries: the first call, the five cases and the cyclic one, each with its argument
  // count. None says "unbound", so each recorded method was called with console as this.
  EXPECT_EQ(page.run("consoleCalls"),
            R"(["log/4","info/3","debug/1","error/2","warn/3","log/0","log/2"])");
}

TEST(AgentConsole, SwitchingOffStopsReportingAndSwitchingOnPatchesOnce) {
  // No options are given, so console reporting starts switched off.
  AgentPage page(preparedBy(recordingConsole));
  page.loadPage("basic.html");
  page.sync();
  page.clearMessages();
  page.run("console.log('before')");
  // The page's console.log is still its own function, so the agent has not replaced it yet.
  EXPECT_EQ(page.run("console.log === originalLog"), "true") << "not patched while reporting is off";

  // Reporting is switched on, off and on again. The 'off' warning between the switches must not be
  // reported.
  page.run("_tavlinInternal.browserAgent.setConsoleMessageEventsEnabled(true)");
  page.run("console.warn('on')");
  page.run("_tavlinInternal.browserAgent.setConsoleMessageEventsEnabled(false)");
  page.run("console.warn('off')");
  page.run("_tavlinInternal.browserAgent.setConsoleMessageEventsEnabled(true)");
  page.run("console.warn('on again')");
  page.sync();
  const auto reported = page.messagesOfType(consoleType);
  // Two reports: 'on' and 'on again'.
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0]["message"], "on");
  EXPECT_EQ(reported[1]["message"], "on again");
  EXPECT_EQ(reported[1]["level"], "WARNING");
  // If the second switch-on had wrapped the already wrapped method, the last warn would be
  // recorded twice.
  EXPECT_EQ(page.run("consoleCalls"), R"(["log/1","warn/1","warn/1","warn/1"])")
      << "the earlier method runs once per call, bound to the console";
}

}  // namespace
}  // namespace agenttest
