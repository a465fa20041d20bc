#include "core/UwpWebView.h"
#include "plugin/plugin_fixture.h"

using namespace websurface;
using namespace websurface::testing;
using platform::testing::ScriptedWebView;

namespace {

const char* const kHeadsUp =
    "Just a heads-up: a script executed with ExecuteJavaScript() threw an error, which caused UWP's WebView to "
    "trigger a COMException (HRresult 0x80020101). When running in Visual Studio, this causes the debugger to pause "
    "execution, but you can safely resume execution by pressing the play button in the Visual Studio debugger.";
const char* const kErrorAnswer =
    ",Error: An unexpected error occurred while executing the script with ExecuteJavaScript(). This can happen if "
    "ExecuteJavaScript() is called when the page isn't loaded yet. Please use IWebView.LoadProgressChanged to detect "
    "when the page has finished loading. For more info, please check the Unity player logs.";

class ScriptTest : public NativeViewTest {
protected:
    ScriptTest() : NativeViewTest("js") {}
};

}  // namespace

TEST_F(ScriptTest, ResultIdChoosesTheFunctionAndTheAnswer) {
    WebView_executeJavaScript(view, "6*7", "r1");
    WebView_executeJavaScript(view, "void 0", "r,2");
    WebView_executeJavaScript(view, "6*7", "");
    WebView_executeJavaScript(view, "6*7", nullptr);
    WebView_executeJavaScript(view, "'nul[\\0]end'", "r3");
    drain();
    auto pending = control->pendingScripts();
    ASSERT_EQ(pending.size(), 5u);
    EXPECT_EQ(pending[0].functionName, "_evalToString");
    EXPECT_EQ(pending[0].arguments, std::vector<std::string>{"6*7"});
    EXPECT_EQ(pending[2].functionName, "eval");
    EXPECT_EQ(pending[3].functionName, "eval") << "a null id is an empty one";
    control->answerScript("42");
    control->answerScript("undefined");
    control->answerScript("42");
    control->answerScript("42");
    control->answerScript(std::string_view("nul[\0]end", 9));
    drain();
    EXPECT_EQ(log.messages(), (std::vector<Message>{
                                  {"js", "HandleJavaScriptResult", "r1,42"},
                                  {"js", "HandleJavaScriptResult", "r,2,undefined"},
                                  {"js", "HandleJavaScriptResult", "r3,nul[\xEF\xBF\xBD]end"},
                              }));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScriptTest, FailuresAreLoggedAtTheirLevelAndAnswered) {
    struct Case {
        const char* id;
        HRESULT code;
        const char* message;
        char level;
        std::string line;
        bool answered;
    } cases[] = {
        {"", SCRIPT_E_REPORTED, "", 'i', kHeadsUp, false},
        {"r1", SCRIPT_E_REPORTED, "", 'i', kHeadsUp, true},
        {"r2", E_FAIL, "no page",
         'e', "An unexpected exception occurred while executing InvokeScriptAsync. HResult: -2147467259, message: no page",
         true},
        {"", hr(0x80020006), "Unknown name.", 'e',
         "An unexpected exception occurred while executing InvokeScriptAsync. HResult: -2147352570, message: Unknown name.",
         false},
    };
    for (auto& c : cases) {
        log.clear();
        WebView_executeJavaScript(view, "boom()", c.id);
        drain();
        control->failScript(c.code, c.message);
        drain();
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(withoutTime(lines[0].text), c.line);
        auto messages = log.messages();
        if (c.answered) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].payload, std::string(c.id) + kErrorAnswer);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

TEST_F(ScriptTest, CancelledScriptReportsNothing) {
    WebView_executeJavaScript(view, "x", "r1");
    drain();
    control->cancelScript();
    drain();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ScriptTest, ScriptsStartInCallOrderAndKeepTheirText) {
    std::string weird = "'\"\\\n\xC3\xA9";
    WebView_executeJavaScript(view, "first", "a");
    WebView_executeJavaScript(view, weird.c_str(), "b");
    WebView_executeJavaScript(view, std::string("cut\0here", 8).c_str(), "c");
    drain();
    auto pending = control->pendingScripts();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].arguments[0], "first");
    EXPECT_EQ(pending[1].arguments[0], weird);
    EXPECT_EQ(pending[2].arguments[0], "cut");
    // Answered out of order: each answer carries its own id.
    control->answerScript("2", 1);
    control->answerScript("1", 0);
    control->answerScript("3", 0);
    drain();
    EXPECT_EQ(log.messages(), (std::vector<Message>{
                                  {"js", "HandleJavaScriptResult", "b,2"},
                                  {"js", "HandleJavaScriptResult", "a,1"},
                                  {"js", "HandleJavaScriptResult", "c,3"},
                              }));
}

TEST_F(ScriptTest, ResultArrivingAfterDestroyIsDropped) {
    WebView_executeJavaScript(view, "slow()", "r1");
    drain();
    WebView_destroy(view);
    ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    control->answerScript("late");
    drain();
    EXPECT_TRUE(log.messages().empty());
    view = WebView_newInNative2DMode("other", 0, 0, 1, 1);  // for TearDown
}

TEST_F(ScriptTest, ScriptBeforeTheControlExistsIsNotRun) {
    // The set-up failed: later steps find no control and touch nothing.
    platform::testing::failCall("WebView.WebView", E_FAIL);
    void* broken = WebView_newInNative2DMode("broken", 0, 0, 1, 1);
    WebView_executeJavaScript(broken, "1", "r");
    WebView_loadUrl(broken, "https://example.test/");
    WebView_canGoBack(broken);
    drain();
    EXPECT_TRUE(log.messages().empty());
    WebView_destroy(broken);
    drain();
}
