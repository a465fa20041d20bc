/*
 * Tests how the window content follows the focus of a mixed-reality app. Losing focus takes the
 * window's content away and keeps it, and gaining focus puts the kept content back or, when
 * nothing is kept, logs one error. Each test starts with a fresh Grid as the content, drives focus
 * through the exported handler, and reads the content on the UI thread.
 */
#include "platform/ui/xaml.h"
#include "plugin/plugin_fixture.h"

using namespace websurface::testing;
using namespace Windows::UI::Xaml;
using namespace Windows::UI::Xaml::Controls;
using platform::testing::runOnUi;

namespace {

class MixedRealityFocusTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        grid = runOnUi([] {
            auto g = std::make_shared<Grid>();
            Window::Current()->Content(g);
            return g;
        });
    }
    // The export takes an int, so the flag becomes 1 or 0; drain lets the queued UI work run
    // before the test reads the window.
    void focus(bool hasFocus) {
        WebView_handleMixedRealityAppFocusChanged(hasFocus ? 1 : 0);
        drain();
    }
    std::shared_ptr<UIElement> content() {
        return runOnUi([] { return Window::Current()->Content(); });
    }
    std::vector<std::string> errors() { return log.texts('e'); }

    std::shared_ptr<Grid> grid;
};

const std::string kNothingKept =
    "UwpWebView::handleMixedRealityAppFocusChanged is unable to restore the window content because it is null";

}  // namespace

TEST_F(MixedRealityFocusTest, ContentLeavesWithFocusAndComesBackWithIt) {
    focus(false);
    EXPECT_EQ(content(), nullptr);
    focus(true);
    EXPECT_EQ(content(), grid);
    EXPECT_TRUE(log.lines().empty());

    // The first restore used up what was kept, so this gain leaves the Grid in place and logs
    // kNothingKept once.
    focus(true);  // nothing kept any more
    EXPECT_EQ(content(), grid);
    EXPECT_EQ(errors(), std::vector<std::string>{kNothingKept});
}

TEST_F(MixedRealityFocusTest, SecondLossKeepsTheEmptyWindowAndReleasesTheFirstContent) {
    std::weak_ptr<Grid> first = grid;
    focus(false);
    grid.reset();
    // The second loss keeps the now-empty window in place of the first content, dropping the last
    // strong reference to the first Grid; regaining focus leaves the window null and reports
    // nothing kept.
    focus(false);
    EXPECT_TRUE(first.expired()) << "the first kept content is released";
    focus(true);
    EXPECT_EQ(content(), nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{kNothingKept});
}

TEST_F(MixedRealityFocusTest, WebViewMadeWhileAwayIsReplacedByTheKeptContent) {
    focus(false);
    void* view = WebView_newInNative2DMode("away", 0, 0, 10, 10);
    drain();
    auto panel = std::dynamic_pointer_cast<StackPanel>(content());
    ASSERT_NE(panel, nullptr) << "the new view gets a panel of its own as the window's content";
    EXPECT_EQ(runOnUi([&] { return panel->Children().Size(); }), 1u);
    focus(true);
    EXPECT_EQ(content(), grid);
    WebView_destroy(view);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
}
