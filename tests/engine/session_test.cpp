// The command-line host's calls of exports by name, on the fixture plug-in.
#include <gtest/gtest.h>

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

}  // namespace
