#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/display.h"
#include "platform/ui/display.h"
#include "platform/ui/xaml.h"

using namespace Windows::UI::Xaml;
using namespace Windows::UI::Xaml::Controls;
using platform::as;

namespace {
// The test thread plays the UI thread.
class XamlTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ui::setUiThread(true); }
    void TearDown() override {
        platform::testing::resetWindow();
        platform::testing::resetDisplay();
        platform::ui::setUiThread(false);
    }
};
}  // namespace

TEST_F(XamlTest, PanelChildrenKeepOrderAndParent) {
    auto panel = std::make_shared<StackPanel>();
    auto a = std::make_shared<Image>(), b = std::make_shared<Image>();
    panel->Children().Append(a);
    panel->Children().InsertAt(0, b);
    EXPECT_EQ(platform::testing::describeTree(panel), "StackPanel(Image, Image)");
    EXPECT_EQ(panel->Children().GetAt(0), b);
    EXPECT_EQ(Media::VisualTreeHelper::GetParent(a), panel);

    std::uint32_t index = 99;
    ASSERT_TRUE(panel->Children().IndexOf(a, index));
    EXPECT_EQ(index, 1u);
    panel->Children().RemoveAt(index);
    EXPECT_EQ(Media::VisualTreeHelper::GetParent(a), nullptr);
    EXPECT_FALSE(panel->Children().IndexOf(a, index));
    EXPECT_THROW(panel->Children().GetAt(5), platform::hresult_error);

    auto other = std::make_shared<Canvas>();
    EXPECT_THROW(other->Children().Append(b), platform::hresult_invalid_argument) << "one parent only";
}

TEST_F(XamlTest, CastsFailWithNoSuchInterface) {
    std::shared_ptr<UIElement> e = std::make_shared<Frame>();
    EXPECT_THROW(as<Panel>(e), platform::hresult_no_interface);
    EXPECT_EQ(platform::try_as<Panel>(e), nullptr);
    EXPECT_NE(as<ContentControl>(e), nullptr);
    EXPECT_EQ(as<Panel>(std::shared_ptr<UIElement>()), nullptr) << "null stays null";
}

TEST_F(XamlTest, FrameShowsRegisteredPageAndContentHasParent) {
    struct TestPage : Page {
        void OnNavigatedTo(const std::shared_ptr<platform::Object>& p) override { navigated = true; }
        bool navigated = false;
    };
    Frame::RegisterPageType("Test.Page", [] { return std::make_shared<TestPage>(); });
    auto frame = std::make_shared<Frame>();
    EXPECT_FALSE(frame->Navigate("Unknown.Page"));
    ASSERT_TRUE(frame->Navigate("Test.Page"));
    auto page = as<TestPage>(frame->Content());
    EXPECT_TRUE(page->navigated);
    EXPECT_EQ(page->Frame(), frame);
    auto grid = std::make_shared<Grid>();
    page->Content(grid);
    EXPECT_EQ(Media::VisualTreeHelper::GetParent(grid), page);
    EXPECT_EQ(platform::testing::describeTree(frame), "Frame(Page(Grid()))");
}

TEST_F(XamlTest, ElementsRefuseOtherThreads) {
    auto panel = std::make_shared<StackPanel>();
    auto transform = std::make_shared<Media::TranslateTransform>();
    std::vector<HRESULT> codes;
    std::thread([&] {
        auto code = [&](auto f) {
            try {
                f();
                codes.push_back(S_OK);
            } catch (const platform::hresult_error& e) {
                codes.push_back(e.code());
            }
        };
        code([&] { panel->Width(3); });
        code([&] { panel->Children().Size(); });
        code([&] { transform->X(1); });
        code([&] { Window::Current(); });
        code([&] { std::make_shared<Image>(); });
        code([&] { Windows::Graphics::Display::DisplayInformation::GetForCurrentView(); });
    }).join();
    for (HRESULT c : codes) EXPECT_EQ(c, RPC_E_WRONG_THREAD);
    EXPECT_EQ(codes.size(), 6u);
}

TEST_F(XamlTest, WindowContentAndSizeChanged) {
    auto window = Window::Current();
    EXPECT_EQ(window, Window::Current()) << "one window";
    EXPECT_EQ(platform::testing::describeWindow(), "null");
    auto panel = std::make_shared<Canvas>();
    window->Content(panel);
    EXPECT_EQ(platform::testing::describeWindow(), "Canvas()");
    int calls = 0;
    auto token = window->SizeChanged([&](auto&, auto& args) {
        ++calls;
        EXPECT_EQ(args->Size.Width, 800);
    });
    window->setBounds({0, 0, 800, 600});
    window->SizeChanged(token);
    window->setBounds({0, 0, 900, 600});
    EXPECT_EQ(calls, 1);
}

TEST_F(XamlTest, DisplaySettingsComeFromTheTestingInterface) {
    using Windows::Graphics::Display::DisplayInformation;
    using Windows::UI::ViewManagement::ApplicationView;
    EXPECT_EQ(DisplayInformation::GetForCurrentView()->RawPixelsPerViewPixel(), 1.0);
    platform::testing::setDisplayScale(1.5);
    platform::testing::setVisibleBounds({0, 0, 4000, 3000});
    EXPECT_EQ(DisplayInformation::GetForCurrentView()->RawPixelsPerViewPixel(), 1.5);
    EXPECT_EQ(ApplicationView::GetForCurrentView()->VisibleBounds().Width, 4000);
}
