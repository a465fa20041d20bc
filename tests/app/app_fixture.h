// The application on the scripted platform: a UI thread, the scripted engine class,
// the package's markup from the source folder, and a current directory of the test's
// own holding the manifest it writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "App.h"
#include "fake_engine.h"
#include "platform/testing/application.h"
#include "platform/testing/display.h"
#include "platform/testing/ui_thread_test.h"
#include "platform/ui/xaml.h"

namespace apptest {

using namespace Windows::ApplicationModel::Activation;
using namespace Windows::UI::Xaml;

class AppTest : public platform::testing::UiThreadTest {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("app-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        platform::testing::setInstallFolder(APP_SOURCE_DIR);
        Corvane_Atelier::RegisterXamlTypes();
        writeManifest(R"(<Package><uap:SplashScreen Image="a.png" BackgroundColor="#FF8000"/></Package>)");
    }
    void TearDown() override {
        platform::testing::runOnUi([] {
            platform::testing::resetWindow();
            platform::testing::resetApplication();
        });
        platform::testing::drainUi();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void writeManifest(const std::string& text) { std::ofstream(folder_ / "AppxManifest.xml") << text; }
    void removeManifest() { std::filesystem::remove(folder_ / "AppxManifest.xml"); }

    // Makes the App on the UI thread, as the initialisation callback does.
    void startApp() {
        platform::testing::runOnUi([] { platform::make<Corvane_Atelier::App>(); });
    }
    static std::shared_ptr<Corvane_Atelier::App> app() {
        return platform::as<Corvane_Atelier::App>(Application::Current());
    }
    static std::shared_ptr<LaunchActivatedEventArgs> launchArgs(std::u16string arguments) {
        return std::make_shared<LaunchActivatedEventArgs>(platform::hstring(arguments), ApplicationExecutionState::NotRunning);
    }
    void launch(std::u16string arguments = u"") {
        platform::testing::runOnUi([&] { platform::testing::activate(launchArgs(arguments)); });
    }

    static int activationCount() {
        return platform::testing::runOnUi([] { return Window::Current()->activationCount(); });
    }
    static std::size_t sizeHandlers() {
        return platform::testing::runOnUi([] { return Window::Current()->sizeChangedHandlerCount(); });
    }
    std::vector<HRESULT> raiseRenderingStarted() {
        return platform::testing::runOnUi([&] { return engine_.raiseRenderingStarted(); });
    }

    // Empties the window and waits until its page has ended (a work item of the page
    // may hold it a little longer); whether it did.
    bool emptyWindowAndAwaitPageEnd() {
        std::weak_ptr<Controls::Page> weak = platform::testing::runOnUi([] { return page(); });
        platform::testing::runOnUi([] { platform::testing::resetWindow(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return weak.expired();
    }

    // The page the window shows, or null.
    static std::shared_ptr<Controls::Page> page() {
        auto frame = std::dynamic_pointer_cast<Controls::Frame>(Window::Current()->Content());
        return frame ? std::dynamic_pointer_cast<Controls::Page>(frame->Content()) : nullptr;
    }
    template <class T>
    static std::shared_ptr<T> named(const char16_t* name) {
        return platform::as<T>(page()->FindName(platform::hstring(name)));
    }

    // Waits (polling) for a condition checked on the UI thread.
    template <class F>
    bool eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (platform::testing::runOnUi(condition)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    FakeEngineRegistration registration_;
    FakeEngine& engine_ = registration_.engine();
    std::filesystem::path folder_;
};

}  // namespace apptest
