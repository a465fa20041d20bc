// The command-line host's calls of exports by name, on the fixture plug-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/fixture_plugin.h"
#include "engine/plugin_library.h"
#include "session.h"

namespace {

using enginehost::Failure;
using enginehost::Session;
using enginehost::Word;

std::vector<Word> words(std::vector<std::string> texts) {
    std::vector<Word> w;
    for (auto& t : texts) w.push_back({t, false});
    return w;
}

TEST(SessionCalls, EachExportTakesAndGivesItsDeclaredTypes) {
    Session session(ENGINE_FIXTURE_PLUGIN);
    session.create3d("v", 4, 3, false);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string printed;  // the result line, or nothing
    };
    const Case cases[] = {
        {"scrollAtPoint", {"v", "-5", "true", "2147483647", "-2147483648"}, ""},
        {"setCookie", {"stored"}, "result\tWebView_setCookie\ttrue\n"},
        {"setCookie", {"refused"}, "result\tWebView_setCookie\tfalse\n"},
        {"getCookies", {"https://a.test/", "name"}, "result\tWebView_getCookies\thttps://a.test/|name\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        session.call(c.name, words(c.args));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.name;
    }
    engine::PluginLibrary library(ENGINE_FIXTURE_PLUGIN);  // the session's, opened once more
    EXPECT_EQ(std::string(library.symbol<FixtureLastCallFn>("Fixture_lastCall")()),
              "scrollAtPoint v -5 1 2147483647 -2147483648");
}

TEST(SessionCalls, ExportsAScenarioCannotCallAreRefusedBeforeTheCall) {
    Session session(ENGINE_FIXTURE_PLUGIN);
    session.create3d("v", 4, 3, false);
    const std::pair<std::string, std::vector<std::string>> refused[] = {
        {"setLogFunctions", {"1", "2", "3"}},   // callbacks
        {"scrollAtPoint", {"v", "1"}},          // too few arguments
        {"scrollAtPoint", {"v", "1", "2", "3", "4294967296"}},  // not 32 bits
        {"scrollAtPoint", {"w", "1", "2", "3", "4"}},           // no such view
        {"destroyTexture", {"0x10"}},           // an address is decimal
    };
    for (const auto& [name, args] : refused)
        EXPECT_THROW(session.call(name, words(args)), Failure) << name;
}

// A run keeps the messages no wait has taken yet, within bounds: past them the oldest go
// and the newest stay for the waits to come, each taken once. The process-wide sinks keep
// nothing of the run besides.
TEST(SessionWaits, MessagesNoWaitTookAreKeptWithinBoundsTheOldestGoingFirst) {
    Session session(ENGINE_FIXTURE_PLUGIN);
    engine::PluginLibrary library(ENGINE_FIXTURE_PLUGIN);
    constexpr int sent = 150000, kept = 100000;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    library.symbol<FixtureChatterFn>("Fixture_chatter")(1, sent);
    ::testing::internal::GetCapturedStdout();
    const std::string said = ::testing::internal::GetCapturedStderr();
    auto take = [&](int i) {
        return session.wait("view0", "HandleMessageEmitted", std::to_string(i), std::chrono::milliseconds(0)).payload;
    };
    EXPECT_EQ(take(sent - 1), std::to_string(sent - 1));
    EXPECT_THROW(take(sent - 1), Failure) << "taken once";
    EXPECT_EQ(take(sent - kept), std::to_string(sent - kept));
    EXPECT_THROW(take(sent - kept - 1), Failure);
    EXPECT_THROW(take(0), Failure);
    EXPECT_EQ(said, "engine-host: more messages came than waits took; the oldest no wait took are let go\n");
    EXPECT_EQ(engine::messageSink().size(), 0u);
    EXPECT_EQ(engine::logSink().size(), 0u);
}

}  // namespace
