// The plug-in in the real web engine against WebKit used bare:
//   1. frames per second copied into the texture of a 1280 x 720 3D web view showing an
//      animated page, against back-to-back WebKit snapshots of the same kind of view
//      (goal: at least 0.9 of it); the same with ten views at once;
//   2. the time from WebView_executeJavaScript to its "HandleJavaScriptResult", against a
//      bare WebKit evaluation started from a thread other than the UI thread (goal: at
//      most 1.3 times its time), with the capture loop running (the bare view then runs
//      a snapshot loop: an evaluation waits while the page paints a snapshot) and paused.
// Usage: webkit_bench [SECONDS_PER_MEASUREMENT [ROUNDS]] (default 4 s, 2 rounds); needs an X display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/host.h"
#include "platform/activation.h"
#include "platform/async.h"
#include "platform/runtime.h"
#include "platform/testing/d3d11.h"
#include "platform/web/webkit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280, kHeight = 720;

constexpr const char* kAnimatedPage =
    "<!doctype html><style>html,body{margin:0;height:100%}body{background:linear-gradient(90deg,#f06,#48f);"
    "}"
    "#box{position:absolute;left:40%;top:30%;width:20vw;height:20vw;background:#ff0;animation:spin 1s linear infinite}"
    "@keyframes spin{to{transform:rotate(360deg)}}</style><div id=box></div>"
    "<p id=t style='font:48px sans-serif;color:#fff'>0</p>"
    "<script>var n=0;setInterval(function(){document.getElementById('t').textContent=++n},16)</script>";

template <class F>
auto onUi(F f) {
    std::promise<decltype(f())> done;
    auto result = done.get_future();
    platform::scheduling::postToUi([&] {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            done.set_value();
        } else {
            done.set_value(f());
        }
    });
    return result.get();
}

// ---------------------------------------------------------------------------
// Bare WebKit

struct BareView {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> loaded{false};
    std::atomic<long> snapshots{0};
    bool running = false;
    int inFlight = 0;
};

void snapshotLoop(BareView* b) {
    ++b->inFlight;
    webkit_web_view_get_snapshot(
        b->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<BareView*>(data);
            --self->inFlight;
            if (cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                // Read the pixels out as a consumer of the picture would.
                cairo_surface_flush(s);
                volatile unsigned char sink = cairo_image_surface_get_data(s)[0];
                (void)sink;
                cairo_surface_destroy(s);
                ++self->snapshots;
            }
            if (self->running) snapshotLoop(self);
        },
        b);
}

std::vector<BareView*> makeBareViews(int count) {
    auto views = onUi([count] {
        std::vector<BareView*> made;
        for (int i = 0; i < count; ++i) {
            auto* b = new BareView();
            b->window = gtk_offscreen_window_new();
            b->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
            gtk_widget_set_size_request(GTK_WIDGET(b->view), kWidth, kHeight);
            gtk_container_add(GTK_CONTAINER(b->window), GTK_WIDGET(b->view));
            gtk_widget_show_all(b->window);
            GdkRGBA transparent{1, 1, 1, 0};  // as the plug-in's views
            webkit_web_view_set_background_color(b->view, &transparent);
            g_signal_connect(b->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, BareView* self) {
                                 if (e == WEBKIT_LOAD_FINISHED) self->loaded = true;
                             }),
                             b);
            webkit_web_view_load_html(b->view, kAnimatedPage, nullptr);
            made.push_back(b);
        }
        return made;
    });
    for (auto* b : views)
        while (!b->loaded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return views;
}

void freeBareViews(const std::vector<BareView*>& views) {
    onUi([&] {
        for (auto* b : views) b->running = false;
    });
    for (auto* b : views)
        while (onUi([b] { return b->inFlight; }) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    onUi([&] {
        for (auto* b : views) {
            gtk_widget_destroy(b->window);
            delete b;
        }
    });
}

double bareSnapshotsPerSecond(int count, double seconds) {
    auto views = makeBareViews(count);
    onUi([&] {
        for (auto* b : views) {
            b->running = true;
            snapshotLoop(b);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm up
    long before = 0;
    for (auto* b : views) before += b->snapshots;
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long after = 0;
    for (auto* b : views) after += b->snapshots;
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    freeBareViews(views);
    return double(after - before) / elapsed;
}

// With `snapshots`, a snapshot loop runs on the view meanwhile, as the capture loop does.
double bareEvaluationMilliseconds(int rounds, bool snapshots) {
    auto views = makeBareViews(1);
    WebKitWebView* view = views[0]->view;
    if (snapshots) {
        onUi([&] {
            views[0]->running = true;
            snapshotLoop(views[0]);
        });
    }
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto once = [&] {
        Wait w;
        platform::scheduling::postToUi([&] {
            webkit_web_view_evaluate_javascript(
                view, "String(1+1)", -1, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* wait = static_cast<Wait*>(data);
                    if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                        g_object_unref(v);
                    std::lock_guard l(wait->m);
                    wait->done = true;
                    wait->cv.notify_all();
                },
                &w);
        });
        std::unique_lock l(w.m);
        w.cv.wait(l, [&] { return w.done; });
    };
    for (int i = 0; i < 20; ++i) once();
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) once();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
    freeBareViews(views);
    return ms;
}

// ---------------------------------------------------------------------------
// Through the plug-in

class PluginBench {
public:
    explicit PluginBench(const std::string& path) {
        host_.loadPlugin(path, true);
        host_.connectSinks();
    }
    ~PluginBench() {
        auto destroy = host_.symbol<void (*)(void*)>("WebView_destroy");
        for (void* v : views_) host_.callOnScriptThread([=] { destroy(v); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        host_.unloadPlugin();
    }

    void makeViews(int count) {
        std::size_t from = engine::messageSink().size();
        for (int i = 0; i < count; ++i) {
            std::string id = "bench" + std::to_string(views_.size());
            void* v = host_.callExport<void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t)>(
                "WebView_new", id.c_str(), kWidth, kHeight, 0);
            host_.callExport<void (*)(void*, const char*)>("WebView_loadHtml", v, kAnimatedPage);
            views_.push_back(v);
            ids_.push_back(id);
        }
        for (int i = int(views_.size()) - count; i < int(views_.size()); ++i) {
            auto id = ids_[std::size_t(i)];
            if (!engine::messageSink().waitFor([&](const engine::Message& m) { return m.id == id && m.method == "HandleLoadFinished"; },
                                              std::chrono::seconds(60), from))
                throw std::runtime_error("a view did not load");
        }
    }

    // Frames copied into the textures of the views per second, with the engine rendering
    // at 60 frames a second as a game would: one render event per view and frame.
    double framesPerSecond(double seconds) {
        for (void* v : views_) host_.addView(v);
        host_.startRenderLoop(60);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // warm up: textures made, loops running
        ID3D11Device* device = host_.device();
        auto before = platform::testing::d3d11::contextCounts(device).unmaps;
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        auto copied = platform::testing::d3d11::contextCounts(device).unmaps - before;  // one per frame copied
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        host_.stopRenderLoop();
        for (void* v : views_) host_.removeView(v);
        return double(copied) / elapsed;
    }

    // Pauses or resumes the capture loops.
    void setRendering(bool on) {
        for (void* v : views_) host_.callExport<void (*)(void*, std::int32_t)>("WebView_setRenderingEnabled", v, on ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a capture under way ends
    }

    double scriptMilliseconds(int rounds) {
        void* v = views_.front();
        std::string id = ids_.front();
        auto once = [&](int i) {
            std::string key = "r" + std::to_string(i);
            std::size_t from = engine::messageSink().size();
            host_.callExport<void (*)(void*, const char*, const char*)>("WebView_executeJavaScript", v, "1+1", key.c_str());
            std::string expected = key + ",2";
            if (!engine::messageSink().waitFor(
                    [&](const engine::Message& m) { return m.id == id && m.method == "HandleJavaScriptResult" && m.payload == expected; },
                    std::chrono::seconds(30), from))
                throw std::runtime_error("no script result");
        };
        for (int i = 0; i < 20; ++i) once(i);
        auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) once(1000 + i);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
    }

private:
    engine::Host host_;
    std::vector<void*> views_;
    std::vector<std::string> ids_;
};

int run(double seconds, int rounds) {
    const std::string plugin = WEBSURFACE_PLUGIN_PATH;
    platform::activation::loadRegistrations(plugin.substr(0, plugin.rfind('/')) + "/activatable-classes.txt");

    std::printf("measurement: %.1f s each, views of %d x %d, animated page; best of %d rounds, bare and plug-in "
                "alternating (a loaded machine disturbs single runs)\n\n",
                seconds, kWidth, kHeight, rounds);
    double bare1 = 0, bare10 = 0, bareScript = 1e9, bareScriptBusy = 1e9, plug1 = 0, plug10 = 0, plugScript = 1e9,
           plugScriptIdle = 1e9;
    for (int round = 0; round < rounds; ++round) {
        bare1 = std::max(bare1, bareSnapshotsPerSecond(1, seconds));
        {
            PluginBench one(plugin);
            one.makeViews(1);
            plug1 = std::max(plug1, one.framesPerSecond(seconds));
            plugScript = std::min(plugScript, one.scriptMilliseconds(200));
            one.setRendering(false);
            plugScriptIdle = std::min(plugScriptIdle, one.scriptMilliseconds(200));
        }
        bareScript = std::min(bareScript, bareEvaluationMilliseconds(200, false));
        bareScriptBusy = std::min(bareScriptBusy, bareEvaluationMilliseconds(200, true));
        bare10 = std::max(bare10, bareSnapshotsPerSecond(10, seconds));
        {
            PluginBench ten(plugin);
            ten.makeViews(10);
            plug10 = std::max(plug10, ten.framesPerSecond(seconds));
        }
    }

    std::printf("%-44s %10s %10s %8s %s\n", "", "plug-in", "bare", "ratio", "goal");
    std::printf("%-44s %10.1f %10.1f %8.2f %s\n", "frames/s into the texture, 1 view", plug1, bare1, plug1 / bare1,
                ">= 0.90");
    std::printf("%-44s %10.1f %10.1f %8.2f %s\n", "frames/s into the textures, 10 views (total)", plug10, bare10,
                plug10 / bare10, ">= 0.90");
    std::printf("%-44s %10.3f %10.3f %8.2f %s\n", "script round trip, ms, capture/snapshots running", plugScript,
                bareScriptBusy, plugScript / bareScriptBusy, "<= 1.30");
    std::printf("%-44s %10.3f %10.3f %8.2f %s\n", "script round trip, ms, capture/snapshots paused", plugScriptIdle,
                bareScript, plugScriptIdle / bareScript, "<= 1.30");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    if (!(seconds > 0)) seconds = 4.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    if (rounds < 1) rounds = 1;
    if (!platform::web::webkit::initialize(&argc, &argv)) {
        std::fprintf(stderr, "webkit_bench needs an X display (run it under xvfb-run -a)\n");
        return 1;
    }
    int status = 1;
    std::thread worker;
    platform::runUiLoop([&] {
        worker = std::thread([&] {
            try {
                status = run(seconds, rounds);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "webkit_bench: %s\n", e.what());
            }
            platform::quitUiLoop();
        });
    });
    worker.join();
    std::fflush(stdout);
    _exit(status);
}
