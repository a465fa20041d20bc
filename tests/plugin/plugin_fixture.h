// A UI thread, collected log lines and messages, and a clean window for each test
// of the plug-in on the scripted web engine.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "platform/testing/display.h"
#include "platform/testing/failures.h"
#include "platform/testing/scripted_web_view.h"
#include "platform/testing/ui_thread.h"
#include "plugin/log_collector.h"

namespace websurface::testing {

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Waits until everything posted to the UI thread so far has run.
    void drain();
    // Drains the UI thread until the condition holds (work may hop through the thread
    // pool before it reaches the UI thread); false when it never does.
    bool waitUntil(const std::function<bool()>& condition);
    // The scripted control of the most recent web view (after its set-up ran).
    std::shared_ptr<platform::testing::ScriptedWebView> lastControl();
    // Holds the control's captures, raises the page's DOMContentLoaded, which starts a 3D
    // view's capture loop, and waits until the loop has asked for its first capture.
    bool startCaptureLoop(const std::shared_ptr<platform::testing::ScriptedWebView>& control);

    std::unique_ptr<platform::testing::UiThread> ui;
    Collector log;
};

// A native 2D web view made for each test, its scripted control with the set-up's calls
// forgotten, and the view destroyed at the end (unless the test did).
class NativeViewTest : public PluginTest {
protected:
    explicit NativeViewTest(std::string id) : viewId(std::move(id)) {}
    void SetUp() override;
    void TearDown() override;

    std::string viewId;
    void* view = nullptr;
    std::shared_ptr<platform::testing::ScriptedWebView> control;
};

// Keeps the UI thread busy with one handler until the end of the scope.
class UiThreadBlocked {
public:
    UiThreadBlocked();
    ~UiThreadBlocked();
    UiThreadBlocked(const UiThreadBlocked&) = delete;
    UiThreadBlocked& operator=(const UiThreadBlocked&) = delete;

private:
    std::promise<void> release_;
};

}  // namespace websurface::testing
