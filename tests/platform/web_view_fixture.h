// A scripted WebView on a UI thread of its own, shared by the web view tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/testing/failures.h"
#include "platform/testing/scripted_web_view.h"
#include "platform/testing/ui_thread_test.h"
#include "platform/web/backend.h"
#include "platform/web/web_view.h"

namespace websurface_test {

using platform::testing::runOnUi;
using platform::testing::ScriptedWebView;
using Windows::UI::Xaml::Controls::WebView;
using Windows::UI::Xaml::Controls::WebViewExecutionMode;

class WebViewTest : public platform::testing::UiThreadTest {
protected:
    void SetUp() override {
        platform::testing::useScriptedEngine();
        ScriptedWebView::reset();
        view = runOnUi([] { return std::make_shared<WebView>(WebViewExecutionMode::SeparateThread); });
        scripted = ScriptedWebView::last();
        ASSERT_NE(scripted, nullptr);
    }
    void TearDown() override {
        releaseView();
        ScriptedWebView::reset();
        platform::testing::clearAllFailures();
    }
    // XAML objects go on the UI thread.
    void releaseView() {
        runOnUi([&] { view.reset(); });
    }

    std::shared_ptr<WebView> view;
    std::shared_ptr<ScriptedWebView> scripted;
};

inline std::shared_ptr<Windows::Foundation::Uri> uri(const char16_t* text) {
    return std::make_shared<Windows::Foundation::Uri>(platform::hstring(text));
}

// The code a call raised (S_OK when it raised nothing).
template <class F>
HRESULT codeOf(F&& f) {
    try {
        f();
        return S_OK;
    } catch (...) {
        return platform::to_hresult();
    }
}

}  // namespace websurface_test
