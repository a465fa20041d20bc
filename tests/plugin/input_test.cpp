#include <clocale>
#include <cstdio>
#include <cmath>

#include "base/Text.h"
#include "core/AgentScripts.h"
#include "core/UwpWebView.h"
#include "plugin/plugin_fixture.h"

using namespace websurface;
using namespace websurface::testing;
using platform::testing::runOnUi;
using platform::testing::ScriptedWebView;

namespace {

// A native view whose coordinates are scaled like a zoomed 3D view's.
class ZoomedView : public UwpWebView {
public:
    ZoomedView(float zoom, bool focuses) : UwpWebView("zoomed", 0, 0, 100, 100, true), zoom(zoom), focuses(focuses) {}
    std::int32_t toViewCoordinate(std::int32_t value) override {
        return static_cast<std::int32_t>(zoom * static_cast<float>(value));
    }
    bool focusesNativeControl() override { return focuses; }
    float zoom;
    bool focuses;
};

class InputTest : public NativeViewTest {
protected:
    InputTest() : NativeViewTest("in") {}
    // The control calls after draining: Focus steps and the scripts' texts.
    std::vector<std::string> steps() {
        drain();
        std::vector<std::string> r;
        for (auto& call : control->calls()) {
            if (call.method == "InvokeScriptAsync")
                r.push_back(call.args.at(1));
            else
                r.push_back(call.method + (call.args.empty() ? "" : " " + call.args[0]));
        }
        control->clearCalls();
        return r;
    }
};

const std::string kFocusTrue = "_tavlinInternal.focusManager.setFocused(true)";

}  // namespace

TEST_F(InputTest, EachOperationRunsItsExactScript) {
    using V = std::vector<std::string>;
    struct Case {
        std::function<void()> call;
        V expected;
    } cases[] = {
        {[&] { WebView_click(view, 12, -3); },
         V{"Focus Programmatic", kFocusTrue, "_tavlinInternal.pointerInputManager.click(12, -3);"}},
        {[&] { WebView_movePointer(view, 5, 6, 1); }, V{"_tavlinInternal.pointerInputManager.movePointer(5, 6, true);"}},
        {[&] { WebView_movePointer(view, -5, 0, 0); },
         V{"_tavlinInternal.pointerInputManager.movePointer(-5, 0, false);"}},
        {[&] { WebView_pointerDown(view, 1, 2, 1, 2); },
         V{"Focus Programmatic", kFocusTrue, "_tavlinInternal.pointerInputManager.pointerDown(1, 2, 1, 2);"}},
        {[&] { WebView_pointerUp(view, 1, 2, 3, -1); }, V{"_tavlinInternal.pointerInputManager.pointerUp(1, 2, 3, -1);"}},
        {[&] { WebView_scroll(view, 0, -120); }, V{"window.scrollBy(0,-120);"}},
        {[&] { WebView_scrollAtPoint(view, -2147483647 - 1, 2147483647, 3, 4); },
         V{"_tavlinInternal.scrollManager.scrollAtPoint(-2147483648,2147483647,3,4);"}},
        {[&] { WebView_sendKey(view, "Enter"); },
         V{"Focus Programmatic", kFocusTrue, "_tavlinInternal.keyboardInputManager.sendKey('Enter');"}},
        {[&] { WebView_setFocused(view, 0); }, V{"_tavlinInternal.focusManager.setFocused(false)"}},
        {[&] { WebView_setFocused(view, 7); }, V{"Focus Programmatic", kFocusTrue}},
        {[&] { WebView_setConsoleMessageEventsEnabled(view, 1); },
         V{"if (window._tavlinInternal) { window._tavlinInternal.browserAgent.setConsoleMessageEventsEnabled(true); }"}},
    };
    for (auto& c : cases) {
        c.call();
        EXPECT_EQ(steps(), c.expected);
    }
}

TEST_F(InputTest, KeysAreEscapedWhole) {
    struct Case {
        std::string key, inScript;
    } cases[] = {
        // The four single-key forms.
        {"\n", "\\n"},
        {"\\", "\\\\"},
        {"'", "\\'"},
        {"Backspace", "Backspace"},
        // Longer keys stay intact instead of breaking the script.
        {"it's", "it\\'s"},
        {"a\\nb", "a\\\\nb"},
        {"line\nbreak\r", "line\\nbreak\\r"},
        {"\xC3\xA9\xE2\x80\xA8", "\xC3\xA9\\u2028"},
        {std::string("\x01\x7F", 2), "\\x01\\x7F"},
    };
    for (auto& c : cases) {
        WebView_sendKey(view, c.key.c_str());
        auto s = steps();
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[2], "_tavlinInternal.keyboardInputManager.sendKey('" + c.inScript + "');") << c.key;
    }
}

TEST_F(InputTest, ZoomedCoordinatesAreTruncatedTowardZero) {
    auto* zoomed = new ZoomedView(0.5f, false);
    drain();
    auto zoomedControl = ScriptedWebView::last();
    zoomedControl->clearCalls();
    zoomed->scrollAtPoint(0, -7, 100, 41);
    zoomed->click(-7, 3);
    drain();
    std::vector<std::string> scripts;
    for (auto& call : zoomedControl->calls()) scripts.push_back(call.text());
    EXPECT_EQ(scripts, (std::vector<std::string>{
                           "InvokeScriptAsync eval [\"_tavlinInternal.scrollManager.scrollAtPoint(0,-3,50,20);\"]",
                           // No native focus when the view does not focus its control.
                           "InvokeScriptAsync eval [\"" + kFocusTrue + "\"]",
                           "InvokeScriptAsync eval [\"_tavlinInternal.pointerInputManager.click(-3, 1);\"]",
                       }));
    zoomed->destroy();
}

TEST_F(InputTest, FocusedFieldEventsAreSwitchedOnOnlyAfterTheFirstLoad) {
    WebView_setFocusedInputFieldEventsEnabled(view, 1);
    EXPECT_TRUE(steps().empty()) << "before the first DOMContentLoaded nothing runs";
    runOnUi([&] { control->raiseDOMContentLoaded("https://x.test/"); });
    control->clearCalls();
    WebView_setFocusedInputFieldEventsEnabled(view, 0);
    EXPECT_TRUE(steps().empty()) << "switching off sends nothing";
    WebView_setFocusedInputFieldEventsEnabled(view, 1);
    EXPECT_EQ(steps(), std::vector<std::string>{"_tavlinInternal.browserAgent.setFocusedInputFieldEventsEnabled(true)"});
}

TEST_F(InputTest, StartCallCarriesTheSettingsAndTheRatio) {
    struct Case {
        double ratio;
        int background, console, focused;
        std::string tail;
    } cases[] = {
        {1.5, 1, 0, 0,
         ";window.__initTavlin({ defaultBackgroundEnabled: true, enableConsoleMessageEvents: false, "
         "enableFocusedInputFieldEvents: false, expectedDevicePixelRatio: 1.500000 });"},
        {2.25, 0, 1, 1,
         ";window.__initTavlin({ defaultBackgroundEnabled: false, enableConsoleMessageEvents: true, "
         "enableFocusedInputFieldEvents: true, expectedDevicePixelRatio: 2.250000 });"},
    };
    auto* instance = static_cast<UwpWebView*>(view);
    for (auto& c : cases) {
        platform::testing::setDisplayScale(c.ratio);
        WebView_setDefaultBackgroundEnabled(view, c.background);
        WebView_setConsoleMessageEventsEnabled(view, c.console);
        WebView_setFocusedInputFieldEventsEnabled(view, c.focused);
        std::string script = runOnUi([&] { return instance->buildBrowserAgentScript(); });
        EXPECT_EQ(script, std::string(browserAgentScript) + c.tail);
    }
}

// A plug-in is a guest: making web views leaves the host's locale as it was, and numbers go
// into page scripts with a dot under a locale whose decimal mark is a comma.
TEST_F(InputTest, HostLocaleIsLeftAloneAndTheRatioKeepsItsDot) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale (scripts/setup makes it)";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, "1,5") << "the locale's decimal mark is a comma";

    void* another = WebView_new("locale", 64, 64, 0);
    void* native = WebView_newInNative2DMode("locale2", 0, 0, 64, 64);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
    platform::testing::setDisplayScale(1.5);
    std::string script = runOnUi([&] { return static_cast<UwpWebView*>(view)->buildBrowserAgentScript(); });
    EXPECT_NE(script.find("expectedDevicePixelRatio: 1.500000 });"), std::string::npos) << script.substr(script.size() - 80);
    WebView_destroy(another);
    WebView_destroy(native);
    drain();
    std::setlocale(LC_ALL, before.c_str());
}

TEST(AgentTexts, EscapedAgentReadsBackAsTheAgent) {
    // Reads the text as the content of a single-quoted script string would be read.
    auto readBack = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\' || i + 1 == text.size()) {
                out += text[i];
                continue;
            }
            char c = text[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'b' ? '\b' : c;
        }
        return out;
    };
    std::string agent = browserAgentScript;
    std::string expected = replaceAll(agent, "\\b", "\b");
    EXPECT_EQ(readBack(escapedBrowserAgentScript), expected);
    // The same on a sample holding every character the rules allow.
    std::string sample = "a='x\\ny\\r\\b';b=\"it's\";";
    EXPECT_EQ(readBack(escapeForSingleQuotedScript(sample)), replaceAll(sample, "\\b", "\b"));
    EXPECT_EQ(escapeForSingleQuotedScript("\\n'"), "\\\\n\\'");
}

TEST(AgentTexts, IframeTextsHaveTheirExactForm) {
    EXPECT_EQ(iframeBrowserAgentInjectionScript,
              "document.querySelectorAll('iframe[data-tavlin-target]').forEach(iframe => { "
              "iframe.removeAttribute('data-tavlin-target');iframe.contentWindow.eval('" +
                  escapedBrowserAgentScript + ";window.__initTavlin();');});");
    for (const char* part : {"setInterval(", "iframe:not([data-tavlin-managed])", "data-tavlin-managed",
                             "data-tavlin-target", "location.origin", "tavlin.webview.uwp.iframesNeedBrowserAgent",
                             "1000"})
        EXPECT_NE(iframeWatcherScript.find(part), std::string::npos) << part;
}
