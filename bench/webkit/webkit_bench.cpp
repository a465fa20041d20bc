// The plug-in in the real web engine, with the rendering settings the engine chooses for a
// software GL against the engine's own defaults, and against WebKit used bare:
//   1. frames per CPU-second: distinct frames copied into the texture of a 1280 x 720 3D web
//      view showing an animated page, over the CPU the process uses for them (its web
//      processes included), with the chosen settings and with the engine's defaults, and
//      their ratio; the same with ten views at once;
//   2. distinct frames per second against bare off-screen views of the same page, each frame
//      the view paints drawn into a reused buffer (copy after paint), with the engine's
//      defaults (the frame rate the settings must keep) and with the chosen settings; the
//      slowest of ten views, so that a starved view shows;
//   3. with the chosen settings: the time from WebView_executeJavaScript to its
//      "HandleJavaScriptResult" on the engine's script thread, against a bare WebKit
//      evaluation started from and awaited on a thread other than the UI thread, with the
//      capture loop running (the bare view then runs a snapshot loop) and paused; and what a
//      page that does not change costs: frames copied per second and CPU.
// Each measurement runs in a process of its own, since WebKit reads its rendering settings
// from the environment its processes start with; the engine's defaults and the chosen settings
// alternate within each round, and the bare references are measured right before and right
// after the plug-in's and averaged. Each figure is given as best, median and worst of the
// rounds; the load average of the machine is printed before and after.
// Usage: webkit_bench [SECONDS_PER_MEASUREMENT [ROUNDS]] (default 4 s, 3 rounds); needs an X display.
// WEBKIT_BENCH_VIEWS=N: frames at N views only; WEBKIT_BENCH_TRY="NAME=VALUE ...;...": each
// list of variables measured beside, added to the engine's defaults.
// One quick measurement in this process instead: WEBKIT_BENCH_QUICK=1 (the plug-in), =bare
// (copy after paint), =never (the same, hardware acceleration "never"), =still (the plug-in on
// a page that does not change), =script (the round trips); WEBKIT_BENCH_VIEWS=N views;
// WEBKIT_BENCH_DEFAULTS=1 keeps the engine's rendering defaults.
#include <dirent.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/host.h"
#include "platform/activation.h"
#include "platform/async.h"
#include "platform/d3d11_readback.h"
#include "platform/runtime.h"
#include "platform/testing/web_rendering.h"
#include "platform/web/webkit.h"
#include "web_bench_main.h"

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

constexpr const char* kStillPage =
    "<!doctype html><style>body{margin:0;background:linear-gradient(90deg,#f06,#48f)}</style><p>still</p>";

// The same ahead of everything else the UI thread has to do: ten views with hardware
// acceleration "never" keep the web engine's own sources ready all the time, and work
// posted at the dispatcher's priority then waits for ever.
void onUiFirst(std::function<void()> f) {
    std::promise<void> done;
    struct Call {
        std::function<void()>& f;
        std::promise<void>& done;
    } call{f, done};
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->f();
            c->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    done.get_future().get();
}

// CPU seconds used by this process and every process it started (WebKit's web and
// network processes).
double processTreeCpuSeconds() {
    std::map<int, int> parent;
    std::map<int, double> cpu;
    const double hz = double(sysconf(_SC_CLK_TCK));
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(f, line)) continue;
            auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int ppid = 0;
            unsigned long user = 0, system = 0;
            if (std::sscanf(line.c_str() + close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &ppid,
                            &user, &system) != 4)
                continue;
            parent[pid] = ppid;
            cpu[pid] = double(user + system) / hz;
        }
        closedir(d);
    }
    const int self = getpid();
    double sum = 0;
    for (const auto& [pid, seconds] : cpu) {
        for (int p = pid, depth = 0; p > 1 && depth < 32; ++depth) {
            if (p == self) {
                sum += seconds;
                break;
            }
            auto it = parent.find(p);
            p = it == parent.end() ? 0 : it->second;
        }
    }
    return sum;
}

// CPU seconds of this process's own threads, and of its main thread (the UI thread).
double ownCpuSeconds() {
    timespec own{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
    return double(own.tv_sec) + own.tv_nsec / 1e9;
}

double uiThreadCpuSeconds() {
    std::ifstream f("/proc/self/task/" + std::to_string(getpid()) + "/stat");
    std::string line;
    std::getline(f, line);
    auto close = line.rfind(')');
    unsigned long user = 0, system = 0;
    if (close == std::string::npos ||
        std::sscanf(line.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return 0;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double threadCpuSeconds() {
    timespec own{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    return double(own.tv_sec) + own.tv_nsec / 1e9;
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A cheap fingerprint of a picture: every 8th row, every 4th pixel.
std::uint64_t fingerprint(const std::uint8_t* pixels, std::size_t rowBytes, int rows) {
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < rows; y += 8) {
        const std::uint8_t* row = pixels + std::size_t(y) * rowBytes;
        for (std::size_t x = 0; x + 4 <= rowBytes; x += 16) {
            std::uint32_t v;
            std::memcpy(&v, row + x, 4);
            h = (h ^ v) * 1099511628211ull;
        }
    }
    return h;
}

// What one measurement found.
struct Rate {
    double framesPerSecond = 0;  // distinct frames, all views
    double slowestView = 0;      // distinct frames per second of the slowest view
    double cores = 0;            // CPU the process tree used, in cores
    double ownCores = 0;         // of which this process's own threads (the plug-in's and WebKit's UI side)
    double uiCores = 0;          // of which its UI thread
};

// Measures `seconds` after a warm-up; `count(i)` is the distinct frames of view i so far,
// `excluded()` the CPU seconds the benchmark's own sampling used so far.
template <class Count>
Rate measure(int views, double seconds, Count count, std::function<double()> excluded = [] { return 0.0; },
             std::function<void()> started = [] {}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // warm up
    started();
    std::vector<long> before(std::size_t(views), 0), after(std::size_t(views), 0);
    for (int i = 0; i < views; ++i) before[std::size_t(i)] = count(i);
    double cpu0 = processTreeCpuSeconds() - excluded();
    double own0 = ownCpuSeconds() - excluded(), ui0 = uiThreadCpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (int i = 0; i < views; ++i) after[std::size_t(i)] = count(i);
    double cpu1 = processTreeCpuSeconds() - excluded();
    double own1 = ownCpuSeconds() - excluded(), ui1 = uiThreadCpuSeconds();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Rate r;
    r.slowestView = 1e9;
    for (int i = 0; i < views; ++i) {
        double rate = double(after[std::size_t(i)] - before[std::size_t(i)]) / elapsed;
        r.framesPerSecond += rate;
        r.slowestView = std::min(r.slowestView, rate);
    }
    r.cores = (cpu1 - cpu0) / elapsed;
    r.ownCores = (own1 - own0) / elapsed;
    r.uiCores = (ui1 - ui0) / elapsed;
    return r;
}

// ---------------------------------------------------------------------------
// Bare WebKit

enum class BareMode { Snapshots, CopyAfterPaint, CopyAfterPaintNever, Idle };

struct BareView {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> loaded{false};
    std::atomic<long> frames{0};  // distinct frames seen
    std::uint64_t last = 0;
    std::vector<std::uint8_t> buffer;  // copy after paint: reused for every frame
    bool running = false;
    int inFlight = 0;
};

void countFrame(BareView* b, const std::uint8_t* pixels, std::size_t rowBytes, int rows) {
    std::uint64_t f = fingerprint(pixels, rowBytes, rows);
    if (f != b->last) ++b->frames;
    b->last = f;
}

void snapshotLoop(BareView* b) {
    ++b->inFlight;
    webkit_web_view_get_snapshot(
        b->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<BareView*>(data);
            --self->inFlight;
            if (cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                cairo_surface_flush(s);
                countFrame(self, cairo_image_surface_get_data(s), std::size_t(cairo_image_surface_get_stride(s)),
                           cairo_image_surface_get_height(s));
                cairo_surface_destroy(s);
            }
            if (self->running) snapshotLoop(self);
        },
        b);
}

// Each frame the view paints, drawn into the view's one buffer.
gboolean copyAfterPaint(GtkWidget* widget, cairo_t* cr, BareView* b) {
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    b->buffer.resize(std::size_t(w) * std::size_t(h) * 4);
    std::memset(b->buffer.data(), 0, b->buffer.size());
    cairo_surface_t* s = cairo_image_surface_create_for_data(b->buffer.data(), CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_t* own = cairo_create(s);
    GTK_WIDGET_GET_CLASS(widget)->draw(widget, own);
    cairo_destroy(own);
    cairo_surface_destroy(s);
    countFrame(b, b->buffer.data(), std::size_t(w) * 4, h);
    (void)cr;
    return TRUE;
}

std::vector<BareView*> makeBareViews(int count, BareMode mode, const char* page = kAnimatedPage) {
    auto views = onUi([count, mode, page] {
        std::vector<BareView*> made;
        for (int i = 0; i < count; ++i) {
            auto* b = new BareView();
            b->window = gtk_offscreen_window_new();
            WebKitSettings* settings = webkit_settings_new();
            if (mode == BareMode::CopyAfterPaintNever)
                webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            b->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
            g_object_unref(settings);
            gtk_widget_set_size_request(GTK_WIDGET(b->view), kWidth, kHeight);
            gtk_container_add(GTK_CONTAINER(b->window), GTK_WIDGET(b->view));
            gtk_widget_show_all(b->window);
            GdkRGBA transparent{1, 1, 1, 0};  // as the plug-in's views
            webkit_web_view_set_background_color(b->view, &transparent);
            if (mode == BareMode::CopyAfterPaint || mode == BareMode::CopyAfterPaintNever)
                g_signal_connect(b->view, "draw", G_CALLBACK(copyAfterPaint), b);
            g_signal_connect(b->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, BareView* self) {
                                 if (e == WEBKIT_LOAD_FINISHED) self->loaded = true;
                             }),
                             b);
            webkit_web_view_load_html(b->view, page, nullptr);
            made.push_back(b);
        }
        return made;
    });
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (auto* b : views)
        while (!b->loaded && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (mode == BareMode::Snapshots) {
        onUi([&] {
            for (auto* b : views) {
                b->running = true;
                snapshotLoop(b);
            }
        });
    }
    return views;
}

void freeBareViews(const std::vector<BareView*>& views) {
    onUiFirst([&] {
        for (auto* b : views) b->running = false;
    });
    for (auto* b : views) {
        int inFlight = 1;
        while (inFlight > 0) {
            onUiFirst([&] { inFlight = b->inFlight; });
            if (inFlight > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    onUiFirst([&] {
        for (auto* b : views) {
            g_signal_handlers_disconnect_by_data(b->view, b);
            gtk_widget_destroy(b->window);
            delete b;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the web processes end
}

Rate bareFrames(int count, BareMode mode, double seconds) {
    std::fprintf(stderr, "bare views: %d, mode %d\n", count, int(mode));
    auto views = makeBareViews(count, mode);
    Rate r = measure(count, seconds, [&](int i) { return views[std::size_t(i)]->frames.load(); });
    freeBareViews(views);
    return r;
}

// With `snapshots`, a snapshot loop runs on the view meanwhile, as the capture loop does.
double bareEvaluationMilliseconds(int rounds, bool snapshots) {
    auto views = makeBareViews(1, snapshots ? BareMode::Snapshots : BareMode::Idle);
    WebKitWebView* view = views[0]->view;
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
    explicit PluginBench(const std::string& path) : messagesFrom_(engine::messageSink().size()) {
        host_.loadPlugin(path, true);
        host_.connectSinks();
    }
    ~PluginBench() {
        auto destroy = host_.symbol<void (*)(void*)>("WebView_destroy");
        for (void* v : views_) host_.callOnScriptThread([=] { destroy(v); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        host_.unloadPlugin();
    }

    void makeViews(int count, const char* page = kAnimatedPage) {
        std::size_t from = engine::messageSink().size();
        for (int i = 0; i < count; ++i) {
            std::string id = "bench" + std::to_string(views_.size());
            void* v = host_.callExport<void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t)>(
                "WebView_new", id.c_str(), kWidth, kHeight, 0);
            host_.callExport<void (*)(void*, const char*)>("WebView_loadHtml", v, page);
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

    // Frames copied into the textures per second, with the engine rendering at 60 frames
    // a second as a game does: each frame, every view's deposit on the script thread, then
    // its render event on the render thread, followed there by a look at each texture
    // written, so that repeated frames are told apart. The look's CPU is left out of the
    // figures.
    Rate framesPerSecond(double seconds) {
        std::vector<std::atomic<long>> distinct(views_.size());
        std::vector<std::uint64_t> last(views_.size(), 0), written(views_.size(), 0);
        std::atomic<double> lookCpu{0};
        host_.onFrame([&] {
            for (std::size_t i = 0; i < views_.size(); ++i) {
                auto texture = textureOf(i);
                if (!texture) continue;
                std::uint64_t writes = platform::d3d11::textureWrites(texture);
                if (writes == written[i]) continue;
                written[i] = writes;
                double t0 = threadCpuSeconds();
                std::uint64_t f = 0;
                platform::d3d11::lookAtTexture(texture, [&](const D3D11_TEXTURE2D_DESC& desc, const std::uint8_t* pixels) {
                    f = fingerprint(pixels, std::size_t(desc.Width) * 4, int(desc.Height));
                });
                if (f != last[i]) ++distinct[i];
                last[i] = f;
                lookCpu = lookCpu + (threadCpuSeconds() - t0);
            }
        });
        for (void* v : views_) host_.addView(v);
        host_.startRenderLoop(60);
        ID3D11Device* device = host_.device();
        std::uint64_t copiedBefore = 0;
        Rate r = measure(
            int(views_.size()), seconds, [&](int i) { return distinct[std::size_t(i)].load(); },
            [&] { return lookCpu.load(); },
            [&] { copiedBefore = platform::d3d11::contextCounts(device).unmaps; });
        copied_ = platform::d3d11::contextCounts(device).unmaps - copiedBefore;
        host_.stopRenderLoop();
        for (void* v : views_) host_.removeView(v);
        host_.runOnRenderThread([] {}).get();  // the last frame's look is over
        host_.onFrame(nullptr);
        return r;
    }
    // Frames copied into the textures, distinct or not, during the last measurement.
    std::uint64_t copied() const { return copied_; }

    void setRendering(bool on) {
        for (void* v : views_) host_.callExport<void (*)(void*, std::int32_t)>("WebView_setRenderingEnabled", v, on ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a capture under way ends
    }

    // Timed on the engine's script thread, where a game calls the export and then waits for
    // the answer, so that the bench's own hop to that thread is not counted.
    double scriptMilliseconds(int rounds) {
        void* v = views_.front();
        std::string id = ids_.front();
        auto execute = host_.symbol<void (*)(void*, const char*, const char*)>("WebView_executeJavaScript");
        auto once = [&](int i) {
            std::string key = "r" + std::to_string(i);
            std::string expected = key + ",2";
            std::size_t from = engine::messageSink().size();
            execute(v, "1+1", key.c_str());
            if (!engine::messageSink().waitFor(
                    [&](const engine::Message& m) { return m.id == id && m.method == "HandleJavaScriptResult" && m.payload == expected; },
                    std::chrono::seconds(30), from))
                throw std::runtime_error("no script result");
        };
        return host_.callOnScriptThread([&] {
            for (int i = 0; i < 20; ++i) once(i);
            auto start = Clock::now();
            for (int i = 0; i < rounds; ++i) once(1000 + i);
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
        });
    }

private:
    // The texture view `i` announced last (null before its first).
    ID3D11ShaderResourceView* textureOf(std::size_t i) {
        if (i >= textures_.size()) textures_.resize(views_.size(), nullptr);
        if (!textures_[i]) {
            auto messages = engine::messageSink().snapshot();
            for (std::size_t k = messagesFrom_; k < messages.size(); ++k)
                if (messages[k].method == "HandleTextureChanged" && messages[k].id == ids_[i])
                    textures_[i] = engine::textureViewFromPayload(messages[k].payload);
        }
        return textures_[i];
    }

    engine::Host host_;
    std::vector<void*> views_;
    std::vector<std::string> ids_;
    const std::size_t messagesFrom_;  // this bench's messages follow
    std::vector<ID3D11ShaderResourceView*> textures_;  // render thread only
    std::uint64_t copied_ = 0;
};

// ---------------------------------------------------------------------------

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    // best, median, worst; `higherIsBetter` orders them.
    std::string text(bool higherIsBetter, const char* format = "%.1f") const {
        auto v = values;
        std::sort(v.begin(), v.end());
        if (higherIsBetter) std::reverse(v.begin(), v.end());
        char out[96];
        char f[32];
        std::snprintf(f, sizeof f, "%s/%s/%s", format, format, format);
        std::snprintf(out, sizeof out, f, v.front(), v[v.size() / 2], v.back());
        return out;
    }
};

// ---------------------------------------------------------------------------
// One measurement, in a process of its own (its environment decides the rendering settings)

std::string settingsText(const platform::testing::RenderingSettings& settings) {
    std::string text;
    for (const auto& [name, value] : settings) text += (text.empty() ? "" : " ") + name + "=" + value;
    return text.empty() ? "none" : text;
}

const char* glText(platform::testing::GlRenderer gl) {
    switch (gl) {
    case platform::testing::GlRenderer::Software: return "software";
    case platform::testing::GlRenderer::Hardware: return "hardware";
    default: return "unknown";
    }
}

void printFrames(const char* what, const Rate& r, double copied) {
    std::printf("%s: %.1f distinct/s, slowest view %.1f, %.1f copied/s, %.2f cores (this process %.2f, its UI thread "
                "%.2f), %.1f frames per CPU-second\n",
                what, r.framesPerSecond, r.slowestView, copied, r.cores, r.ownCores, r.uiCores,
                r.framesPerSecond / std::max(r.cores, 1e-9));
    std::printf("result fps=%f slowest=%f cores=%f own=%f ui=%f copied=%f\n", r.framesPerSecond, r.slowestView, r.cores,
                r.ownCores, r.uiCores, copied);
}

int quick(double seconds) {
    const std::string plugin = WEBSURFACE_PLUGIN_PATH;
    platform::activation::loadRegistrations(plugin.substr(0, plugin.rfind('/')) + "/activatable-classes.txt");
    std::printf("GL: %s; rendering settings set: %s\n", glText(platform::testing::detectedGlRenderer()),
                settingsText(platform::testing::appliedRenderingSettings()).c_str());
    const std::string which = getenv("WEBKIT_BENCH_QUICK");
    const int views = getenv("WEBKIT_BENCH_VIEWS") ? std::max(1, std::atoi(getenv("WEBKIT_BENCH_VIEWS"))) : 1;
    if (which == "script") {
        // The bare paused round trip right before and right after the plug-in's, averaged.
        double bareBefore = bareEvaluationMilliseconds(1000, false);
        double running = 0, paused = 0;
        {
            PluginBench bench(plugin);
            bench.makeViews(1);
            running = bench.scriptMilliseconds(200);
            bench.setRendering(false);
            paused = bench.scriptMilliseconds(1000);
        }
        double bareRunning = bareEvaluationMilliseconds(200, true);
        double barePaused = (bareBefore + bareEvaluationMilliseconds(1000, false)) / 2;
        std::printf("script round trip: running %.3f ms (bare, snapshots %.3f ms), paused %.3f ms (bare, idle %.3f ms)\n",
                    running, bareRunning, paused, barePaused);
        std::printf("result running=%f bareRunning=%f paused=%f barePaused=%f\n", running, bareRunning, paused, barePaused);
        return 0;
    }
    if (which == "bare" || which == "never") {
        Rate r = bareFrames(views, which == "bare" ? BareMode::CopyAfterPaint : BareMode::CopyAfterPaintNever, seconds);
        printFrames(which == "bare" ? "bare, copy after paint" : "bare, copy after paint, accel. never", r, 0);
        return 0;
    }
    PluginBench bench(plugin);
    bench.makeViews(views, which == "still" ? kStillPage : kAnimatedPage);
    Rate r = bench.framesPerSecond(seconds);
    printFrames("plug-in", r, double(bench.copied()) / seconds);
    return 0;
}

// ---------------------------------------------------------------------------
// The full run: each measurement in a process of its own, the engine's defaults and the
// chosen settings alternating

using Result = std::map<std::string, double>;

// Runs this program for one quick measurement. `defaults`: the engine keeps its rendering
// defaults; `extra`: "NAME=VALUE ..." added to the environment.
Result measureInChild(const std::string& which, int views, double seconds, bool defaults, const std::string& extra,
                      std::string* settings = nullptr) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "WEBKIT_BENCH_QUICK", which.c_str(), TRUE);
    env = g_environ_setenv(env, "WEBKIT_BENCH_VIEWS", std::to_string(views).c_str(), TRUE);
    env = defaults ? g_environ_setenv(env, "WEBKIT_BENCH_DEFAULTS", "1", TRUE) : g_environ_unsetenv(env, "WEBKIT_BENCH_DEFAULTS");
    std::istringstream words(extra);
    for (std::string word; words >> word;) {
        auto eq = word.find('=');
        if (eq != std::string::npos) env = g_environ_setenv(env, word.substr(0, eq).c_str(), word.substr(eq + 1).c_str(), TRUE);
    }
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program");
    std::string secondsText = std::to_string(seconds);
    char* argv[] = {self, secondsText.data(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    std::fprintf(stderr, "measuring: %s, %d view(s), %s%s%s\n", which.c_str(), views, defaults ? "engine's defaults" : "chosen settings",
                 extra.empty() ? "" : " + ", extra.c_str());
    bool ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_CHILD_INHERITS_STDERR, nullptr, nullptr, &out, nullptr, &status, &error);
    g_strfreev(env);
    if (!ran) {
        std::string message = error ? error->message : "cannot run";
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }
    Result result;
    std::istringstream lines(out ? out : "");
    g_free(out);
    for (std::string line; std::getline(lines, line);) {
        if (settings && line.rfind("GL: ", 0) == 0) *settings = line;
        if (line.rfind("result ", 0) != 0) continue;
        std::istringstream fields(line.substr(7));
        for (std::string field; fields >> field;) {
            auto eq = field.find('=');
            if (eq != std::string::npos) result[field.substr(0, eq)] = std::atof(field.c_str() + eq + 1);
        }
    }
    if (result.empty()) throw std::runtime_error("a measurement (" + which + ") gave no result");
    return result;
}

double perCpuSecond(const Result& r) { return r.at("fps") / std::max(r.at("cores"), 1e-9); }

int run(double seconds, int rounds) {
    // WEBKIT_BENCH_VIEWS=N: frames at N views only; WEBKIT_BENCH_TRY: more settings beside.
    std::vector<int> viewCounts = {1, 10};
    const bool framesOnly = getenv("WEBKIT_BENCH_VIEWS") != nullptr;
    if (framesOnly) viewCounts = {std::max(1, std::atoi(getenv("WEBKIT_BENCH_VIEWS")))};
    std::vector<std::string> tries;
    if (const char* t = getenv("WEBKIT_BENCH_TRY")) {
        std::istringstream list(t);
        for (std::string one; std::getline(list, one, ';');)
            if (!one.empty()) tries.push_back(one);
    }

    std::printf("measurement: %.1f s each, views of %d x %d, animated page; %d rounds; each measurement in a process "
                "of its own, the engine's defaults and the chosen settings alternating\n"
                "load average before: %s\n",
                seconds, kWidth, kHeight, rounds, loadAverage().c_str());
    std::fflush(stdout);
    std::string chosen;
    std::map<std::string, Figures> f;
    for (int round = 0; round < rounds; ++round) {
        for (int views : viewCounts) {
            const std::string n = std::to_string(views);
            // The bare reference right before and right after the plug-in's, averaged; the
            // order of the plug-in's two alternates from round to round.
            Result bareBefore = measureInChild("bare", views, seconds, true, "");
            Result plug, plugDefaults;
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == (round % 2 == 0))
                    plug = measureInChild("plugin", views, seconds, false, "", &chosen);
                else
                    plugDefaults = measureInChild("plugin", views, seconds, true, "");
            }
            for (const auto& t : tries) {
                Result r = measureInChild("plugin", views, seconds, true, t);
                f[n + " try " + t].add(perCpuSecond(r));
                f[n + " try fps " + t].add(r.at("fps"));
            }
            Result bareAfter = measureInChild("bare", views, seconds, true, "");
            Result bareChosen = measureInChild("bare", views, seconds, false, "");
            const double bareFps = (bareBefore.at("fps") + bareAfter.at("fps")) / 2;
            const double bareCores = (bareBefore.at("cores") + bareAfter.at("cores")) / 2;
            f[n + " chosen"].add(perCpuSecond(plug));
            f[n + " defaults"].add(perCpuSecond(plugDefaults));
            f[n + " gain"].add(perCpuSecond(plug) / perCpuSecond(plugDefaults));
            f[n + " bare"].add(bareFps / std::max(bareCores, 1e-9));
            f[n + " bare chosen"].add(perCpuSecond(bareChosen));
            f[n + " fps chosen"].add(plug.at("fps"));
            f[n + " fps defaults"].add(plugDefaults.at("fps"));
            f[n + " fps bare"].add(bareFps);
            f[n + " fps bare chosen"].add(bareChosen.at("fps"));
            f[n + " slowest chosen"].add(plug.at("slowest"));
            f[n + " slowest defaults"].add(plugDefaults.at("slowest"));
            f[n + " slowest bare"].add((bareBefore.at("slowest") + bareAfter.at("slowest")) / 2);
            f[n + " copied chosen"].add(plug.at("copied"));
            f[n + " ratio"].add(plug.at("fps") / std::max(bareFps, 1e-9));
            f[n + " ratio same"].add(plug.at("fps") / std::max(bareChosen.at("fps"), 1e-9));
            f[n + " cores chosen"].add(plug.at("cores") / views);
            f[n + " cores defaults"].add(plugDefaults.at("cores") / views);
            f[n + " cores bare"].add(bareCores / views);
            // This process's CPU for each frame (UI thread, capture loop, copies; the bare
            // views' draw into a buffer), in milliseconds.
            f[n + " own ms chosen"].add(1000 * plug.at("own") / std::max(plug.at("fps"), 1e-9));
            f[n + " ui ms chosen"].add(1000 * plug.at("ui") / std::max(plug.at("fps"), 1e-9));
            f[n + " own ms bare chosen"].add(1000 * bareChosen.at("own") / std::max(bareChosen.at("fps"), 1e-9));
            f[n + " ui ms bare chosen"].add(1000 * bareChosen.at("ui") / std::max(bareChosen.at("fps"), 1e-9));
        }
        if (!framesOnly) {
            Result still = measureInChild("still", 1, seconds, false, "");
            f["still copied"].add(still.at("copied"));
            f["still distinct"].add(still.at("fps"));
            f["still cores"].add(still.at("cores"));
            Result script = measureInChild("script", 1, seconds, false, "");
            f["script running"].add(script.at("running"));
            f["bare script running"].add(script.at("bareRunning"));
            f["script paused"].add(script.at("paused"));
            f["bare script paused"].add(script.at("barePaused"));
            f["script paused ratio"].add(script.at("paused") / script.at("barePaused"));
        }
        std::fprintf(stderr, "round %d done, load average %s\n", round + 1, loadAverage().c_str());
    }

    std::printf("chosen settings: %s\nbest/median/worst of %d rounds\n\n", chosen.c_str(), rounds);
    for (int views : viewCounts) {
        const std::string k = std::to_string(views);
        auto row = [&](const char* label, const std::string& key, bool higher = true, const char* format = "%.1f") {
            std::printf("  %-44s %s\n", label, f[key].text(higher, format).c_str());
        };
        std::printf("%d view(s) of %d x %d, animated page\n", views, kWidth, kHeight);
        std::printf(" frames per CPU-second (distinct frames over the CPU of the process and its web processes)\n");
        row("plug-in, chosen settings", k + " chosen");
        row("plug-in, engine's defaults", k + " defaults");
        std::printf("  %-44s %s (goal >= 1.5 at one view)\n", "ratio chosen / defaults",
                    f[k + " gain"].text(true, "%.2f").c_str());
        for (const auto& t : tries)
            std::printf("  plug-in, defaults + %-24s %s (%s distinct/s)\n", t.c_str(), f[k + " try " + t].text(true).c_str(),
                        f[k + " try fps " + t].text(true).c_str());
        row("bare, copy after paint, engine's defaults", k + " bare");
        row("bare, copy after paint, chosen settings", k + " bare chosen");
        std::printf(" distinct frames/s (all views)\n");
        row("plug-in, chosen settings", k + " fps chosen");
        row("plug-in, engine's defaults", k + " fps defaults");
        row("bare, copy after paint, engine's defaults", k + " fps bare");
        row("bare, copy after paint, chosen settings", k + " fps bare chosen");
        std::printf("  %-44s %s (goal >= %s); over bare with the chosen settings: %s\n",
                    "ratio plug-in chosen / bare defaults", f[k + " ratio"].text(true, "%.2f").c_str(),
                    views == 1 ? "0.95" : "0.90", f[k + " ratio same"].text(true, "%.2f").c_str());
        std::printf(" slowest view, distinct frames/s: chosen %s, defaults %s, bare %s\n",
                    f[k + " slowest chosen"].text(true).c_str(), f[k + " slowest defaults"].text(true).c_str(),
                    f[k + " slowest bare"].text(true).c_str());
        std::printf(" CPU cores per view: chosen %s, defaults %s, bare %s; plug-in frames copied/s (chosen) %s\n",
                    f[k + " cores chosen"].text(false, "%.2f").c_str(), f[k + " cores defaults"].text(false, "%.2f").c_str(),
                    f[k + " cores bare"].text(false, "%.2f").c_str(), f[k + " copied chosen"].text(true).c_str());
        std::printf(" CPU of the process itself per frame, ms (chosen settings): plug-in %s (UI thread %s), bare %s (UI "
                    "thread %s)\n\n",
                    f[k + " own ms chosen"].text(false, "%.2f").c_str(), f[k + " ui ms chosen"].text(false, "%.2f").c_str(),
                    f[k + " own ms bare chosen"].text(false, "%.2f").c_str(),
                    f[k + " ui ms bare chosen"].text(false, "%.2f").c_str());
    }
    if (!framesOnly) {
        std::printf("script round trip, ms (chosen settings)  plug-in              bare\n");
        std::printf("  capture running / snapshots            %-20s %s\n", f["script running"].text(false, "%.3f").c_str(),
                    f["bare script running"].text(false, "%.3f").c_str());
        std::printf("  capture paused / idle                  %-20s %s   ratio %s (goal <= 1.30)\n",
                    f["script paused"].text(false, "%.3f").c_str(), f["bare script paused"].text(false, "%.3f").c_str(),
                    f["script paused ratio"].text(false, "%.2f").c_str());
        std::printf("\na page that does not change, 1 view: frames copied/s %s, distinct %s, CPU cores %s\n",
                    f["still copied"].text(false).c_str(), f["still distinct"].text(false).c_str(),
                    f["still cores"].text(false, "%.2f").c_str());
    }
    std::printf("\nload average after: %s\n", loadAverage().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    if (!(seconds > 0)) seconds = 4.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (rounds < 1) rounds = 1;
    if (!getenv("WEBKIT_BENCH_QUICK")) {
        // The measurements run in processes of their own; this one only starts them.
        try {
            return run(seconds, rounds);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "webkit_bench: %s\n", e.what());
            return 1;
        }
    }
    if (getenv("WEBKIT_BENCH_DEFAULTS")) platform::testing::keepEngineRenderingDefaults();
    return runWebBench("webkit_bench", argc, argv, [&] { return quick(seconds); });
}
