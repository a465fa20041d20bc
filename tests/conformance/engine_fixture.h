// One test body over both engines. The real engine runs a test page's HTML; the scripted
// double runs no page, so the fixture plays for it what the page would do (its one
// engine-specific part), and the double's own behaviour does the rest.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http_server.h"
#include "platform/testing/scripted_web_view.h"
#include "web_view_fixture.h"

namespace conformance {

using platform::web::Engine;
using Windows::UI::Xaml::Controls::WebViewPermissionType;

struct Page {
    std::string html;
    int status = 200;
    bool hangs = false;  // the server never answers
    bool loops = false;  // a script run in it never ends, and the page answers nothing more
    // What the scripted engine plays in the page's place:
    struct Call {
        std::string object, method, text;
    };
    std::vector<Call> startCalls;  // made on web-allowed objects while the document starts
    std::map<std::string, std::optional<std::string>> functions;  // global functions: result, or nullopt: throws
    std::optional<WebViewPermissionType> asks;                    // requested while the page loads
    std::optional<std::string> opensWindow;  // a new window's URI, asked for once loaded
    std::optional<std::string> followsLink;  // a link to a scheme the engine cannot open, followed once loaded
};

enum class Via { Uri, String };

class EngineTest : public e2e::WebKitViewTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts loading the page on the UI thread; the URI its events carry ("-" for none).
    std::string open(const Page& page, Via via);
    // Waits until the page's request has reached the server (at once on the scripted
    // engine, which sends none).
    bool waitForRequest(const std::string& uri);
    // Opens the page and returns its events up to NavigationCompleted.
    std::vector<std::string> load(const Page& page, Via via);
    // The page's process dies (the real engine's is killed).
    void losePage();

    e2e::HttpServer server;

private:
    void play(const Page& page, const std::string& uri);
    std::shared_ptr<platform::testing::ScriptedWebView> scripted_;
    int pages_ = 0;
};

std::string engineName(const ::testing::TestParamInfo<Engine>& info);

}  // namespace conformance
