// The process-wide user agent through the plug-in in the real web engine: pages loaded
// after a change see the new agent in script and send it with their requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "host_runner.h"
#include "http_server.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

}  // namespace

TEST(UserAgent, PagesLoadedAfterAChangeSeeTheNewAgent) {
    HttpServer server;
    Route page;
    page.body = "<!doctype html><p>agent</p>";
    for (const char* path : {"/custom", "/mobile", "/system"}) server.route(path, page);

    const std::string custom = "TavlinAgentTest/7.0 (end to end)";
    auto loadAndAsk = [&](const std::string& path, const std::string& resultId) {
        return "loadUrl v1 " + word(server.url(path)) + "\nwait v1 HandleLoadFinished * 60\n" +
               "executeJavaScript v1 \"navigator.userAgent\" " + resultId + "\nwait v1 HandleJavaScriptResult * 30\n";
    };
    HostRun run = scenario("globallySetUserAgent " + word(custom) + "\nnew3d v1 200 100\n" +
                           loadAndAsk("/custom", "custom") + "globallySetUserAgentToMobile 1\n" +
                           loadAndAsk("/mobile", "mobile") + "globallySetUserAgentToMobile 0\n" +
                           loadAndAsk("/system", "system"));
    ASSERT_EQ(run.status, 0) << run.errors;

    std::map<std::string, std::string> seen;  // result id -> navigator.userAgent
    for (const auto& m : messages(run, "v1", {"HandleJavaScriptResult"})) {
        std::string payload = m.substr(m.find('\t') + 1);
        seen[payload.substr(0, payload.find(','))] = payload.substr(payload.find(',') + 1);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen["custom"], custom);
    EXPECT_THAT(seen["mobile"], StartsWith("Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Microsoft; RM-1152) "));
    EXPECT_THAT(seen["system"], HasSubstr("AppleWebKit")) << "the engine's own agent again";
    EXPECT_THAT(seen["system"], Not(HasSubstr("TavlinAgentTest")));
    EXPECT_THAT(seen["system"], Not(HasSubstr("Windows Phone")));

    // The loads have finished: their requests are all recorded.
    std::map<std::string, std::string> sent;  // path -> User-Agent header of its first request
    for (auto& request : server.requests()) sent.emplace(request.path, request.headers["user-agent"]);
    for (const char* id : {"custom", "mobile", "system"})
        EXPECT_EQ(sent[std::string("/") + id], seen[id]) << "the request carries the same agent: " << id;
}

}  // namespace e2e
