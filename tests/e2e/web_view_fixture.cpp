/*
 * Runs a test fixture on the WebKit engine that builds a WebView on the UI thread and turns each
 * of its events into a text line in a mutex-guarded log. record appends from the handlers and
 * wakes waitForEvent, which scans the log from a given index; load clears the log, starts a
 * navigation and waits for its "Completed" line. invoke starts a script call on the UI thread and
 * waits for it on the calling thread, and decodePng unpacks PNG bytes through libpng.
 */
#include "web_view_fixture.h"

#include <png.h>

#include <cstdint>

namespace e2e {

using namespace Windows::UI::Xaml::Controls;

namespace {
std::string text(const std::shared_ptr<Windows::Foundation::Uri>& u) {
    return u ? platform::toUtf8(u->AbsoluteUri().view()) : "-";
}
const char* permissionName(WebViewPermissionType t) {
    switch (t) {
    case WebViewPermissionType::Geolocation: return "Geolocation";
    case WebViewPermissionType::Media: return "Media";
    case WebViewPermissionType::WebNotifications: return "WebNotifications";
    case WebViewPermissionType::PointerLock: return "PointerLock";
    case WebViewPermissionType::Screen: return "Screen";
    default: return "Other";
    }
}
}  // namespace

std::shared_ptr<Windows::Foundation::Uri> uri(const std::string& t) {
    return std::make_shared<Windows::Foundation::Uri>(platform::hstring(platform::toUtf16(t)));
}

void WebKitViewTest::SetUp() {
    // The engine is set before makeView, so the first view is created after the choice.
    platform::web::setEngine(platform::web::Engine::WebKit);
    makeView();
}

void WebKitViewTest::TearDown() {
    // The view is released on the UI thread, where it was created.
    runOnUi([&] { view.reset(); });
}

void WebKitViewTest::makeView(double width, double height) {
    runOnUi([&] {
        // The old view is released before its successor is built, so the fixture never holds two
        // views.
        view.reset();
        view = std::make_shared<WebView>(WebViewExecutionMode::SeparateThread);
        view->Width(width);
        view->Height(height);
        view->NavigationStarting([this](auto&, const auto& a) {
            if (onStarting) onStarting(a);
            record("Starting " + text(a->Uri()));
        });
        view->ContentLoading([this](auto&, const auto& a) { record("ContentLoading " + text(a->Uri())); });
        view->DOMContentLoaded([this](auto&, const auto& a) { record("DOMContentLoaded " + text(a->Uri())); });
        view->NavigationCompleted([this](auto&, const auto& a) {
            record(std::string("Completed ") + (a->IsSuccess() ? "true " : "false ") +
                   std::to_string(static_cast<int>(a->WebErrorStatus())) + " " + text(a->Uri()));
        });
        view->NewWindowRequested([this](auto&, const auto& a) {
            a->Handled(true);
            record("NewWindow " + text(a->Uri()));
        });
        view->UnsupportedUriSchemeIdentified([this](auto&, const auto& a) {
            a->Handled(true);
            record("Unsupported " + text(a->Uri()));
        });
        view->SeparateProcessLost([this](auto&, const auto&) { record("ProcessLost"); });
        view->LongRunningScriptDetected([this](auto&, const auto&) { record("LongRunningScript"); });
        view->PermissionRequested([this](auto&, const auto& a) {
            auto request = a->PermissionRequest();
            if (onPermission) onPermission(request);
            record(std::string("Permission ") + permissionName(request->PermissionType()));
        });
    });
    // Clears the log so that a new view starts with no lines before its own events.
    clearEvents();
}

void WebKitViewTest::record(std::string t) {
    {
        std::lock_guard l(m_);
        events_.push_back(std::move(t));
    }
    // Waiters are woken after the lock is released, so they can take it at once.
    changed_.notify_all();
}

std::vector<std::string> WebKitViewTest::events() const {
    std::lock_guard l(m_);
    return events_;
}

void WebKitViewTest::clearEvents() {
    std::lock_guard l(m_);
    events_.clear();
}

int WebKitViewTest::waitForEvent(const std::string& prefix, std::size_t from, std::chrono::milliseconds timeout) const {
    std::unique_lock l(m_);
    int found = -1;
    // The predicate is checked before any wait, so an event already written returns at once; on
    // timeout, found stays -1. With ["Starting x", "Completed true 0 x"], prefix "Completed" and
    // from 0, the result is 1.
    changed_.wait_for(l, timeout, [&] {
        for (std::size_t i = from; i < events_.size(); ++i)
            if (events_[i].rfind(prefix, 0) == 0) {
                found = static_cast<int>(i);
                return true;
            }
        return false;
    });
    return found;
}

std::vector<std::string> WebKitViewTest::load(const std::function<void(WebView&)>& start) {
    // The log is cleared first, so waiting from index 0 finds this navigation's "Completed" rather
    // than an earlier one's.
    clearEvents();
    runOnUi([&] { start(*view); });
    // This uses EXPECT rather than ASSERT, so the events gathered are returned even when the wait
    // times out.
    EXPECT_GE(waitForEvent("Completed"), 0) << "no NavigationCompleted";
    return events();
}

WebKitViewTest::ScriptOutcome WebKitViewTest::invoke(const std::string& function, const std::vector<std::string>& args) {
    auto op = runOnUi([&] {
        std::vector<platform::hstring> list;
        for (const auto& a : args) list.emplace_back(platform::toUtf16(a));
        return view->InvokeScriptAsync(platform::hstring(platform::toUtf16(function)), list);
    });
    ScriptOutcome outcome;
    try {
        // get() waits on this thread, outside the UI thread. A failure's HRESULT goes to code and
        // its message to value.
        outcome.value = platform::toUtf8(op.get().view());
    } catch (const platform::hresult_error& e) {
        outcome.code = e.code();
        outcome.value = e.messageUtf8();
    }
    return outcome;
}

bool decodePng(const std::vector<std::uint8_t>& png, int* width, int* height, std::vector<std::uint8_t>* rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    // With the format set to 8-bit RGBA, PNG_IMAGE_SIZE is width times height times 4, so a 2 by 3
    // image takes 24 bytes. The stride of 0 below means rows are packed without padding.
    rgba->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) return false;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

}  // namespace e2e
