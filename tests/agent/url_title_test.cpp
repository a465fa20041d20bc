// Title and URL reporting from the top window.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

namespace agenttest {
namespace {

constexpr const char* titleType = "tavlin.webview.titleChanged";
constexpr const char* urlType = "tavlin.webview.urlChanged";

// Picks each message's value. nlohmann's conversion to std::string throws when a value is not a
// string.
std::vector<std::string> valuesOf(const std::vector<nlohmann::json>& messages) {
  std::vector<std::string> values;
  for (const auto& message : messages) {
    values.push_back(message["value"]);
  }
  return values;
}

TEST(AgentUrlAndTitle, TitleIsPostedWhenItChanges) {
  AgentPage page;
  page.loadPage("basic.html");
  page.clearMessages();
  // The new title is posted without the test calling the poll itself.
  page.run("document.title = 'Second'");
  EXPECT_EQ(page.nextMessageOfType(titleType)["value"], "Second");
  // One poll tick by hand, twice: the title is posted once, whoever gets there first.
  page.run("document.title = 'Third'; var poll = _tavlinInternal.urlAndTitleChangeManager._postTitleIfChanged;"
           "poll(); poll(); true");
  // An empty title is a change too and is posted once, despite the two polls.
  page.run("document.title = ''; poll(); poll(); true");
  page.sync();
  EXPECT_EQ(valuesOf(page.messagesOfType(titleType)), (std::vector<std::string>{"Second", "Third", ""}));
  // No URL or duplicate title messages: exactly the three titles.
  EXPECT_EQ(page.messages().size(), 3u);
}

TEST(AgentUrlAndTitle, HistoryChangesHashChangesAndSitesOwnEventPostTheUrlEveryTime) {
  AgentPage page;
  page.loadPage("basic.html");
  page.clearMessages();
  // Both pushState calls still return undefined. The second push to the same /next is posted
  // again, as is the replace.
  EXPECT_EQ(page.run(R"js(
    var results = [history.pushState({ n: 1 }, "", "/next"), history.pushState({ n: 2 }, "", "/next")];
    history.replaceState({ n: 3 }, "", "/replaced?q=1");
    [results[0] === undefined, results[1] === undefined, location.pathname + location.search]
  )js"),
            R"([true,true,"/replaced?q=1"])");
  // The site's own navigation event posts the URL again even though it is unchanged.
  page.run("window.dispatchEvent(new Event('yt-navigate-finish'))");
  page.run("location.hash = 'part'");
  // Each call takes one of the five URL messages expected: two pushes, the replace, the site event
  // and the hash change.
  page.nextMessageOfType(urlType);
  page.nextMessageOfType(urlType);
  page.nextMessageOfType(urlType);
  page.nextMessageOfType(urlType);
  page.nextMessageOfType(urlType);
  page.sync();
  EXPECT_EQ(valuesOf(page.messagesOfType(urlType)),
            (std::vector<std::string>{"http://agent.test/next", "http://agent.test/next", "http://agent.test/replaced?q=1",
                                      "http://agent.test/replaced?q=1", "http://agent.test/replaced?q=1#part"}));
  EXPECT_EQ(page.messages()[0], R"({"type":"tavlin.webview.urlChanged","value":"http://agent.test/next"})");

  page.clearMessages();
  page.run("history.pushState(null, '', '/viewer.html?x=doc.pdf?file=a')");
  page.run("history.pushState(null, '', '/doc.pdf?file=b')");
  page.sync();
  // Both addresses carry .pdf?file=. A plain .pdf address is reported in the test below.
  EXPECT_TRUE(page.messagesOfType(urlType).empty()) << "PDF viewer addresses are not reported";
}

TEST(AgentUrlAndTitle, HistoryFunctionsCallTheEarlierOnesAndReturnTheirResult) {
  // The page's own history functions are set before the agent starts, so the agent's versions wrap
  // these.
  AgentPage page(preparedBy(R"js(
    window.historyCalls = [];
    history.pushState = function (state, title, url) { historyCalls.push("push " + state + " " + url); return "pushed"; };
    history.replaceState = function (state, title, url) { historyCalls.push("replace " + state + " " + url); return 7; };
  )js"));
  page.loadPage("basic.html");
  page.clearMessages();
  // The wrapped functions are called with the same arguments, and their return values pass through
  // unchanged.
  EXPECT_EQ(page.run("[history.pushState('s', '', '/a'), history.replaceState('t', '', '/b'), historyCalls]"),
            R"(["pushed",7,["push s /a","replace t /b"]])");
  page.sync();
  // The earlier functions here change nothing, so the URL posted is the page's own.
  EXPECT_EQ(valuesOf(page.messagesOfType(urlType)),
            (std::vector<std::string>{"http://agent.test/basic.html", "http://agent.test/basic.html"}));
}

TEST(AgentUrlAndTitle, OwnAndBlankPagesAreNotReported) {
  AgentPage page;
  // about:blank and a viewer address are skipped. "about:" inside a path and a plain .pdf file are
  // reported.
  const struct {
    const char* base;
    bool reported;
  } cases[] = {
      {"about:blank", false},
      {"http://agent.test/web/viewer.html?pdf=1.pdf?file=doc", false},
      {"http://agent.test/about:page.html", true},
      {"http://agent.test/report.pdf", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    page.clearMessages();
    page.loadHtml("<!DOCTYPE html><title>t</title><p>x</p>", c.base);
    // A replaceState without a URL still posts, so a reported page gives its address twice: once
    // on load and once here.
    page.run("history.replaceState(null, '')");
    page.sync();
    const auto urls = page.messagesOfType(urlType);
    if (c.reported) {
      EXPECT_EQ(valuesOf(urls), (std::vector<std::string>{c.base, c.base}));
    } else {
      EXPECT_TRUE(urls.empty());
    }
    EXPECT_FALSE(page.messagesOfType(titleType).empty()) << "the title is reported on every page";
  }
}

TEST(AgentUrlAndTitle, UrlThatCannotBeReadIsReportedOnTheConsole) {
  AgentPage page(startedWith("{ enableConsoleMessageEvents: true }"));
  page.loadPage("basic.html");
  page.clearMessages();
  // Reading document.URL now throws, so the URL change that pushState causes cannot be read.
  page.run("Object.defineProperty(document, 'URL', { get: function () { throw new Error('unreadable'); } });"
           "history.pushState(null, '', '/next'); true");
  page.sync();
  // Only the console error is posted, and no urlChanged message.
  ASSERT_EQ(page.messages().size(), 1u);
  EXPECT_EQ(page.messages()[0],
            R"({"type":"tavlin.webview.consoleMessageLogged","level":"ERROR",)"
            R"("message":"An error occurred while handling the URL change., Error: unreadable"})");
}

}  // namespace
}  // namespace agenttest
