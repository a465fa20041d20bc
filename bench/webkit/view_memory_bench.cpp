// What the host process keeps of the web views it created and destroyed: cycles of
// WebView_new, WebView_loadUrl of a local file, its "HandleLoadFinished" and WebView_destroy
// (VIEWS views alive at a time), against the same cycle on bare WebKit views in this process
// (an off-screen window with a WebKitWebView of the same size loading the same file, then
// destroyed). After every batch of cycles, once the ends have run, it prints the heap in use
// (malloc's bytes handed out), the heap malloc holds, and the resident set size; then the
// growth per cycle from the first batch on.
// Usage: view_memory_bench [CYCLES [BATCH]] (default 150 cycles, batches of 25); needs an X
// display. Each side runs in a process of its own; VIEW_MEMORY_BENCH=plugin|bare measures one
// of the two only; VIEWS=N views at once.
#include <gtk/gtk.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/host.h"
#include "platform/async.h"
#include "platform/runtime.h"
#include "platform/testing/d3d11.h"
#include "web_bench_main.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr auto kLoadTimeout = std::chrono::seconds(60);

struct Sample {
    double inUse = 0, held = 0, resident = 0;  // MB
};

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Taken on the UI thread, between two of its handlers.
Sample sample() {
    return onUi([] {
        struct mallinfo2 m = mallinfo2();
        Sample s;
        s.inUse = double(m.uordblks + m.hblkhd) / (1 << 20);
        s.held = double(m.arena + m.hblkhd) / (1 << 20);
        s.resident = double(residentKb()) / 1024;
        return s;
    });
}

// Lets the views' ends run: the plug-in's destroy posts its UI step from the pool (each
// ended 3D view takes its texture with it), and the web engine closes its processes from
// its own sources.
void settle() {
    while (platform::testing::d3d11::liveTextureCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::drainUi();
    }
}

std::string pageFile() {
    char path[] = "/tmp/view_memory_bench_XXXXXX.html";
    int fd = mkstemps(path, 5);
    if (fd < 0) throw std::runtime_error("cannot make the page file");
    const char page[] =
        "<!doctype html><html><head><meta charset='utf-8'><title>cycle</title></head>"
        "<body style='margin:0;background:#48f'><p style='font:32px sans-serif'>A page</p>"
        "<script>document.body.dataset.ready='1'</script></body></html>";
    if (write(fd, page, sizeof page - 1) != ssize_t(sizeof page - 1)) throw std::runtime_error("cannot write the page");
    close(fd);
    return path;
}

class Cycler {
public:
    virtual ~Cycler() = default;
    virtual void cycle(int views) = 0;
};

class PluginCycler final : public Cycler {
public:
    PluginCycler(const std::string& path, std::string url) : url_(std::move(url)) {
        host_.loadPlugin(path, true);
        host_.connectSinks();
    }
    ~PluginCycler() override { host_.unloadPlugin(); }

    void cycle(int views) override {
        std::vector<std::pair<std::string, void*>> made;
        const std::size_t from = engine::messageSink().size();
        for (int i = 0; i < views; ++i) {
            std::string id = "v" + std::to_string(i);
            void* v = host_.callExport<void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t)>(
                "WebView_new", id.c_str(), kWidth, kHeight, 0);
            host_.callExport<void (*)(void*, const char*)>("WebView_loadUrl", v, url_.c_str());
            made.emplace_back(id, v);
        }
        for (auto& [id, v] : made)
            if (!engine::messageSink().waitFor(
                    [&](const engine::Message& m) { return m.id == id && m.method == "HandleLoadFinished"; }, kLoadTimeout,
                    from))
                throw std::runtime_error("a view did not load");
        for (auto& [id, v] : made) host_.callExport<void (*)(void*)>("WebView_destroy", v);
        // What the engine stand-in keeps of each line is the engine's, not the plug-in's.
        engine::messageSink().clear();
        engine::logSink().clear();
    }

private:
    engine::Host host_;
    std::string url_;
};

class BareCycler final : public Cycler {
public:
    explicit BareCycler(std::string url) : url_(std::move(url)) {}

    void cycle(int views) override {
        struct View {
            GtkWidget* window;
            WebKitWebView* view;
            std::atomic<bool> loaded{false};
        };
        std::vector<std::unique_ptr<View>> made;
        onUi([&] {
            for (int i = 0; i < views; ++i) {
                auto b = std::make_unique<View>();
                b->window = gtk_offscreen_window_new();
                b->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
                gtk_widget_set_size_request(GTK_WIDGET(b->view), kWidth, kHeight);
                gtk_container_add(GTK_CONTAINER(b->window), GTK_WIDGET(b->view));
                gtk_widget_show_all(b->window);
                g_signal_connect(b->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, View* self) {
                                     if (e == WEBKIT_LOAD_FINISHED) self->loaded = true;
                                 }),
                                 b.get());
                webkit_web_view_load_uri(b->view, url_.c_str());
                made.push_back(std::move(b));
            }
        });
        auto deadline = std::chrono::steady_clock::now() + kLoadTimeout;
        for (auto& b : made)
            while (!b->loaded)
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("a bare view did not load");
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
        onUi([&] {
            for (auto& b : made) {
                g_signal_handlers_disconnect_by_data(b->view, b.get());
                gtk_widget_destroy(b->window);
            }
        });
    }

private:
    std::string url_;
};

void measure(const char* name, Cycler& cycler, int cycles, int batch, int views) {
    cycler.cycle(views);  // the first view starts the web engine's processes and caches
    settle();
    std::vector<Sample> samples{sample()};
    std::printf("%-7s %6s %10s %10s %10s\n", name, "cycles", "in use MB", "heap MB", "RSS MB");
    std::printf("%-7s %6d %10.2f %10.2f %10.2f\n", name, 0, samples[0].inUse, samples[0].held, samples[0].resident);
    for (int done = 0; done < cycles;) {
        for (int i = 0; i < batch && done < cycles; ++i, ++done) cycler.cycle(views);
        settle();
        samples.push_back(sample());
        const Sample& s = samples.back();
        std::printf("%-7s %6d %10.2f %10.2f %10.2f\n", name, done, s.inUse, s.held, s.resident);
        std::fflush(stdout);
    }
    const Sample &first = samples.front(), &last = samples.back();
    const std::size_t m = samples.size() / 2;
    const Sample& middle = samples[m];
    const int firstHalf = std::min(int(m) * batch, cycles), secondHalf = cycles - firstHalf;
    auto kb = [](double from, double to, int n) { return n > 0 ? (to - from) * 1024 / n : 0; };
    std::printf("%-7s KB per cycle: in use %.2f, RSS %.2f over all cycles; in use %.2f, RSS %.2f over the last %d\n",
                name, kb(first.inUse, last.inUse, cycles), kb(first.resident, last.resident, cycles),
                kb(middle.inUse, last.inUse, secondHalf), kb(middle.resident, last.resident, secondHalf), secondHalf);
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = std::getenv("VIEW_MEMORY_BENCH");
    if (!only) {
        // Each side in a process of its own, so that neither inherits the other's heap.
        int status = 0;
        for (const char* side : {"bare", "plugin"}) {
            setenv("VIEW_MEMORY_BENCH", side, 1);
            pid_t child = 0;
            if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return 1;
            int ended = 0;
            waitpid(child, &ended, 0);
            if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 0) status = 1;
        }
        return status;
    }
    return runWebBench("view_memory_bench", argc, argv, [&] {
        const int cycles = argc > 1 ? std::atoi(argv[1]) : 150;
        const int batch = argc > 2 ? std::atoi(argv[2]) : 25;
        const int views = std::getenv("VIEWS") ? std::atoi(std::getenv("VIEWS")) : 1;
        const std::string file = pageFile();
        const std::string url = "file://" + file;
        std::printf("%d cycles of %d view(s), in batches of %d\n", cycles, views, batch);
        if (std::strcmp(only, "bare") == 0) {
            BareCycler bare(url);
            measure("bare", bare, cycles, batch, views);
        } else {
            PluginCycler plugin(WEBSURFACE_PLUGIN_PATH, url);
            measure("plugin", plugin, cycles, batch, views);
        }
        unlink(file.c_str());
        return 0;
    });
}
