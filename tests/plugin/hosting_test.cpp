/*
 * Tests the C exports that host a native 2D view. Render-event ids are deposited for a view and
 * redeemed by the render function. The tests also cover where the control lands in the window's
 * XAML tree, how its placement is scaled, and how destroy and failed creation end an instance.
 * DepositTest adds settle(), which waits until the thread pool and then the UI thread have run
 * their queued work, so the tests can show that a render under way keeps its instance alive. Views
 * come from WebView_newInNative2DMode and their controls from ScriptedWebView. Each case destroys
 * its view and drains or waits for the release before the next. The last test loads the built
 * library and checks its exported names.
 */
#include <dlfcn.h>

#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/PluginState.h"
#include "core/UwpWebView.h"
#include "platform/system/threading.h"
#include "platform/testing/display.h"
#include "platform/ui/xaml.h"
#include "plugin/plugin_fixture.h"

using namespace websurface;
using namespace websurface::testing;
using namespace Windows::UI::Xaml;
using namespace Windows::UI::Xaml::Controls;
using platform::testing::runOnUi;
using platform::testing::ScriptedWebView;

namespace {

// A native 2D view that counts its renders.
class CountingView : public UwpWebView {
public:
    // The counter belongs to the test. Each render adds one, so the tests can count how many
    // deposits were redeemed.
    explicit CountingView(std::atomic<int>* renders) : UwpWebView("counting", 0, 0, 10, 10, true), renders(renders) {}
    void render() override { ++*renders; }
    std::atomic<int>* renders;
};

// The defaults give the id "v1" and a 300 by 200 size, the values later tests expect in logged
// messages and control widths.
void* newNative(const char* id = "v1", int x = 0, int y = 0, int w = 300, int h = 200) {
    return WebView_newInNative2DMode(id, x, y, w, h);
}

class DepositTest : public PluginTest {
protected:
    // Waits until the work queued so far on the thread pool, and then on the UI thread, has
    // run: one low-priority item per worker, all running at once, hold every worker, so each
    // item queued before them has finished.
    bool settle() {
        struct Barrier {
            std::mutex m;
            std::condition_variable cv;
            std::size_t arrived = 0;
        };
        // One barrier item per pool thread: only when every worker holds one has each item queued
        // earlier finished.
        const std::size_t workers = platform::threading::poolThreadCount();
        // The 20 s deadline bounds every wait. If the pool never fills, settle returns false
        // instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Shared ownership keeps the barrier alive for items still waiting, even if settle has
        // already returned on a timeout.
        auto barrier = std::make_shared<Barrier>();
        auto all = [barrier, workers] { return barrier->arrived == workers; };
        for (std::size_t i = 0; i < workers; ++i)
            Windows::System::Threading::ThreadPool::RunAsync(
                [barrier, all, deadline](const Windows::Foundation::IAsyncAction&) {
                    std::unique_lock lock(barrier->m);
                    ++barrier->arrived;
                    barrier->cv.notify_all();
                    // Each item keeps its worker busy until all items have arrived or the deadline
                    // passes, so no worker can pick up the next one.
                    barrier->cv.wait_until(lock, deadline, all);
                },
                Windows::System::Threading::WorkItemPriority::Low);
        {
            std::unique_lock lock(barrier->m);
            // The test thread waits on the same condition. On a timeout it returns false before
            // touching the UI thread.
            if (!barrier->cv.wait_until(lock, deadline, all)) return false;
        }
        // drain() then runs what the pool items may have posted to the UI thread.
        drain();
        return true;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Render-event ids

TEST_F(DepositTest, FirstIdsOfAFreshProcessAreZeroOneTwo) {
    // A fresh process starts its ids at 0. Of the renders 0, 1, 2, 1 and 7, only the first use of
    // each deposited id renders, giving 3. The second 1 and the never-deposited 7 are ignored
    // without logging.
    std::atomic<int> renders{0};
    auto* view = new CountingView(&renders);
    EXPECT_EQ(WebView_depositPointer(view), 0);
    EXPECT_EQ(WebView_depositPointer(view), 1) << "the same instance gets a new id";
    EXPECT_EQ(WebView_depositPointer(view), 2);
    auto render = WebView_getRenderFunction();
    for (int id : {0, 1, 2, 1, 7}) render(id);  // 1 a second time, 7 never deposited
    EXPECT_EQ(renders.load(), 3) << "each deposit renders once";
    EXPECT_TRUE(log.lines().empty()) << "an unknown id logs nothing";
    WebView_destroy(view);
    drain();
}

// The counter is unsigned and read as a signed id. 2147483647 is returned as is, and the next
// counter value, 2147483648, reads as -2147483648. 4294967295 reads as -1, and the counter then
// wraps to 0. Id 0 is still deposited, so it is skipped and 1 is returned. Rendering all five
// redeems each once and leaves no deposits.
TEST_F(DepositTest, IdsWrapAsSignedAndSkipThoseStillDeposited) {
    std::atomic<int> renders{0};
    auto* view = new CountingView(&renders);
    ASSERT_EQ(WebView_depositPointer(view), 0);  // stays deposited across the wrap
    websurface::testing::setNextDepositId(2147483647u);
    EXPECT_EQ(WebView_depositPointer(view), 2147483647);
    EXPECT_EQ(WebView_depositPointer(view), -2147483647 - 1) << "counter 2147483648 reads negative";
    websurface::testing::setNextDepositId(4294967295u);
    EXPECT_EQ(WebView_depositPointer(view), -1);
    EXPECT_EQ(WebView_depositPointer(view), 1) << "0 is still deposited and skipped";
    for (int id : {0, 2147483647, -2147483647 - 1, -1, 1}) WebView_getRenderFunction()(id);
    EXPECT_EQ(renders.load(), 5);
    EXPECT_EQ(websurface::testing::depositCount(), 0u);
    WebView_destroy(view);
    drain();
}

// One removal erases one of the two deposits. Rendering both ids then renders once in all, and a
// removal with no deposit left does nothing.
TEST_F(DepositTest, RemovePointerErasesOneOfTwoDeposits) {
    std::atomic<int> renders{0};
    auto* view = new CountingView(&renders);
    int a = WebView_depositPointer(view);
    int b = WebView_depositPointer(view);
    WebView_removePointer(view);
    EXPECT_EQ(websurface::testing::depositCount(), 1u);
    WebView_getRenderFunction()(a);
    WebView_getRenderFunction()(b);
    EXPECT_EQ(renders.load(), 1) << "the other deposit still redeems once";
    WebView_removePointer(view);  // none left: nothing happens
    WebView_destroy(view);
    drain();
}

// 20000 deposits race with a render thread that redeems each id twice. The total must equal the
// number of ids, so each id is redeemed exactly once.
TEST_F(DepositTest, ConcurrentDepositsAndRenderEventsRedeemEachIdOnce) {
    std::atomic<int> renders{0};
    auto* view = new CountingView(&renders);
    constexpr int kIds = 20000;
    std::vector<int32_t> ids(kIds);
    std::atomic<int> published{0};
    std::thread renderThread([&] {
        // The published count is raised only after ids[i] is written, so the render thread never
        // reads an id that has not been stored yet.
        for (int i = 0; i < kIds; ++i) {
            while (published.load() <= i) std::this_thread::yield();
            WebView_getRenderFunction()(ids[i]);
            WebView_getRenderFunction()(ids[i]);
        }
    });
    for (int i = 0; i < kIds; ++i) {
        ids[i] = WebView_depositPointer(view);
        published.store(i + 1);
    }
    renderThread.join();
    EXPECT_EQ(renders.load(), kIds);
    WebView_destroy(view);
    drain();
}

// A render blocked inside the view keeps destroy from freeing it. Even after settle(), the
// instance lives until the render returns, and is freed only then.
TEST_F(DepositTest, ARenderUnderWayHoldsTheEndOfItsInstanceBack) {
    // A view whose render waits for the test, and which says when it is freed.
    class SlowView : public UwpWebView {
    public:
        SlowView(std::promise<void>* entered, std::shared_future<void> release, std::atomic<bool>* freed)
            : UwpWebView("slow", 0, 0, 10, 10, true), entered(entered), release(std::move(release)), freed(freed) {}
        // Sets the flag when the instance is freed, so the test can see when the destroy
        // completes.
        ~SlowView() override { freed->store(true); }
        // Signals that the render has started, then blocks until the test releases it.
        void render() override {
            entered->set_value();
            release.wait();
        }
        std::promise<void>* entered;
        std::shared_future<void> release;
        std::atomic<bool>* freed;
    };
    std::promise<void> entered, release;
    std::atomic<bool> freed{false};
    auto* view = new SlowView(&entered, release.get_future().share(), &freed);
    int32_t id = WebView_depositPointer(view);
    std::thread renderThread([id] { WebView_getRenderFunction()(id); });
    // Destroy is called only once the render is known to be running inside the instance.
    entered.get_future().wait();
    WebView_destroy(view);
    EXPECT_TRUE(settle()) << "the destroy's steps on the pool and the UI thread have run";
    EXPECT_FALSE(freed.load()) << "the render still runs in it";
    release.set_value();
    renderThread.join();
    EXPECT_TRUE(waitUntil([&] { return freed.load(); }));
}

// ---------------------------------------------------------------------------
// The control in the window's tree

TEST_F(PluginTest, ControlGoesIntoTheWindowForEachKindOfContent) {
    // The control goes first into a panel that is the window's content, or into a panel on a
    // frame's page. A page without content logs an error and stays without the control. No
    // content, an empty frame or a plain element leaves the window showing a StackPanel that holds
    // only the control.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<UIElement>()> content;
        std::string tree;
        bool logsError;
    };
    // Registers a page type, navigates a new frame to it, and puts the given content on the page
    // when there is any.
    auto pageWith = [](std::shared_ptr<UIElement> pageContent) {
        Frame::RegisterPageType("Test.EmptyPage", [] { return std::make_shared<Page>(); });
        auto frame = std::make_shared<Frame>();
        frame->Navigate("Test.EmptyPage");
        if (pageContent) platform::as<Page>(frame->Content())->Content(pageContent);
        return frame;
    };
    Case cases[] = {
        {"panel", [] {
             auto p = std::make_shared<Canvas>();
             p->Children().Append(std::make_shared<Image>());
             return p;
         }, "Canvas(WebView, Image)", false},
        {"page with panel", [&] {
             auto grid = std::make_shared<Grid>();
             grid->Children().Append(std::make_shared<Image>());
             return pageWith(grid);
         }, "Frame(Page(Grid(WebView, Image)))", false},
        {"page without content", [&] { return pageWith(nullptr); }, "Frame(Page())", true},
        {"no content", [] { return nullptr; }, "StackPanel(WebView)", false},
        {"frame without content", [] { return std::make_shared<Frame>(); }, "StackPanel(WebView)", false},
        {"neither panel nor frame", [] { return std::make_shared<Image>(); }, "StackPanel(WebView)", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        runOnUi([&] { Window::Current()->Content(c.content()); });
        log.clear();
        void* view = newNative();
        drain();
        EXPECT_EQ(runOnUi([] { return platform::testing::describeWindow(); }), c.tree);
        auto errors = log.texts('e');
        EXPECT_EQ(errors, c.logsError ? std::vector<std::string>{"Unable to add the WebView instance to the XAML tree."}
                                      : std::vector<std::string>{});
        // Sized even outside the tree.
        EXPECT_EQ(runOnUi([] { return ScriptedWebView::last()->control()->Width(); }), 300);
        WebView_destroy(view);
        ASSERT_TRUE(waitUntil([] { return ScriptedWebView::last()->released(); }));
        // The window is reset after each case, so the next case starts from its own content.
        runOnUi([] { platform::testing::resetWindow(); });
    }
}

// A page whose content is not a panel ends the set-up. The control is left unsized (its Width
// reads NaN) and has no handlers, so a navigation reports nothing. Destroy still releases it.
TEST_F(PluginTest, PageHoldingSomethingOtherThanAPanelEndsTheSetUp) {
    runOnUi([] {
        Frame::RegisterPageType("Test.ImagePage", [] {
            auto p = std::make_shared<Page>();
            p->Content(std::make_shared<Image>());
            return p;
        });
        auto frame = std::make_shared<Frame>();
        frame->Navigate("Test.ImagePage");
        Window::Current()->Content(frame);
    });
    void* view = newNative();
    drain();
    auto control = ScriptedWebView::last();
    ASSERT_TRUE(control);
    // The cast failed: no size and no handlers were set on the control.
    EXPECT_TRUE(std::isnan(runOnUi([&] { return control->control()->Width(); })));
    runOnUi([&] { control->raiseNavigationStarting("https://example.test/"); });
    EXPECT_TRUE(log.messages().empty());
    WebView_destroy(view);
    EXPECT_TRUE(waitUntil([&] { return control->released(); })) << "destroy still frees it";
}

// Each value is divided by the display scale and truncated. At 1.5, 10 gives 6.67 and so 6, 20
// gives 13, 301 gives 200, and 200 gives 133. At 1.0, -7 stays -7. The top-left alignment makes
// the translate an offset from the corner, and the background is transparent.
TEST_F(PluginTest, NativePlacementIsDividedByTheDisplayScaleAndTruncated) {
    struct Case {
        double scale;
        int x, y, w, h;
        double tx, ty, width, height;
    } cases[] = {
        {2.0, 10, 20, 300, 200, 5, 10, 150, 100},
        {1.5, 10, 20, 301, 200, 6, 13, 200, 133},
        {1.0, -7, 0, 1, 0, -7, 0, 1, 0},
    };
    for (auto& c : cases) {
        platform::testing::setDisplayScale(c.scale);
        void* view = newNative("v", c.x, c.y, c.w, c.h);
        drain();
        auto control = ScriptedWebView::last()->control();
        runOnUi([&] {
            auto t = platform::as<Media::TranslateTransform>(control->RenderTransform());
            EXPECT_EQ(t->X(), c.tx) << c.scale;
            EXPECT_EQ(t->Y(), c.ty) << c.scale;
            EXPECT_EQ(control->Width(), c.width) << c.scale;
            EXPECT_EQ(control->Height(), c.height) << c.scale;
            EXPECT_EQ(control->VerticalAlignment(), VerticalAlignment::Top);
            EXPECT_EQ(control->HorizontalAlignment(), HorizontalAlignment::Left);
            EXPECT_EQ(control->DefaultBackgroundColor(), Windows::UI::Colors::Transparent());
        });
        WebView_destroy(view);
        drain();
    }
}

// setRect divides by the scale of 2: 300 by 200 becomes 150 by 100, and (40, 60) becomes (20, 30).
// resize sets the size as given and leaves the position alone. Any non-zero visibility shows the
// control.
TEST_F(PluginTest, LayoutOperations) {
    platform::testing::setDisplayScale(2.0);
    void* view = newNative();
    drain();
    auto control = ScriptedWebView::last()->control();
    std::shared_ptr<Media::Transform> first = runOnUi([&] { return control->RenderTransform(); });

    WebView_setRect(view, 0, 0, 300, 200);
    drain();
    runOnUi([&] {
        auto t = platform::as<Media::TranslateTransform>(control->RenderTransform());
        EXPECT_NE(t, first) << "a new transform replaces the old one";
        EXPECT_EQ(t->X(), 0);
        EXPECT_EQ(control->Width(), 150);
        EXPECT_EQ(control->Height(), 100);
    });
    WebView_setRect(view, 40, 60, 300, 200);
    WebView_resize(view, 300, 200);  // no division by the scale, position untouched
    drain();
    runOnUi([&] {
        auto t = platform::as<Media::TranslateTransform>(control->RenderTransform());
        EXPECT_EQ(t->X(), 20);
        EXPECT_EQ(t->Y(), 30);
        EXPECT_EQ(control->Width(), 300);
        EXPECT_EQ(control->Height(), 200);
    });
    WebView_setVisible(view, 0);
    drain();
    EXPECT_EQ(runOnUi([&] { return control->Visibility(); }), Visibility::Collapsed);
    WebView_setVisible(view, 5);
    drain();
    EXPECT_EQ(runOnUi([&] { return control->Visibility(); }), Visibility::Visible);

    // In native 2D mode, coordinates pass through unchanged (-17 stays -17), and focus goes to the
    // native control.
    auto* instance = static_cast<UwpWebView*>(view);
    EXPECT_EQ(runOnUi([&] { return instance->scaledWidth(); }), 300);
    EXPECT_EQ(instance->toViewCoordinate(-17), -17);
    EXPECT_TRUE(instance->focusesNativeControl());

    // Each zoom call logs its own warning and leaves the size as it was.
    WebView_zoomIn(view);
    WebView_zoomIn(view);
    WebView_zoomOut(view);
    std::string in = "IWebView.ZoomIn() was called, but ZoomIn() is disabled when running in native 2D mode.";
    std::string out = "IWebView.ZoomOut() was called, but ZoomOut() is disabled when running in native 2D mode.";
    EXPECT_EQ(log.texts('w'), (std::vector<std::string>{in, in, out}));
    EXPECT_EQ(runOnUi([&] { return control->Width(); }), 300) << "zoom changes nothing in 2D";
    WebView_destroy(view);
}

// The storage setting is read when a control is made: the control created before it still has
// IndexedDB on. The setting is turned back on at the end.
TEST_F(PluginTest, StorageSettingAppliesToControlsCreatedAfterwards) {
    void* before = newNative("a");
    drain();
    WebView_setStorageEnabled(0);
    void* after = newNative("b");
    drain();
    auto all = ScriptedWebView::all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(runOnUi([&] { return all[0]->control()->Settings()->IsIndexedDBEnabled(); }));
    EXPECT_FALSE(runOnUi([&] { return all[1]->control()->Settings()->IsIndexedDBEnabled(); }));
    WebView_setStorageEnabled(1);
    WebView_destroy(before);
    WebView_destroy(after);
}

// ---------------------------------------------------------------------------
// The end of an instance

TEST_F(PluginTest, DestroyNavigatesAwayRemovesTheControlAndFreesTheInstance) {
    runOnUi([] {
        auto panel = std::make_shared<Grid>();
        panel->Children().Append(std::make_shared<Image>());
        Window::Current()->Content(panel);
    });
    void* view = newNative();
    auto control = lastControl();
    ASSERT_EQ(runOnUi([] { return platform::testing::describeWindow(); }), "Grid(WebView, Image)");
    WebView_destroy(view);
    ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    EXPECT_EQ(control->callTexts().back(), "Navigate about:blank");
    EXPECT_EQ(runOnUi([] { return platform::testing::describeWindow(); }), "Grid(Image)");
    EXPECT_TRUE(log.texts('e').empty());
}

// A page that is not a panel holds neither the control at creation nor at destroy, so two errors
// are logged. The instance is still released.
TEST_F(PluginTest, DestroyOutsideAPanelLogsAndStillFrees) {
    runOnUi([] {
        Frame::RegisterPageType("Test.BarePage", [] { return std::make_shared<Page>(); });
        auto frame = std::make_shared<Frame>();
        frame->Navigate("Test.BarePage");
        Window::Current()->Content(frame);
    });
    void* view = newNative();
    auto control = lastControl();
    WebView_destroy(view);
    ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    EXPECT_EQ(log.texts('e'), (std::vector<std::string>{
                                  "Unable to add the WebView instance to the XAML tree.",
                                  "Couldn't remove the native webview from the XAML tree because its parent isn't a panel.",
                              }));
}

// A failing about:blank navigation does not stop the rest of the destroy. The control is removed,
// leaving its StackPanel empty, and is released.
TEST_F(PluginTest, DestroyFreesTheInstanceEvenWhenTheNavigationFails) {
    void* view = newNative();
    auto control = lastControl();
    platform::testing::failCall("WebView.Navigate", E_FAIL);
    WebView_destroy(view);
    EXPECT_TRUE(waitUntil([&] { return control->released(); }));
    EXPECT_EQ(runOnUi([] { return platform::testing::describeWindow(); }), "StackPanel()");
}

// Only the first DOMContentLoaded, raised before destroy, reports progress 0.66. Events raised
// after destroy in the same step are ignored, and no handler fails.
TEST_F(PluginTest, EventsAfterDestroyAreIgnored) {
    void* view = newNative();
    auto control = lastControl();
    // Destroy and events inside one UI step: the instance is marked but not yet freed.
    runOnUi([&] {
        control->raiseDOMContentLoaded("https://example.test/");
        WebView_destroy(view);
        control->raiseDOMContentLoaded("https://example.test/");
        control->raiseNavigationStarting("https://example.test/");
        control->raiseContentLoading("https://example.test/");
        control->raiseNavigationCompleted("https://example.test/", true);
    });
    ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u) << "only the event before destroy";
    EXPECT_EQ(messages[0], (Message{"v1", "HandleLoadProgressUpdate", "0.66"}));
    EXPECT_TRUE(control->handlerFailures().empty());
}

// failCall is armed again before each creation, since each creation needs its own failure. Each
// error is prefixed with the name of the export that failed.
TEST_F(PluginTest, CreationFailureReturnsNullAndLogsWithTheExportsName) {
    platform::testing::failCall("CoreDispatcher.RunAsync", E_FAIL);
    EXPECT_EQ(WebView_newInNative2DMode("x", 0, 0, 1, 1), nullptr);
    platform::testing::failCall("CoreDispatcher.RunAsync", E_FAIL);
    EXPECT_EQ(WebView_new("y", 1, 1, 0), nullptr);
    auto errors = log.texts('e');
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("[WebView_newInNative2DMode] An exception occurred while creating a new webview: ", 0), 0u);
    EXPECT_EQ(errors[1].rfind("[WebView_new] An exception occurred while creating a new webview: ", 0), 0u);

    // With the log callbacks cleared, a failed creation still returns null and logs nothing.
    WebView_setLogFunctions(nullptr, nullptr, nullptr);
    platform::testing::failCall("CoreDispatcher.RunAsync", E_FAIL);
    EXPECT_EQ(WebView_newInNative2DMode("z", 0, 0, 1, 1), nullptr) << "no callbacks: nothing logged, no crash";
}

TEST_F(PluginTest, ExportsDoNotThrowWithoutAUiThread) {
    void* view = newNative();
    drain();
    // With the UI thread stopped, posting work fails. The exports below must catch that failure,
    // and creation returns null.
    ui->stop();
    // Posting fails now: none of these may let the error cross the C interface.
    WebView_resize(view, 1, 1);
    WebView_setRect(view, 1, 1, 1, 1);
    WebView_setVisible(view, 1);
    EXPECT_EQ(WebView_newInNative2DMode("late", 0, 0, 1, 1), nullptr);
    // A new UI thread lets the destroy run its steps and free the view.
    ui = std::make_unique<platform::testing::UiThread>();
    WebView_destroy(view);
}

// Every function the public header declares can be resolved in the built library by its plain
// name. A mangled C++ symbol of the plug-in is not exported.
TEST(PluginLibrary, ExportsCarryPlainNames) {
    void* lib = dlopen(WEBSURFACE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Every function the public header declares.
    const char* const declared[] = {
#include "export_names.inc"
    };
    // At least 50 names are expected. A smaller count means the names were not read from the
    // header.
    EXPECT_GE(std::size(declared), 50u) << "the header was misread";
    for (const char* name : declared)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "_ZN10websurface7logInfoENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"), nullptr)
        << "internal functions stay hidden";
    dlclose(lib);
}
