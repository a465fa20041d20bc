/*
 * Checks the process-wide log and message sinks that the plug-in's callbacks fill, both through a
 * Host that loads the fixture plug-in and through a bare MessageSink. Tests that read the global
 * sinks clear them first, because every test in the process shares them. Listeners are set to
 * nullptr before results are read, since they capture the test's locals. waitFor blocks until a
 * predicate matches an item at or after a given index, or until the patience runs out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "engine/fixture_plugin.h"
#include "engine/host.h"

using namespace std::chrono_literals;

namespace {

// A passing test returns as soon as the awaited item arrives, so this only bounds how long a hang
// lasts.
constexpr auto kPatience = 20s;  // only ever reached when something is broken

TEST(Sinks, ConcurrentCallbacksFromThePluginAreAllKeptIntact) {
    engine::logSink().clear();
    engine::messageSink().clear();
    engine::Host host;
    host.loadPlugin(ENGINE_FIXTURE_PLUGIN);
    host.connectSinks();
    std::atomic<int> heard{0};
    host.messages().setListener([&](const engine::Message&) { ++heard; });

    constexpr int threads = 8, lines = 250;
    host.symbol<FixtureChatterFn>("Fixture_chatter")(threads, lines);
    // By this point every thread's lines are in, so clearing the listener loses no count.
    host.messages().setListener(nullptr);

    std::map<engine::LogLevel, int> perLevel;
    for (const auto& line : host.logs().snapshot()) ++perLevel[line.level];
    // 8 threads × 250 lines = 2000 lines at each of the three levels; a torn or dropped callback
    // would show here.
    EXPECT_EQ(perLevel[engine::LogLevel::Info], threads * lines);
    EXPECT_EQ(perLevel[engine::LogLevel::Warning], threads * lines);
    EXPECT_EQ(perLevel[engine::LogLevel::Error], threads * lines);

    auto messages = host.messages().snapshot();
    ASSERT_EQ(messages.size(), std::size_t(threads * lines));
    EXPECT_EQ(heard, threads * lines);
    // The payload of a sender's k-th message is k, so a counter per id proves its messages kept
    // their order.
    std::map<std::string, int> next;  // each sender's messages arrive in its own order
    for (const auto& m : messages) {
        EXPECT_EQ(m.method, "HandleMessageEmitted");
        EXPECT_EQ(m.payload, std::to_string(next[m.id]++)) << m.id;
    }
    EXPECT_EQ(next.size(), std::size_t(threads));
}

// As an engine script that destroys a view from its log callback: the plug-in logs again on
// that thread, and its other threads go on logging meanwhile.
TEST(Sinks, AListenerMayCallThePluginWhichLogsAgain) {
    engine::logSink().clear();
    engine::Host host;
    host.loadPlugin(ENGINE_FIXTURE_PLUGIN);
    host.connectSinks();
    int calls = 0;
    host.logs().setListener([&](const engine::LogLine& line) {
        if (line.text != "trigger") return;
        ++calls;
        // Logging from inside the listener means a callback re-enters the sink while it is calling
        // that same listener.
        engine::logErrorCallback("again on the listener's thread");
        host.symbol<FixtureChatterFn>("Fixture_chatter")(2, 5);  // waits for its threads' lines
    });
    engine::logInfoCallback("trigger");
    host.logs().setListener(nullptr);
    EXPECT_EQ(calls, 1);
    auto lines = host.logs().snapshot();
    // Two lines are "trigger" and the listener's own; the rest are 2 threads × 5 lines × 3 levels
    // = 30, so 32 in all.
    EXPECT_EQ(lines.size(), 2u + 2 * 5 * 3);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const engine::LogLine& l) { return l.text == "again on the listener's thread"; }));
}

TEST(Sinks, AnswerSentFromAnotherThreadCanBeAwaited) {
    engine::messageSink().clear();
    engine::Host host;
    host.loadPlugin(ENGINE_FIXTURE_PLUGIN);
    host.connectSinks();
    // The view is named "page", and that name comes back as the answer's id.
    void* view = host.callExport<void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t)>("WebView_new", "page",
                                                                                                    8, 8, 0);
    host.callExport<void (*)(void*, const char*, const char*)>("WebView_executeJavaScript", view, "1+1", "r1");

    auto answer = host.messages().waitFor(
        [](const engine::Message& m) { return m.method == "HandleJavaScriptResult"; }, kPatience);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, "page");
    // The payload is the request tag "r1", then a comma, then the evaluated script.
    EXPECT_EQ(answer->payload, "r1,1+1");
    EXPECT_TRUE(host.logs().waitFor([](const engine::LogLine& l) { return l.text == "evaluated for page"; }, kPatience));
    host.callExport<void (*)(void*)>("WebView_destroy", view);
}

TEST(Sinks, WaitForLooksOnlyFromTheGivenIndex) {
    engine::MessageSink sink;
    sink.add({"a", "Ready", ""});
    // mark is 1, so the search skips the "Ready" at index 0 and a zero wait finds nothing.
    const std::size_t mark = sink.size();
    auto isReady = [](const engine::Message& m) { return m.method == "Ready"; };
    EXPECT_FALSE(sink.waitFor(isReady, 0ms, mark)) << "the earlier match is not seen";

    std::thread later([&] {
        sink.add({"b", "Other", ""});
        sink.add({"c", "Ready", "x"});
    });
    // "Other" is passed over, and the first match at or after the mark is "c".
    auto found = sink.waitFor(isReady, kPatience, mark);
    later.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "c");
    EXPECT_EQ(found->payload, "x");
}

TEST(Sinks, NullTextsArriveAsEmpty) {
    engine::messageSink().clear();
    engine::logSink().clear();
    // Null id, payload and log text are stored as empty strings; at(0) throws if nothing was
    // stored.
    engine::sendMessageCallback(nullptr, "M", nullptr);
    engine::logErrorCallback(nullptr);
    auto m = engine::messageSink().snapshot().at(0);
    EXPECT_EQ(m.id, "");
    EXPECT_EQ(m.payload, "");
    EXPECT_EQ(engine::logSink().snapshot().at(0).level, engine::LogLevel::Error);
}

}  // namespace
