// The PDF viewer's start: the time from WebView_loadUrl of a 300-page document to its first
// page drawn in the view's texture, for a local file and for the same document downloaded
// from a loopback server. The document is made by Ghostscript (Debian's ghostscript): every
// page has text and a blue block over its middle, so "drawn" is the texture's middle turning
// blue. Best, median and worst of the rounds.
// Usage: pdf_start_bench [ROUNDS [PLUGIN]] (default 5 rounds, this build's plug-in; another
// build's plug-in compares its viewer); needs an X display and gs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/host.h"
#include "http_server.h"
#include "platform/activation.h"
#include "platform/d3d11_readback.h"
#include "platform/runtime.h"
#include "platform/web/webkit.h"
#include "web_bench_main.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kPages = 300;

// A PostScript program of kPages letter pages: a heading, a blue block over the middle,
// and lines of text.
std::string documentProgram() {
    std::ostringstream ps;
    ps << "%!PS\n/Helvetica findfont 11 scalefont setfont\n"
       << "1 1 " << kPages << " {\n"
       << "  /n exch def\n"
       << "  /Helvetica-Bold findfont 18 scalefont setfont 72 740 moveto (Page ) show n 10 string cvs show\n"
       << "  /Helvetica findfont 11 scalefont setfont\n"
       << "  0 0 0.8 setrgbcolor 56 100 500 600 rectfill 0 setgray\n"
       << "  0 1 3 { 14 mul 720 exch sub 72 exch moveto (The quick brown fox jumps over the lazy dog, line of text.) show } for\n"
       << "  0 1 3 { 14 mul 90 exch sub 72 exch moveto (Pack my box with five dozen liquor jugs; sphinx of black quartz.) show } for\n"
       << "  showpage\n} for\n";
    return ps.str();
}

std::string makeDocument() {
    char dir[] = "/tmp/pdf-start-bench-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("no temporary folder");
    const std::string ps = std::string(dir) + "/doc.ps", pdf = std::string(dir) + "/doc.pdf";
    std::ofstream(ps) << documentProgram();
    const std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" + pdf + " " + ps;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gs failed (install Debian's ghostscript)");
    return pdf;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool middleIsBlue(ID3D11ShaderResourceView* view) {
    auto shot = platform::d3d11::readTexture(view);
    if (shot.pixels.empty()) return false;
    const std::uint8_t* p = shot.pixel(shot.desc.Width / 2, shot.desc.Height / 2);
    // B8G8R8A8
    return p[0] > 150 && p[1] < 60 && p[2] < 60;
}

class Bench {
public:
    explicit Bench(const std::string& plugin) {
        host_.loadPlugin(plugin, true);
        host_.connectSinks();
        host_.startRenderLoop(60);
    }
    ~Bench() {
        host_.stopRenderLoop();
        host_.unloadPlugin();
    }

    // Milliseconds from loadUrl to the first page in the texture.
    double firstPageMilliseconds(const std::string& url) {
        const std::string id = "bench" + std::to_string(next_++);
        std::size_t from = engine::messageSink().size();
        void* v = host_.callExport<void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t)>(
            "WebView_new", id.c_str(), kWidth, kHeight, 0);
        host_.addView(v);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the view and its texture exist
        const auto start = Clock::now();
        host_.callExport<void (*)(void*, const char*)>("WebView_loadUrl", v, url.c_str());
        double ms = -1;
        while (Clock::now() - start < std::chrono::seconds(120)) {
            ID3D11ShaderResourceView* texture = nullptr;
            const auto messages = engine::messageSink().snapshot();
            for (std::size_t i = from; i < messages.size(); ++i)
                if (messages[i].id == id && messages[i].method == "HandleTextureChanged")
                    texture = engine::textureViewFromPayload(messages[i].payload);
            if (texture && middleIsBlue(texture)) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        host_.removeView(v);
        host_.callExport<void (*)(void*)>("WebView_destroy", v);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (ms < 0) throw std::runtime_error("the first page never showed: " + url);
        return ms;
    }

private:
    engine::Host host_;
    int next_ = 0;
};

void report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-34s best %8.0f  median %8.0f  worst %8.0f  ms (%zu rounds)\n", what, times.front(),
                times[times.size() / 2], times.back(), times.size());
}

int run(int rounds, const std::string& plugin) {
    platform::activation::loadRegistrations(plugin.substr(0, plugin.rfind('/')) + "/activatable-classes.txt");
    const std::string pdf = makeDocument();
    const std::string bytes = slurp(pdf);
    std::printf("plug-in: %s\ndocument: %d pages, %zu bytes (Ghostscript); view %d x %d, engine at 60 frames a second\n",
                plugin.c_str(), kPages, bytes.size(), kWidth, kHeight);
    e2e::HttpServer server;
    e2e::Route route;
    route.contentType = "application/pdf";
    route.body = bytes;
    server.route("/doc.pdf", route);

    std::vector<double> local, downloaded;
    {
        Bench bench(plugin);
        bench.firstPageMilliseconds("file://" + pdf);  // warm-up: library, engine processes
        for (int i = 0; i < rounds; ++i) {
            local.push_back(bench.firstPageMilliseconds("file://" + pdf));
            downloaded.push_back(bench.firstPageMilliseconds(server.url("/doc.pdf")));
        }
    }
    report("local file, loadUrl to first page", local);
    report("downloaded, loadUrl to first page", downloaded);
    unlink(pdf.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 5;
    const std::string plugin = argc > 2 ? argv[2] : WEBSURFACE_PLUGIN_PATH;
    return runWebBench("pdf_start_bench", argc, argv, [&] { return run(rounds, plugin); });
}
