// A WebView control on the real web engine, with its events written down as text:
//   "Starting <uri>", "ContentLoading <uri>", "DOMContentLoaded <uri>",
//   "Completed <true|false> <status> <uri>", "NewWindow <uri>", "Unsupported <uri>",
//   "Permission <type>", "ProcessLost", "LongRunningScript"; a missing URI is written "-".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/ui_thread.h"
#include "processes.h"
#include "platform/web/backend.h"
#include "platform/web/web_view.h"

namespace e2e {

using platform::testing::runOnUi;
using Windows::UI::Xaml::Controls::WebView;

constexpr auto kLoadTimeout = std::chrono::seconds(60);

class WebKitViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new control of the size; the previous one goes.
    void makeView(double width = 320, double height = 240);

    std::vector<std::string> events() const;
    void clearEvents();
    // Waits until an event starting with `prefix` has been written at index `from` or
    // later; its index, or -1.
    int waitForEvent(const std::string& prefix, std::size_t from = 0,
                     std::chrono::milliseconds timeout = kLoadTimeout) const;
    // Runs `start` on the UI thread and returns the events up to "Completed".
    std::vector<std::string> load(const std::function<void(WebView&)>& start);
    // The string a page function returns, or the HRESULT it failed with.
    struct ScriptOutcome {
        HRESULT code = S_OK;
        std::string value;
    };
    ScriptOutcome invoke(const std::string& function, const std::vector<std::string>& args);

    // Called on the UI thread from the handlers, before the event is written.
    std::function<void(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNavigationStartingEventArgs>&)>
        onStarting;
    std::function<void(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewPermissionRequest>&)> onPermission;

    std::shared_ptr<WebView> view;

private:
    void record(std::string text);
    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A web-allowed object of the test: its PostMessage writes down what the page sent.
struct ITestSink : IInspectable {
    static constexpr GUID iid{0x6b1f3b0e, 0x2a49, 0x4c1e, {0x9d, 0x31, 0x5e, 0x0a, 0x7c, 0x11, 0x42, 0x90}};
    virtual HRESULT PostMessage(HSTRING message) = 0;
};

class TestSink final : public platform::implements<TestSink, ITestSink> {
public:
    HRESULT PostMessage(HSTRING message) override {
        std::lock_guard l(m);
        units.emplace_back(platform::hstring::copy_of(message).view());
        messages.push_back(platform::toUtf8(units.back()));
        cv.notify_all();
        return S_OK;
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds patience = kLoadTimeout) {
        std::unique_lock l(m);
        return cv.wait_for(l, patience, [&] { return messages.size() >= count; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> messages;
    std::vector<std::u16string> units;  // the messages as they came
};

std::shared_ptr<Windows::Foundation::Uri> uri(const std::string& text);

// Decodes a PNG into straight-alpha RGBA; false when it is not one.
bool decodePng(const std::vector<std::uint8_t>& png, int* width, int* height, std::vector<std::uint8_t>* rgba);

}  // namespace e2e
