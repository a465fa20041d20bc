// Input from the engine in the real web engine, through the command-line host: clicks,
// keys and scrolling reach a 3D view's page through its agent, a same-origin iframe gets
// the agent and receives forwarded input, and a page's own messages reach the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_runner.h"
#include "http_server.h"

namespace e2e {
namespace {

using ::testing::Contains;

// A button at the top left, a text field below it, and a page tall enough to scroll.
const char* const kInputPage =
    "<!doctype html><html><head><style>body{margin:0}"
    "#b{position:absolute;left:0;top:0;width:200px;height:100px}"
    "#f{position:absolute;left:0;top:150px;width:200px;height:30px}</style></head><body>"
    "<button id=b onclick=\"document.body.dataset.state='clicked'\">Press</button>"
    "<input id=f><div style=\"height:4000px\"></div></body></html>";

// Loads the page into a 3D view and waits until its agent has spoken (its first title).
std::string loaded(const std::string& loadCommand) {
    return "new3d v 400 300\n" + loadCommand +
           "\nwait v HandleLoadFinished * 60\n"
           "wait v HandleMessageEmitted * 60\n";
}

std::string explain(const HostRun& run) {
    std::string text = run.errors;
    for (const auto& line : run.lines) text += "\n" + line;
    return text;
}

TEST(HostInput, ClickKeysAndScrollingReachThePage) {
    HostRun run = scenario(loaded("loadHtml v " + word(kInputPage)) +
                           "click v 100 50\n"
                           "executeJavaScript v \"document.body.dataset.state\" r1\n"
                           "wait v HandleJavaScriptResult \"r1,clicked\" 30\n"
                           // Focus the field, then type; a quote and a backslash arrive as typed.
                           "click v 100 165\n"
                           "sendKey v h\n"
                           "sendKey v i\n"
                           "sendKey v \"'\"\n"
                           "sendKey v \"\\\\\"\n"
                           "executeJavaScript v \"document.getElementById('f').value\" r2\n"
                           "wait v HandleJavaScriptResult \"r2,hi'\\\\\" 30\n"
                           "scroll v 0 200\n"
                           "executeJavaScript v \"String(window.scrollY)\" r3\n"
                           "wait v HandleJavaScriptResult \"r3,200\" 30\n"
                           "scrollAtPoint v 0 100 300 250\n"
                           "executeJavaScript v \"String(window.scrollY)\" r4\n"
                           "wait v HandleJavaScriptResult \"r4,300\" 30\n"
                           "destroy v\n");
    EXPECT_EQ(run.status, 0) << explain(run);
}

TEST(HostInput, ASameOriginIframeGetsTheAgentAndForwardedInput) {
    HttpServer server;
    Route parent;
    parent.body =
        "<!doctype html><html><head><style>body{margin:0}"
        "iframe{position:absolute;left:0;top:0;width:300px;height:200px;border:0}</style></head>"
        "<body><iframe src=\"/child\"></iframe></body></html>";
    server.route("/parent", parent);
    Route child;
    child.body =
        "<!doctype html><html><head><style>body{margin:0}"
        "button{position:absolute;left:0;top:0;width:300px;height:200px}</style></head><body>"
        "<button onclick=\"parent.tavlin.postMessage('child clicked')\">In the frame</button>"
        "<script>addEventListener('tavlinready', function () {"
        " parent.tavlin.postMessage('frame agent ready'); });</script></body></html>";
    server.route("/child", child);

    HostRun run = scenario(loaded("loadUrl v " + word(server.url("/parent"))) +
                           "wait v HandleMessageEmitted \"frame agent ready\" 30\n"
                           "click v 150 100\n"
                           "wait v HandleMessageEmitted \"child clicked\" 30\n"
                           "destroy v\n");
    EXPECT_EQ(run.status, 0) << explain(run);
}

TEST(HostInput, APagesOwnMessagesReachTheEngineUnchanged) {
    // Sent once the agent is there, whichever comes first.
    const std::string text = "hello, \"world\" \xC3\xA9 \\ {\"type\":\"mine\"}";
    const std::string page =
        "<!doctype html><html><body><script>"
        "function send() { window.tavlin.postMessage('hello, \"world\" \\u00e9 \\\\ {\"type\":\"mine\"}'); }"
        "if (window.tavlin) send(); else addEventListener('tavlinready', send);"
        "</script></body></html>";
    HostRun run = scenario(loaded("loadHtml v " + word(page)) + "wait v HandleMessageEmitted " + word(text) +
                           " 30\ndestroy v\n");
    EXPECT_EQ(run.status, 0) << explain(run);
    // The output line escapes the backslash.
    EXPECT_THAT(messages(run, "v", {"HandleMessageEmitted"}),
                Contains("HandleMessageEmitted\thello, \"world\" \xC3\xA9 \\\\ {\"type\":\"mine\"}"));
}

}  // namespace
}  // namespace e2e
