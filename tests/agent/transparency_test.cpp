// Page transparency: the meta rule, the warning and its details text, and the default background.
#include "agent/agent_page.h"

#include <gtest/gtest.h>

#include <optional>

namespace agenttest {
namespace {

// One generated page and what it must post. transparent is the expected value of the
// pageTransparencyDetermined message.
struct TransparencyCase {
  const char* name;
  // Markup placed inside <head>, such as the transparent meta.
  const char* head;
  const char* rootStyle;
  const char* bodyStyle;
  // Markup placed in <body> before the fixed <p>content</p>.
  const char* bodyContent;
  bool transparent;
  // Element and property the warning names; none when no warning is expected.
  std::optional<std::pair<std::string, std::string>> warning;
};

// Empty fields give empty style attributes. For example, bodyStyle "background-color: red" yields
// <body style="background-color: red">.
std::string pageWith(const TransparencyCase& c) {
  return std::string("<!DOCTYPE html><html style=\"") + c.rootStyle + "\"><head><title>t</title>" + c.head +
         "</head><body style=\"" + c.bodyStyle + "\">" + c.bodyContent + "<p>content</p></body></html>";
}

// Loads each case's page in turn and checks its messages. Every page must post exactly one
// transparency message, and either no warning or exactly one.
void checkCases(AgentPage& page, const std::vector<TransparencyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page.clearMessages();
    page.loadHtml(pageWith(c));
    page.sync();
    const auto transparency = page.messagesOfType("tavlin.webview.pageTransparencyDetermined");
    ASSERT_EQ(transparency.size(), 1u);
    EXPECT_EQ(transparency[0]["value"], c.transparent);
    const auto warnings = page.messagesOfType("tavlin.webview.transparencyBlockedWarning");
    if (!c.warning) {
      EXPECT_EQ(warnings.size(), 0u);
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    const auto& [element, property] = *c.warning;
    // The expected text is built from the computed style, so it matches whatever the engine
    // reports, for example the body's background shorthand.
    const auto computed = page.value("getComputedStyle(document." + std::string(element == "html" ? "documentElement" : "body") +
                                     ")." + property);
    ASSERT_TRUE(computed.is_string());
    EXPECT_EQ(warnings[0]["value"], "The page's <" + element + "> element " + property + " is set to \"" +
                                        computed.get<std::string>() + "\".");
    // The warning follows the transparency message.
    std::size_t transparencyAt = 0, warningAt = 0;
    for (std::size_t i = 0; i < page.messages().size(); ++i) {
      if (page.messages()[i].find("pageTransparencyDetermined") != std::string::npos) transparencyAt = i;
      if (page.messages()[i].find("transparencyBlockedWarning") != std::string::npos) warningAt = i;
    }
    EXPECT_EQ(warningAt, transparencyAt + 1);
  }
}

constexpr const char* transparentMeta = R"(<meta name="transparent" content="true">)";

TEST(AgentTransparency, MetaRuleAndWarningWithTheDefaultBackgroundEnabled) {
  AgentPage page;
  // Name and content are matched as written, so capitals fail, and only the first transparent meta
  // counts. Metas with other names before it, or a meta in body, do not decide it. A warning needs
  // a transparent page with a background. A body image is named ahead of the body and root
  // colours, and explicitly transparent backgrounds give none.
  checkCases(page, {
      {"no meta, no background", "", "", "", "", false, std::nullopt},
      {"transparent page", transparentMeta, "", "", "", true, std::nullopt},
      {"name in capitals", R"(<meta name="Transparent" content="true">)", "", "", "", false, std::nullopt},
      {"content in capitals", R"(<meta name="transparent" content="TRUE">)", "", "", "", false, std::nullopt},
      {"first matching meta decides",
       R"(<meta name="transparent" content="false"><meta name="transparent" content="true">)", "", "", "", false,
       std::nullopt},
      {"other meta before it", R"(<meta name="viewport" content="true"><meta name="transparent" content="true">)", "", "", "",
       true, std::nullopt},
      {"meta outside the head", "", "", "", R"(<meta name="transparent" content="true">)", false, std::nullopt},
      {"opaque page with a background", "", "", "background-color: red", "", false, std::nullopt},
      {"transparent page, body colour", transparentMeta, "", "background-color: red", "", true,
       std::pair<std::string, std::string>{"body", "background"}},
      {"transparent page, body image wins", transparentMeta, "background-color: blue",
       "background-color: red; background-image: linear-gradient(red, blue)", "", true,
       std::pair<std::string, std::string>{"body", "backgroundImage"}},
      {"transparent page, root image", transparentMeta, "background-image: linear-gradient(red, blue)", "", "", true,
       std::pair<std::string, std::string>{"html", "backgroundImage"}},
      {"transparent page, explicitly transparent backgrounds", transparentMeta, "background-color: transparent",
       "background: transparent", "", true, std::nullopt},
  });
}

TEST(AgentTransparency, WarningWithTheDefaultBackgroundDisabled) {
  // With the default background off, any page background warns, even though the page is not
  // transparent.
  AgentPage page(startedWith("{ defaultBackgroundEnabled: false }"));
  checkCases(page, {
      {"no background", "", "", "", "", false, std::nullopt},
      {"body colour", "", "", "background-color: rgb(1, 2, 3)", "", false,
       std::pair<std::string, std::string>{"body", "background"}},
      {"root colour", "", "background-color: green", "", "", false,
       std::pair<std::string, std::string>{"html", "background"}},
  });
}

TEST(AgentTransparency, SetDefaultBackgroundEnabledFalseRunsTheWarningTest) {
  AgentPage page;
  page.loadHtml("<!DOCTYPE html><html><body style=\"background-color: red\">x</body></html>");
  page.sync();
  ASSERT_EQ(page.messagesOfType("tavlin.webview.transparencyBlockedWarning").size(), 0u);
  // Turning the default background on posts no warning.
  page.run("_tavlinInternal.browserAgent.setDefaultBackgroundEnabled(true)");
  page.sync();
  EXPECT_EQ(page.messagesOfType("tavlin.webview.transparencyBlockedWarning").size(), 0u);
  // Turning it off runs the check, which warns about the red body.
  page.run("_tavlinInternal.browserAgent.setDefaultBackgroundEnabled(false)");
  page.sync();
  const auto warnings = page.messagesOfType("tavlin.webview.transparencyBlockedWarning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["value"].get<std::string>().rfind("The page's <body> element background is set to \"rgb(255, 0, 0)", 0),
            0u);
  // The count stays at 1 because the earlier warning is still in the log and the body, now without
  // a background, adds none.
  page.run("document.body.style.background = 'none'; _tavlinInternal.browserAgent.setDefaultBackgroundEnabled(false)");
  page.sync();
  EXPECT_EQ(page.messagesOfType("tavlin.webview.transparencyBlockedWarning").size(), 1u);
}

TEST(AgentTransparency, DefaultBackgroundOnlyWhereThePageHasNone) {
  AgentPage page;
  page.loadPage("basic.html");
  // The inserted element is a fixed, full-view, white child of body with a negative z-index.
  EXPECT_EQ(page.run(R"js(
    _tavlinInternal.insertDefaultBackground();
    var inserted = document.body.querySelectorAll("tavlin-page-background");
    var s = inserted[0].style;
    [inserted.length, inserted[0].parentNode === document.body, s.position, s.top, s.right, s.bottom, s.left,
     s.backgroundColor, s.zIndex]
  )js"),
            R"([1,true,"fixed","0px","0px","0px","0px","white","-2147483647"])");
  // The page still has no background of its own: the inserted element is not the body's.
  EXPECT_EQ(page.run("_tavlinInternal.insertDefaultBackground(); "
                     "document.querySelectorAll('tavlin-page-background').length"),
            "2");
  // An image on the body counts as a background of its own, so nothing is inserted.
  page.loadHtml("<!DOCTYPE html><html><body style=\"background: url(data:image/png;base64,AA==)\">x</body></html>");
  EXPECT_EQ(page.run("_tavlinInternal.insertDefaultBackground(); "
                     "document.querySelectorAll('tavlin-page-background').length"),
            "0");
  // A background on the root also stops the insertion.
  page.loadHtml("<!DOCTYPE html><html style=\"background: #eee\"><body>x</body></html>");
  EXPECT_EQ(page.run("_tavlinInternal.insertDefaultBackground(); "
                     "document.querySelectorAll('tavlin-page-background').length"),
            "0");
}

}  // namespace
}  // namespace agenttest
