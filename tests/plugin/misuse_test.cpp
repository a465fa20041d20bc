// The C interface under misuse, as careless engine scripts call it: each case runs in a
// child process, so a crash fails the case, and must log the error lines it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "core/PluginState.h"
#include "plugin/render_fixture.h"

using namespace websurface;
using namespace websurface::testing;

namespace {

const std::string kNotLive = " is not a live web view (null, never made, or destroyed); ";

// Every export that takes an instance, called with i
struct InstanceExport {
    const char* name;
    std::function<void(void*)> call;
    const char* failure = "the call does nothing.";
};

const std::vector<InstanceExport>& instanceExports() {
    static const std::vector<InstanceExport> all = {
        {"WebView_depositPointer", [](void* v) { EXPECT_EQ(WebView_depositPointer(v), -1); }, "returning -1."},
        {"WebView_removePointer", [](void* v) { WebView_removePointer(v); }},
        {"WebView_resize", [](void* v) { WebView_resize(v, 10, 10); }},
        {"WebView_setRect", [](void* v) { WebView_setRect(v, 0, 0, 10, 10); }},
        {"WebView_setVisible", [](void* v) { WebView_setVisible(v, 1); }},
        {"WebView_setRenderingEnabled", [](void* v) { WebView_setRenderingEnabled(v, 1); }},
        {"WebView_zoomIn", [](void* v) { WebView_zoomIn(v); }},
        {"WebView_zoomOut", [](void* v) { WebView_zoomOut(v); }},
        {"WebView_setDeepLinkingEnabled", [](void* v) { WebView_setDeepLinkingEnabled(v, 1); }},
        {"WebView_setDefaultBackgroundEnabled", [](void* v) { WebView_setDefaultBackgroundEnabled(v, 0); }},
        {"WebView_loadUrl", [](void* v) { WebView_loadUrl(v, "https://example.test/"); }},
        {"WebView_loadHtml", [](void* v) { WebView_loadHtml(v, "<p>x</p>"); }},
        {"WebView_loadUrlWithHeaders", [](void* v) { WebView_loadUrlWithHeaders(v, "https://example.test/", "A: 1"); }},
        {"WebView_goBack", [](void* v) { WebView_goBack(v); }},
        {"WebView_goForward", [](void* v) { WebView_goForward(v); }},
        {"WebView_reload", [](void* v) { WebView_reload(v); }},
        {"WebView_stopLoad", [](void* v) { WebView_stopLoad(v); }},
        {"WebView_canGoBack", [](void* v) { WebView_canGoBack(v); }},
        {"WebView_canGoForward", [](void* v) { WebView_canGoForward(v); }},
        {"WebView_executeJavaScript", [](void* v) { WebView_executeJavaScript(v, "1", "r1"); }},
        {"WebView_click", [](void* v) { WebView_click(v, 1, 2); }},
        {"WebView_movePointer", [](void* v) { WebView_movePointer(v, 1, 2, 0); }},
        {"WebView_pointerDown", [](void* v) { WebView_pointerDown(v, 1, 2, 0, 1); }},
        {"WebView_pointerUp", [](void* v) { WebView_pointerUp(v, 1, 2, 0, 1); }},
        {"WebView_scroll", [](void* v) { WebView_scroll(v, 0, 5); }},
        {"WebView_scrollAtPoint", [](void* v) { WebView_scrollAtPoint(v, 0, 5, 1, 2); }},
        {"WebView_sendKey", [](void* v) { WebView_sendKey(v, "a"); }},
        {"WebView_setFocused", [](void* v) { WebView_setFocused(v, 1); }},
        {"WebView_setConsoleMessageEventsEnabled", [](void* v) { WebView_setConsoleMessageEventsEnabled(v, 1); }},
        {"WebView_setFocusedInputFieldEventsEnabled",
         [](void* v) { WebView_setFocusedInputFieldEventsEnabled(v, 1); }},
        {"WebView_destroy", [](void* v) { WebView_destroy(v); }, "nothing is destroyed."},
    };
    return all;
}

class MisuseTest : public RenderTest {
protected:
    // Calls every instance export with the pointer; the error lines they must log.
    std::vector<std::string> callEveryExport(void* pointer) {
        std::vector<std::string> expected;
        for (const auto& e : instanceExports()) {
            e.call(pointer);
            expected.push_back(std::string("[") + e.name + "] " + pointerText(pointer) + kNotLive + e.failure);
        }
        return expected;
    }
    // A 3D view, ended and freed.
    void* destroyedView() {
        auto* view = newView(16, 16);
        destroy(view);
        return view;
    }
    // A view announced to the engine (the test holds its reference).
    ID3D11ShaderResourceView* announcedView() {
        auto* view = newView(16, 16);
        auto control = controlOf(view);
        control->holdCaptures(true);
        domContentLoaded(control);
        EXPECT_TRUE(finishHeldCapture(control));
        render(view);
        auto views = announced();
        EXPECT_EQ(views.size(), 1u);
        return views.empty() ? nullptr : views[0];
    }

    // Runs in the child: the case, then whether its error lines came, as the exit status.
    [[noreturn]] void runCase(const std::function<std::vector<std::string>()>& misuse) {
        std::vector<std::string> expected = misuse();
        drain();
        std::vector<std::string> errors = log.texts('e');
        bool same = errors == expected;
        if (!same) {
            std::fprintf(stderr, "expected error lines:\n");
            for (const auto& e : expected) std::fprintf(stderr, "  %s\n", e.c_str());
            std::fprintf(stderr, "logged:\n");
            for (const auto& e : errors) std::fprintf(stderr, "  %s\n", e.c_str());
        }
        std::fflush(stderr);
        std::_Exit(same && !::testing::Test::HasFailure() ? 0 : 1);
    }
};

}  // namespace

TEST_F(MisuseTest, NoMisuseCrashesAndEachIsNamedInAnErrorLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int local = 0;
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> misuse;
    } cases[] = {
        {"destroy twice at once",
         [this] {
             auto* view = newView(16, 16);
             WebView_destroy(view);
             WebView_destroy(view);
             return std::vector<std::string>{"[WebView_destroy] " + pointerText(view) + kNotLive +
                                             "nothing is destroyed."};
         }},
        {"destroy again after the end",
         [this] {
             void* view = destroyedView();
             WebView_destroy(view);
             return std::vector<std::string>{"[WebView_destroy] " + pointerText(view) + kNotLive +
                                             "nothing is destroyed."};
         }},
        {"every export with null", [this] { return callEveryExport(nullptr); }},
        {"every export with a pointer never handed out",
         [this, &local] { return callEveryExport(&local); }},
        {"every export while the end is on its way",
         [this] {
             auto* view = newView(16, 16);
             WebView_destroy(view);
             return callEveryExport(view);
         }},
        {"every export after the end", [this] { return callEveryExport(destroyedView()); }},
        {"every export after the end, with views made since",
         [this] {
             void* ended = destroyedView();
             std::set<void*> handles{ended};
             // Views of the same size made and ended in turn: none gets an address handed out before.
             for (int i = 0; i < 20; ++i) {
                 auto* view = newView(16, 16);
                 EXPECT_TRUE(handles.insert(view).second) << "handle reused: " << pointerText(view);
                 if (i % 2 == 0) destroy(view);
             }
             auto* latest = newView(16, 16);
             EXPECT_TRUE(handles.insert(latest).second);
             auto expected = callEveryExport(ended);
             // None of those calls reached the live view: it is still there to destroy.
             WebView_destroy(latest);
             return expected;
         }},
        {"render event for a deposit of an unknown pointer",
         [&local] {
             int id = WebView_depositPointer(&local);
             WebView_getRenderFunction()(id);
             return std::vector<std::string>{"[WebView_depositPointer] " + pointerText(&local) + kNotLive +
                                             "returning -1."};
         }},
        {"render event for a deposit made before destroy",
         [this] {
             auto* view = newView(16, 16);
             int id = WebView_depositPointer(view);
             destroy(view);
             WebView_getRenderFunction()(id);  // the deposit went with the instance
             return std::vector<std::string>{};
         }},
        {"destroyTexture of pointers never announced",
         [this, &local] {
             platform::com_ptr<ID3D11Texture2D> texture;
             D3D11_TEXTURE2D_DESC desc{};
             desc.Width = desc.Height = 4;
             desc.MipLevels = desc.ArraySize = 1;
             desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
             desc.SampleDesc = {1, 0};
             desc.Usage = D3D11_USAGE_DYNAMIC;
             desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
             desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
             EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, texture.put()), S_OK);
             platform::com_ptr<ID3D11ShaderResourceView> own;
             EXPECT_EQ(device->CreateShaderResourceView(texture.get(), nullptr, own.put()), S_OK);
             std::vector<std::string> expected;
             for (void* pointer : {static_cast<void*>(&local), static_cast<void*>(nullptr),
                                   static_cast<void*>(own.get())}) {
                 WebView_destroyTexture(pointer);
                 expected.push_back("[WebView_destroyTexture] " + pointerText(pointer) +
                                    " is not a texture view announced with HandleTextureChanged, or it was given "
                                    "back already; nothing is released.");
             }
             EXPECT_EQ(platform::testing::d3d11::referenceCount(own.get()), 1u) << "the caller's view untouched";
             return expected;
         }},
        {"destroyTexture twice",
         [this] {
             auto* view = announcedView();
             WebView_destroyTexture(view);
             WebView_destroyTexture(view);
             return std::vector<std::string>{"[WebView_destroyTexture] " + pointerText(view) +
                                             " is not a texture view announced with HandleTextureChanged, or it "
                                             "was given back already; nothing is released."};
         }},
        {"a view of negative size",
         [] {
             EXPECT_EQ(WebView_new("neg", -1, 10, 0), nullptr);
             EXPECT_EQ(WebView_new("neg", 10, -2147483647 - 1, 0), nullptr);
             EXPECT_EQ(WebView_newInNative2DMode("neg", 0, 0, -5, 10), nullptr);
             return std::vector<std::string>{
                 "[WebView_new] The width and height may not be negative (-1 x 10); returning null.",
                 "[WebView_new] The width and height may not be negative (10 x -2147483648); returning null.",
                 "[WebView_newInNative2DMode] The width and height may not be negative (-5 x 10); returning null."};
         }},
        {"null text arguments",
         [this] {
             auto* view = newView(16, 16);
             WebView_loadUrl(view, nullptr);
             WebView_loadHtml(view, nullptr);
             WebView_loadUrlWithHeaders(view, nullptr, "A: 1");
             WebView_loadUrlWithHeaders(view, "https://example.test/", nullptr);
             WebView_executeJavaScript(view, nullptr, "r1");
             WebView_sendKey(view, nullptr);
             destroy(view);
             std::vector<std::string> expected;
             for (auto [name, argument] : {std::pair{"WebView_loadUrl", "url"}, {"WebView_loadHtml", "html"},
                                           {"WebView_loadUrlWithHeaders", "url"},
                                           {"WebView_loadUrlWithHeaders", "headers"},
                                           {"WebView_executeJavaScript", "script"}, {"WebView_sendKey", "key"}})
                 expected.push_back(std::string("[") + name + "] The argument " + argument +
                                    " is null; the call does nothing.");
             return expected;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(runCase(c.misuse), ::testing::ExitedWithCode(0), "") << c.name;
    }
}
