/*
 * Gives each plug-in test a fresh scripted engine and UI thread, a reset window and display, and
 * an empty log. At the end it waits for every scripted control to be released, then resets again.
 * Helpers drain the UI dispatcher, poll a condition for up to 20 seconds, fetch the newest control
 * and start a 3D view's capture loop. NativeViewTest adds a native 2D view per test.
 * UiThreadBlocked parks the UI thread on a future until its destructor sets the promise.
 */
#include "plugin/plugin_fixture.h"

#include <thread>

#include "platform/ui/xaml.h"

namespace websurface::testing {

void PluginTest::SetUp() {
    platform::testing::useScriptedEngine();
    platform::testing::ScriptedWebView::reset();
    ui = std::make_unique<platform::testing::UiThread>();
    platform::testing::runOnUi([] {
        platform::testing::resetWindow();
        platform::testing::resetDisplay();
    });
    log.clear();
}

void PluginTest::TearDown() {
    // Destroys hop through the thread pool before their UI step: let them finish.
    waitUntil([] {
        for (auto& control : platform::testing::ScriptedWebView::all())
            if (!control->released()) return false;
        return true;
    });
    platform::testing::runOnUi([] {
        platform::testing::resetWindow();
        platform::testing::resetDisplay();
    });
    platform::testing::clearAllFailures();
    // The UI thread is dropped only after the wait and the window reset above, since both need it
    // to run their queued work.
    ui.reset();
    platform::testing::ScriptedWebView::reset();
}

void PluginTest::drain() { platform::testing::drainUi(); }

bool PluginTest::waitUntil(const std::function<bool()>& condition) {
    // Each round waits on the dispatcher until the UI thread has run what was queued; work
    // still on the pool gets the processor before the next round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        drain();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
}

std::shared_ptr<platform::testing::ScriptedWebView> PluginTest::lastControl() {
    drain();
    return platform::testing::ScriptedWebView::last();
}

bool PluginTest::startCaptureLoop(const std::shared_ptr<platform::testing::ScriptedWebView>& control) {
    control->holdCaptures(true);
    platform::testing::runOnUi([&] { control->raiseDOMContentLoaded("https://example.test/"); });
    return waitUntil([&] { return control->pendingCaptureCount() == 1; });
}

void NativeViewTest::SetUp() {
    PluginTest::SetUp();
    view = WebView_newInNative2DMode(viewId.c_str(), 0, 0, 100, 100);
    control = lastControl();
    // Cleared so each test sees only the calls its own actions cause, not those of creating the
    // view.
    control->clearCalls();
}

void NativeViewTest::TearDown() {
    if (view) WebView_destroy(view);
    PluginTest::TearDown();
}

UiThreadBlocked::UiThreadBlocked() {
    // The future is shared so the handler can hold its own copy by value; setting the promise then
    // releases the handler whether or not it has started yet.
    std::shared_future<void> released = release_.get_future().share();
    platform::scheduling::postToUi([released] { released.wait(); });
}

UiThreadBlocked::~UiThreadBlocked() { release_.set_value(); }

}  // namespace websurface::testing
