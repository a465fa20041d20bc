// The embedded bundle: the rules the plug-in's escaping relies on, its layout, and its module
// registry at work in a page.
#include "agent/agent_page.h"

#include "agent/BrowserAgentScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace agenttest {
namespace {

// A copy of the embedded bundle as a std::string, shared by every test in this file.
const std::string bundle = websurface::browserAgentScript;

// Checks that the length constant matches the text, that there are no raw line breaks and no
// non-ASCII bytes, and that every backslash starts \n, \r or \b. These are the conditions
// escapedAgentScript needs to produce a valid single-quoted string.
TEST(AgentBundle, KeepsTheThreeRulesOfTheEscaping) {
  ASSERT_EQ(std::strlen(websurface::browserAgentScript), websurface::browserAgentScriptLength);
  ASSERT_GT(bundle.size(), 1000u);
  for (std::size_t i = 0; i < bundle.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bundle[i]);
    ASSERT_NE(c, '\n') << "line feed at " << i;
    ASSERT_NE(c, '\r') << "carriage return at " << i;
    ASSERT_LT(c, 0x80) << "non-ASCII byte at " << i;
    if (c == '\\') {
      // A backslash as the very last byte fails here, because it begins no sequence.
      ASSERT_LT(i + 1, bundle.size());
      // The index skips the escaped letter, so the n in a \n sequence is not checked again as a
      // separate character.
      const char next = bundle[++i];
      ASSERT_TRUE(next == 'n' || next == 'r' || next == 'b') << "backslash before '" << next << "' at " << i - 1;
    }
  }
}

TEST(AgentBundle, RegistersEveryModuleInOrderWithItsDependencies) {
  // Each module id is listed with its dependency list exactly as the bundle writes it: quoted,
  // separated by commas, with no spaces, and in registration order.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"IBridge", ""},
      {"BaseBridge", ""},
      {"uwp/UwpBridge", "\"BaseBridge\""},
      {"utils/EventEmitter", ""},
      {"IFrameBridge", "\"BaseBridge\""},
      {"MessageType", ""},
      {"utils/flattenPrototypes", ""},
      {"FocusedInputFieldType", ""},
      {"isTextInputOrTextarea", ""},
      {"getActiveElement", ""},
      {"focusedElementIsEditable", "\"isTextInputOrTextarea\",\"getActiveElement\""},
      {"checkIfPageBackgroundIsSet", ""},
      {"BrowserAgent",
       "\"utils/EventEmitter\",\"IFrameBridge\",\"MessageType\",\"utils/flattenPrototypes\","
       "\"FocusedInputFieldType\",\"focusedElementIsEditable\",\"getActiveElement\",\"checkIfPageBackgroundIsSet\""},
      {"initBrowserAgent", "\"BrowserAgent\""},
      {"optional/FocusManager", ""},
      {"optional/insertDefaultBackground", "\"checkIfPageBackgroundIsSet\""},
      {"IFramePostMessageDomain", ""},
      {"optional/KeyboardInputManager", "\"isTextInputOrTextarea\",\"IFramePostMessageDomain\",\"focusedElementIsEditable\""},
      {"optional/IPointAdjuster", ""},
      {"optional/PointerInputManager", "\"IFramePostMessageDomain\",\"utils/flattenPrototypes\""},
      {"optional/ScrollManager", "\"IFramePostMessageDomain\""},
      {"utils/arrayFrom", ""},
      {"optional/SelectElementManager", "\"utils/arrayFrom\""},
      {"optional/UrlAndTitleChangeManager", "\"MessageType\""},
      {"uwp/UwpPointAdjuster", ""},
      {"uwp/index",
       "\"uwp/UwpBridge\",\"initBrowserAgent\",\"optional/FocusManager\",\"optional/insertDefaultBackground\","
       "\"optional/KeyboardInputManager\",\"optional/PointerInputManager\",\"optional/ScrollManager\","
       "\"optional/SelectElementManager\",\"optional/UrlAndTitleChangeManager\",\"uwp/UwpPointAdjuster\""},
  };
  // Captures the id and the raw text between the brackets. For example,
  // _tavlinSystem.register("MessageType",[] yields the pair MessageType and an empty string.
  const std::regex registration(R"re(_tavlinSystem\.register\("([^"]+)",\[([^\]]*)\])re");
  std::vector<std::pair<std::string, std::string>> found;
  for (auto it = std::sregex_iterator(bundle.begin(), bundle.end(), registration); it != std::sregex_iterator(); ++it) {
    found.emplace_back((*it)[1], (*it)[2]);
  }
  EXPECT_EQ(found, expected);
  // Only the first occurrences are compared. The first System.register must sit seven characters
  // into the first _tavlinSystem.register, so no bare call appears before it.
  EXPECT_EQ(bundle.find("System.register"), bundle.find("_tavlinSystem.register") + std::strlen("_tavlin"))
      << "a register call that does not go to the agent's registry";
}

TEST(AgentBundle, PutsFallbackRegistryHelpersModulesAndEntryInThatOrder) {
  const auto fallback = bundle.find("Object.defineProperty(Object,\"assign\"");
  const auto registry = bundle.find("_tavlinSystem=");
  const auto helpers = bundle.find("__extends=");
  const auto modules = bundle.find("_tavlinSystem.register(");
  ASSERT_NE(fallback, std::string::npos);
  ASSERT_NE(registry, std::string::npos);
  ASSERT_NE(helpers, std::string::npos);
  ASSERT_NE(modules, std::string::npos);
  // Each check compares the first occurrence of one marker with the first occurrence of the next.
  EXPECT_LT(fallback, registry);
  EXPECT_LT(registry, helpers);
  EXPECT_LT(helpers, modules);
  const std::string entry = "_tavlinSystem.require(\"uwp/index\");";
  ASSERT_GE(bundle.size(), entry.size());
  // The bundle must end exactly with requiring the entry module, with nothing after it.
  EXPECT_EQ(bundle.substr(bundle.size() - entry.size()), entry);
}

// Read back as a single-quoted script string, the escaped bundle is the bundle again, with each
// \b turned into the raw backspace it stands for.
TEST(AgentBundle, SurvivesTheEscapingForASingleQuotedString) {
  // No agent is injected, so no messages are posted; only the escaping is exercised.
  PageSetup bare;
  bare.injectAgent = false;
  AgentPage page(bare);
  page.loadPage("basic.html");
  // The whole escaped bundle is evaluated as one string literal. run returns that string as JSON,
  // and value parses it back.
  const auto readBack = page.value("'" + escapedAgentScript() + "'");
  ASSERT_TRUE(readBack.is_string());
  std::string expected = bundle;
  // Each two-character \b becomes one backspace, matching how the literal reads it. The \n and \r
  // sequences were doubled, so they come back unchanged.
  for (std::size_t at = 0; (at = expected.find("\\b", at)) != std::string::npos;) {
    expected.replace(at, 2, "\b");
  }
  EXPECT_EQ(readBack.get<std::string>(), expected);
}

TEST(AgentBundle, EvaluatingOnlyDefinesTheStartFunction) {
  AgentPage page(notStarted());
  page.loadPage("basic.html");
  // run returns JSON, so a typeof result comes back with its quotes.
  EXPECT_EQ(page.run("typeof window.__initTavlin"), "\"function\"");
  EXPECT_EQ(page.run("typeof _tavlinSystem.require"), "\"function\"");
  EXPECT_EQ(page.run("[typeof window.tavlin, typeof window._tavlinInternal]"), "[\"undefined\",\"undefined\"]");
  // Syncing first means any message the bundle posted on evaluation would already be counted.
  page.sync();
  EXPECT_TRUE(page.messages().empty());
}

// Each module exports its main value as "default"; the two interface modules export nothing.
TEST(AgentBundle, ModulesExportTheirMainValueAsDefault) {
  AgentPage page(notStarted());
  page.loadPage("basic.html");
  const auto kinds = page.value(R"js(
    ["IBridge", "BaseBridge", "uwp/UwpBridge", "utils/EventEmitter", "IFrameBridge", "MessageType",
     "utils/flattenPrototypes", "FocusedInputFieldType", "isTextInputOrTextarea", "getActiveElement",
     "focusedElementIsEditable", "checkIfPageBackgroundIsSet", "BrowserAgent", "initBrowserAgent",
     "optional/FocusManager", "optional/insertDefaultBackground", "IFramePostMessageDomain",
     "optional/KeyboardInputManager", "optional/IPointAdjuster", "optional/PointerInputManager",
     "optional/ScrollManager", "utils/arrayFrom", "optional/SelectElementManager",
     "optional/UrlAndTitleChangeManager", "uwp/UwpPointAdjuster", "uwp/index"]
      .map(id => id + ":" + typeof _tavlinSystem.require(id).default).join(" ")
  )js");
  // Modules whose default is undefined export nothing under that name; all the others export a
  // function or an object.
  EXPECT_EQ(kinds,
            "IBridge:undefined BaseBridge:function uwp/UwpBridge:function utils/EventEmitter:function "
            "IFrameBridge:function MessageType:object utils/flattenPrototypes:function FocusedInputFieldType:object "
            "isTextInputOrTextarea:function getActiveElement:function focusedElementIsEditable:function "
            "checkIfPageBackgroundIsSet:function BrowserAgent:function initBrowserAgent:function "
            "optional/FocusManager:function optional/insertDefaultBackground:function IFramePostMessageDomain:object "
            "optional/KeyboardInputManager:function optional/IPointAdjuster:undefined "
            "optional/PointerInputManager:function optional/ScrollManager:function utils/arrayFrom:function "
            "optional/SelectElementManager:function optional/UrlAndTitleChangeManager:function "
            "uwp/UwpPointAdjuster:function uwp/index:undefined");
  // The value is stringified inside the page and then encoded as JSON again by run, so every quote
  // is escaped twice.
  EXPECT_EQ(page.run("JSON.stringify(_tavlinSystem.require('MessageType').default)"),
            "\"{\\\"FocusedInputFieldChanged\\\":\\\"tavlin.webview.focusedInputFieldChanged\\\","
            "\\\"PageTransparencyDetermined\\\":\\\"tavlin.webview.pageTransparencyDetermined\\\","
            "\\\"TitleChanged\\\":\\\"tavlin.webview.titleChanged\\\","
            "\\\"TransparencyBlockedWarning\\\":\\\"tavlin.webview.transparencyBlockedWarning\\\","
            "\\\"UrlChanged\\\":\\\"tavlin.webview.urlChanged\\\"}\"");
}

// Test modules that log what the registry does with them.
constexpr const char* registryLog = R"js(
  window.registryLog = [];
  window.defineLogged = function (id, dependencies) {
    _tavlinSystem.register(id, dependencies, function (exportValue, context) {
      registryLog.push("factory " + id + " as " + context.id);
      exportValue("name", id);
      var seen = [];
      return {
        setters: dependencies.map(function (dependency, index) {
          return function (exports) { seen[index] = exports; registryLog.push("set " + id + " <- " + exports.name); };
        }),
        execute: function () {
          registryLog.push("execute " + id);
          exportValue("seen", seen);
          exportValue("done", true);
        }
      };
    });
  };
  true;
)js";

// The expected log traces requiring t/a. The factories of a, b and c run in that order, depth
// first. Then c executes, b's setter receives c and b executes. Finally a's setters receive b and
// c, and a executes. c runs once, even though both a and b depend on it.
TEST(AgentRegistry, InstantiatesDependenciesDepthFirstInListedOrderAndOnce) {
  AgentPage page(notStarted());
  page.loadPage("basic.html");
  page.run(registryLog);
  page.run(R"js(
    defineLogged("t/a", ["t/b", "t/c"]);
    defineLogged("t/b", ["t/c"]);
    defineLogged("t/c", []);
    window.first = _tavlinSystem.require("t/a");
  )js");
  EXPECT_EQ(page.value("registryLog"), nlohmann::json::parse(R"([
    "factory t/a as t/a", "factory t/b as t/b", "factory t/c as t/c", "execute t/c",
    "set t/b <- t/c", "execute t/b", "set t/a <- t/b", "set t/a <- t/c", "execute t/a"])"))
      << "each dependency is required, then handed to its setter, before the module executes";
  // Each setter must receive the same exports object that a direct require returns.
  EXPECT_EQ(page.run("first.seen[0] === _tavlinSystem.require('t/b') && first.seen[1] === _tavlinSystem.require('t/c')"),
            "true");
  // The log still has nine entries, so the second require ran no factory, setter or execute.
  EXPECT_EQ(page.run("_tavlinSystem.require('t/a') === first && registryLog.length"), "9")
      << "a second require returns the same exports without running anything";
}

TEST(AgentRegistry, ResolvesExternalsFirstAndLaterDefinitionsReplaceEarlierOnes) {
  AgentPage page(notStarted());
  page.loadPage("basic.html");
  page.run(registryLog);
  // An external registered after a definition with the same id wins. Require returns it unchanged
  // and never runs the logged factory, so the log stays empty.
  EXPECT_EQ(page.run(R"js(
    defineLogged("t/x", []);
    var external = { name: "external" };
    _tavlinSystem.registerExternal("t/x", external);
    [_tavlinSystem.require("t/x") === external, registryLog.length]
  )js"),
            "[true,0]");
  // The second registration under t/y replaces the first, so v is 2.
  EXPECT_EQ(page.run(R"js(
    _tavlinSystem.register("t/y", [], function (e) { return { setters: [], execute: function () { e("v", 1); } }; });
    _tavlinSystem.register("t/y", [], function (e) { return { setters: [], execute: function () { e("v", 2); } }; });
    _tavlinSystem.require("t/y").v
  )js"),
            "2");
  // An external can be a dependency: its object is handed straight to the setter.
  EXPECT_EQ(page.run(R"js(
    _tavlinSystem.registerExternal("t/user", { name: "user" });
    defineLogged("t/usesExternal", ["t/user"]);
    _tavlinSystem.require("t/usesExternal").seen[0].name
  )js"),
            "\"user\"");
}

// t/p and t/q depend on each other. Requiring p runs p's factory, which exports early, and then
// moves on to q. Because p is already in progress, q's setter receives p's partly filled exports,
// and q executes before p.
TEST(AgentRegistry, ModuleInACycleSeesTheExportsFilledSoFar) {
  AgentPage page(notStarted());
  page.loadPage("basic.html");
  page.run(R"js(
    window.cycleLog = [];
    _tavlinSystem.register("t/p", ["t/q"], function (exportValue) {
      exportValue("early", "p-early");
      var q;
      return {
        setters: [function (exports) { q = exports; }],
        execute: function () { exportValue("late", "p-late"); cycleLog.push("p sees q.done=" + q.done); }
      };
    });
    _tavlinSystem.register("t/q", ["t/p"], function (exportValue) {
      var p;
      return {
        setters: [function (exports) { p = exports; window.pSeenByQ = exports; }],
        execute: function () { cycleLog.push("q sees " + p.early + "," + p.late); exportValue("done", true); }
      };
    });
    window.p = _tavlinSystem.require("t/p");
  )js");
  // q sees early but not yet late. p then sees q finished, because q executed first.
  EXPECT_EQ(page.value("cycleLog"), nlohmann::json::parse(R"(["q sees p-early,undefined", "p sees q.done=true"])"));
  // q held the same exports object that p later completed, so late is visible through it
  // afterwards.
  EXPECT_EQ(page.run("pSeenByQ === p && p.late"), "\"p-late\"");
}

TEST(AgentRegistry, UnknownIdThrowsCannotResolve) {
  AgentPage page(notStarted());
  page.loadPage("basic.html");
  page.run(R"js(
    window.errorOf = function (f) {
      try { f(); return "no error"; } catch (e) { return (e instanceof Error) + " " + e.message; }
    };
    _tavlinSystem.register("t/needsMissing", ["t/missing"], function () {
      return { setters: [function () {}], execute: function () {} };
    });
  )js");
  EXPECT_EQ(page.run("errorOf(() => _tavlinSystem.require('t/missing'))"), "\"true Cannot resolve 't/missing'\"");
  // A module that needs the missing id fails with the same message, naming the missing dependency
  // rather than the module that was required.
  EXPECT_EQ(page.run("errorOf(() => _tavlinSystem.require('t/needsMissing'))"), "\"true Cannot resolve 't/missing'\"");
}

TEST(AgentRegistry, ContextImportResolvesWithTheRequiredExports) {
  AgentPage page(notStarted());
  page.loadPage("basic.html");
  page.run(R"js(
    _tavlinSystem.registerExternal("t/lazy", { name: "lazy" });
    _tavlinSystem.register("t/importer", [], function (exportValue, context) {
      return { setters: [], execute: function () {
        context.import("t/lazy").then(function (m) { _tavlinBridge.postMessage("imported " + m.name + " from " + context.id); });
      } };
    });
    _tavlinSystem.require("t/importer");
  )js");
  // import settles asynchronously, so the main loop has to turn until the message is posted.
  ASSERT_TRUE(page.waitFor([&] { return !page.messages().empty(); }, "the import"));
  EXPECT_EQ(page.messages().front(), "imported lazy from t/importer");
}

TEST(AgentRegistry, EvaluatingAgainReusesTheRegistryWithFreshTables) {
  AgentPage page(notStarted());
  page.loadPage("basic.html");
  page.run("window.firstRegistry = _tavlinSystem; _tavlinSystem.registerExternal('t/old', {});");
  // Evaluates the bundle a second time in the same page.
  page.run(bundle);
  EXPECT_EQ(page.run("_tavlinSystem === firstRegistry"), "true");
  // The registry object is the same one, but its tables are fresh, so the external registered
  // earlier can no longer be resolved.
  EXPECT_EQ(page.run("try { _tavlinSystem.require('t/old'); 'still there' } catch (e) { e.message }"),
            "\"Cannot resolve 't/old'\"");
}

// Engines without Object.assign get the bundle's own, which the agent needs to start.
TEST(AgentBundle, ObjectAssignFallback) {
  // The preparation script deletes Object.assign before the bundle runs, and the agent is still
  // started.
  AgentPage page(preparedBy("delete Object.assign;"));
  page.loadPage("basic.html");
  // The started agent's internal object has eight own keys, the same as with the built-in
  // Object.assign.
  EXPECT_EQ(page.run("Object.keys(window._tavlinInternal).length"), "8");
  // The fallback is defined like the built-in: writable, configurable and not enumerable.
  EXPECT_EQ(page.run(R"js(
    var d = Object.getOwnPropertyDescriptor(Object, "assign");
    [d.writable, d.configurable, d.enumerable]
  )js"),
            "[true,true,false]");
  // null and undefined sources are skipped. Inherited and non-enumerable properties are not
  // copied, later sources overwrite earlier ones (own goes from 1 to 2), and the target itself is
  // returned.
  EXPECT_EQ(page.run(R"js(
    var source = Object.create({ inherited: 1 });
    source.own = 2;
    Object.defineProperty(source, "hidden", { value: 3, enumerable: false });
    var target = { kept: 0, own: 1 };
    var result = Object.assign(target, null, source, undefined, { last: 4 });
    [result === target, JSON.stringify(result)]
  )js"),
            "[true,\"{\\\"kept\\\":0,\\\"own\\\":2,\\\"last\\\":4}\"]");
  // A primitive target comes back wrapped as an object.
  EXPECT_EQ(page.run("typeof Object.assign(5, { a: 1 })"), "\"object\"");
  // A null or undefined target throws a TypeError with the same message in both cases.
  EXPECT_EQ(page.run(R"js(
    [null, undefined].map(function (t) {
      try { Object.assign(t, {}); return "no error"; } catch (e) { return e.constructor.name + ": " + e.message; }
    })
  )js"),
            "[\"TypeError: Cannot convert undefined or null to object\","
            "\"TypeError: Cannot convert undefined or null to object\"]");
}

}  // namespace
}  // namespace agenttest
