// Test main for tests that drive the real web engine: GTK and the UI loop own the
// main thread, the tests run on a thread of their own.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/runtime.h"
#include "platform/testing/downloads.h"
#include "platform/web/webkit.h"

int main(int argc, char** argv) {
    // Listing the tests (at build time, perhaps without a display) needs no engine.
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    // Website data and downloads of this run only, gone with it.
    char pattern[] = "/tmp/e2e-data-XXXXXX";
    const std::string data = g_mkdtemp(pattern) ? pattern : "";
    if (!data.empty()) {
        platform::testing::setLocalFolder(data + "/LocalState");
        platform::testing::setTemporaryFolder(data + "/TempState");
    }
    if (!platform::web::webkit::initialize(&argc, &argv)) {
        std::fprintf(stderr, "the web engine needs an X display (run under xvfb-run)\n");
        return 1;
    }
    int result = 1;
    std::thread tests;
    platform::runUiLoop([&] {
        tests = std::thread([&] {
            result = RUN_ALL_TESTS();
            platform::quitUiLoop();
        });
    });
    tests.join();
    std::error_code ignored;
    if (!data.empty()) std::filesystem::remove_all(data, ignored);
    return result;
}
