// What every fuzz target shares: checks that abort with the input's story, and a
// plug-in on the scripted web engine with one native 2D view for the targets that go
// through the exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/scripted_web_view.h"
#include "platform/testing/ui_thread.h"
#include "plugin/log_collector.h"

namespace fuzz {

// Aborts with the failed property and what led to it; libFuzzer then keeps the input.
[[noreturn]] void fail(const char* property, const std::string& detail);
#define FUZZ_CHECK(condition, detail) \
    do {                              \
        if (!(condition)) ::fuzz::fail(#condition, (detail)); \
    } while (0)

bool validUtf8(std::string_view text);
// The text as a C string would carry it: up to its first NUL.
std::string upToNul(std::string_view text);
// Whether the text holds a percent sign and two hexadecimal digits: a file name like that
// is decoded once more than it was encoded on the local-stream roads (a known fault).
bool holdsEscape(std::string_view text);
// Printable form of a text for failure messages.
std::string show(std::string_view text);

// The plug-in with its log and message callbacks collected, a UI thread and one view.
struct Plugin {
    std::unique_ptr<platform::testing::UiThread> ui;
    std::unique_ptr<websurface::testing::Collector> log;
    void* view = nullptr;
    std::shared_ptr<platform::testing::ScriptedWebView> control;

    // Clears the collected lines and the control's calls before an input.
    void reset();
    // Waits until the UI thread has run everything posted so far.
    void drain();
};
Plugin& plugin();

}  // namespace fuzz
