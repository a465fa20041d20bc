// The main of a benchmark that drives the real web engine: GTK's main thread runs the UI
// loop while the measurement runs on a thread of its own; the process ends with its status
// without the toolkit's teardown.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <type_traits>
#include <thread>

#include <unistd.h>

#include "platform/async.h"
#include "platform/runtime.h"
#include "platform/web/webkit.h"

// Runs `f` on the UI thread and waits for its result.
template <class F>
auto onUi(F f) {
    std::promise<decltype(f())> done;
    auto result = done.get_future();
    platform::scheduling::postToUi([&] {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            done.set_value();
        } else {
            done.set_value(f());
        }
    });
    return result.get();
}

inline int runWebBench(const char* name, int& argc, char**& argv, const std::function<int()>& measure) {
    if (!platform::web::webkit::initialize(&argc, &argv)) {
        std::fprintf(stderr, "%s needs an X display (run it under xvfb-run -a)\n", name);
        return 1;
    }
    int status = 1;
    std::thread worker;
    platform::runUiLoop([&] {
        worker = std::thread([&] {
            try {
                status = measure();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", name, e.what());
            }
            platform::quitUiLoop();
        });
    });
    worker.join();
    std::fflush(stdout);
    _exit(status);
}
