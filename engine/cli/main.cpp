// engine-host: the engine stand-in on the command line. It loads the web-view
// plug-in next to it, with the platform on the real web engine, and either
// renders one page into a PNG picture or runs a scenario of export calls.
//
// Threads: GTK and the UI loop own the main thread; the host's own logic runs on
// a thread of its own; the engine's script and render threads are the Host's.
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/activation.h"
#include "platform/runtime.h"
#include "platform/web/webkit.h"
#include "platform/x_display.h"
#include "scenario.h"
#include "session.h"

namespace {

using namespace enginehost;

constexpr const char* kUsage = R"(usage: engine-host [--size WxH] [--out FILE.png] [--timeout SECONDS] TARGET
       engine-host run SCRIPT|-
       engine-host --help

Loads the web-view plug-in (libWebSurfacePlugin.so, next to this program) into the
engine stand-in, with the platform on the real web engine, and the class
registrations (activatable-classes.txt, next to it) so the plug-in can make page
bridges.

Main job: TARGET is a URL, or a local path (made into a "file:" URL). A 3D web view
of the size (default 1280x720) is made with WebView_new and loads TARGET with
WebView_loadUrl; progress goes to standard error. When "HandleLoadFinished" comes (for
a PDF document, when the viewer has also drawn the page it shows), render events are
issued until the texture holds a frame captured after that, and the texture is written
as a PNG picture (default page.png); exit status 0. "HandleLoadFailed", a document the
viewer cannot show or that needs a password, or the time-out (default 60 s) ends the
run with status 1 and the reason. A local path keeps its symbolic links as named; a PDF
document is shown at its own first view, wherever an earlier run left it.

Scenario (run SCRIPT, or "-" for standard input): one command a line; blank lines
and lines starting with # are skipped.
  new3d ID WIDTH HEIGHT [HOLOLENS]   WebView_new; ID is the engine-side identifier
  new2d ID X Y WIDTH HEIGHT          WebView_newInNative2DMode
  EXPORT ARGS...                     WebView_EXPORT, looked up by name at run time, with
                                     its arguments in order and the instance written as
                                     its ID: loadUrl v1 "https://example.test/",
                                     executeJavaScript v1 "6*7" r1, click v1 10 20,
                                     setGeolocationEnabled 1, setCookie "{...}", destroy v1.
                                     An export that does not exist is an error. Exports
                                     that return a value print result<TAB>EXPORT<TAB>VALUE.
  wait ID METHOD [PAYLOAD] [SECONDS] waits for the next message for ID with that method
                                     (and exactly that payload, when given) that no
                                     earlier wait took; a bare * as PAYLOAD takes any.
                                     Default 20 s; a time-out exits with status 3.
  frame ID [SECONDS]                 render events until ID's texture holds a frame captured
                                     after the command began (time-out: status 3)
  snapshot ID FILE.png               writes ID's texture as a PNG picture
  sleep MILLISECONDS
Words are bare, or double-quoted with the escapes \" \\ \n \t \uXXXX.
A document that needs a password opens in a scenario that types it into the viewer's
prompt, which takes the keyboard when it opens:
  new3d v1 1280 720
  setFocusedInputFieldEventsEnabled v1 1
  loadUrl v1 "file:///home/me/locked.pdf"
  wait v1 HandleMessageEmitted "{\"type\":\"tavlin.webview.focusedInputFieldChanged\",\"value\":\"TEXT\"}" 60
  executeJavaScript v1 "PDFViewerApplication.eventBus.on('pagerendered', function () { _tavlinBridge.postMessage('drawn') });" ""
  # one sendKey line for each character of the password
  sendKey v1 p
  sendKey v1 Enter
  wait v1 HandleMessageEmitted drawn 60
  frame v1
  snapshot v1 locked.png

Output, on standard output in arrival order, one line each, fields separated by tabs
(tabs, line feeds and backslashes inside a field written \t, \n, \\):
  message<TAB>ID<TAB>METHOD<TAB>PAYLOAD   every message of the plug-in
  log<TAB>info|warning|error<TAB>LINE     every log line of the plug-in
  result<TAB>EXPORT<TAB>VALUE             what an export returned
The host's own progress and errors go to standard error. Every texture view announced
with "HandleTextureChanged" is given back with WebView_destroyTexture when replaced and
at the end; views still alive at the end are destroyed.

Exit status: 0 done, 1 a failed load or command, 2 a usage error, 3 a time-out.
The end of a run (destroying the views, unloading the plug-in) takes at most 10 s:
past that the host ends anyway, with a line naming what it gave up waiting for.
Without a display the host starts an Xvfb of its own, which ends with it.
)";

struct Options {
    bool scenario = false;
    std::string script;
    std::string target;
    int width = 1280, height = 720;
    std::string out = "page.png";
    std::chrono::milliseconds timeout{60000};
};

[[noreturn]] void usageError(const std::string& why) {
    std::fprintf(stderr, "engine-host: %s\n(engine-host --help tells more)\n", why.c_str());
    std::exit(kExitUsage);
}

void parseSize(const std::string& v, Options& o) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w <= 0 || h <= 0 ||
        w > 16384 || h > 16384)
        usageError("--size takes WIDTHxHEIGHT, e.g. 1280x720");
    o.width = w;
    o.height = h;
}

std::chrono::milliseconds parseTimeout(const std::string& v) {
    double s = 0;
    auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), s);
    if (error != std::errc() || end != v.data() + v.size() || !(s > 0) || s > 86400)
        usageError("--timeout takes a number of seconds");
    return std::chrono::milliseconds(static_cast<long long>(s * 1000));
}

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "run") {
        if (args.size() != 2) usageError("run takes one SCRIPT (or - for standard input)");
        o.scenario = true;
        o.script = args[1];
        return o;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--size") {
            parseSize(value(), o);
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--timeout") {
            o.timeout = parseTimeout(value());
        } else if (a.rfind("--", 0) == 0 && a.size() > 2) {
            usageError("unknown option " + a);
        } else if (o.target.empty()) {
            o.target = a;
        } else {
            usageError("one TARGET only");
        }
    }
    if (o.target.empty()) usageError("no TARGET");
    return o;
}

std::string selfPath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = 0;
    return buffer;
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A URL as given, or a local path as a "file:" URL. Symbolic links stay as named, as a
// browser keeps them: a page's relative links are then read from the link's folder.
std::string targetUrl(const std::string& target) {
    g_autofree char* scheme = g_uri_parse_scheme(target.c_str());
    if (scheme) return target;
    g_autofree char* absolute = g_canonicalize_filename(target.c_str(), nullptr);
    const bool exists = g_file_test(absolute, G_FILE_TEST_EXISTS);
    g_autofree char* uri = exists ? g_filename_to_uri(absolute, nullptr, nullptr) : nullptr;
    if (!exists) usageError("no such file: " + target);
    if (!uri) usageError("cannot make a URL of " + target);
    return uri;
}

// ---- a display

// Without a display: a private Xvfb. It picks its own free number (-displayfd), so hosts
// started together never race for one as xvfb-run -a's look at lock files lets them.
void ensureDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return;
    if (!platform::startPrivateDisplay()) {
        std::fprintf(stderr, "engine-host: no display, and no X server (Xvfb) could be started\n");
        std::exit(kExitFailed);
    }
    std::atexit(platform::stopPrivateDisplay);
    // A signal skips the exit handlers: the server ends with us, its cookie goes here.
    struct sigaction end {};
    end.sa_handler = [](int signal) {
        platform::forgetPrivateDisplayAuthority();
        ::signal(signal, SIG_DFL);
        raise(signal);
    };
    sigemptyset(&end.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &end, nullptr);
    }
}

// ---- the end of a run

std::mutex exitMutex;

// Ends the process now, from any thread: the first caller wins. The engine's helper
// processes end with us; the toolkit's teardown is skipped.
[[noreturn]] void exitNow(int status) {
    exitMutex.lock();  // never unlocked: whoever comes second waits for the end
    std::fflush(stdout);
    std::fflush(stderr);
    platform::stopPrivateDisplay();
    _exit(status);
}

// Bounds the end of a run: once armed, the run has kExitGrace to take its views down,
// unload the plug-in and stop the UI loop. Past it the process ends anyway with its
// status and a line naming the step it gave up on, whatever thread is stuck.
class ExitWatch {
public:
    static constexpr std::chrono::seconds kExitGrace{10};

    void arm(int status) {
        std::lock_guard l(m_);
        if (armed_) return;
        armed_ = true;
        std::thread([this, status, deadline = std::chrono::steady_clock::now() + kExitGrace] {
            std::unique_lock l(m_);
            cv_.wait_until(l, deadline, [] { return false; });
            std::fprintf(stderr, "engine-host: gave up waiting for %s after %lld s\n", step_.c_str(),
                         static_cast<long long>(kExitGrace.count()));
            l.unlock();
            exitNow(status);
        }).detach();
    }

    void step(const std::string& what) {
        std::lock_guard l(m_);
        step_ = what;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool armed_ = false;
    std::string step_ = "the end of the run";
};

// ---- the two jobs

// Tells when the PDF viewer has drawn the document (see the script).
constexpr const char* kWhenDrawn =
#include "when_drawn.js.inc"
    ;

using Deadline = std::chrono::steady_clock::time_point;

std::chrono::milliseconds left(Deadline deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

// Prints how far the view's load has come.
void showProgress(Session& session, const std::string& id) {
    session.onMessage([id](const engine::Message& m) {
        if (m.id != id) return;
        if (m.method == "HandleLoadStarted") std::fprintf(stderr, "engine-host: loading\n");
        if (m.method == "HandleLoadProgressUpdate") {
            // The payload has a dot whatever the locale the toolkit set.
            double p = 0;
            std::from_chars(m.payload.data(), m.payload.data() + m.payload.size(), p);
            std::fprintf(stderr, "engine-host: %d%% loaded\n", static_cast<int>(p * 100 + 0.5));
        }
        if (m.method == "HandleLoadFinished") std::fprintf(stderr, "engine-host: 100%% loaded\n");
    });
}

// A document is drawn by the viewer after its page has loaded: waits for that on the
// viewer's page.
void waitUntilDrawn(Session& session, const std::string& id, Deadline deadline) {
    session.call("executeJavaScript", {{id, false}, {kWhenDrawn, true}, {"engine-host", true}});
    try {
        auto kind = session.waitFor(
            id, [](const engine::Message& m) { return m.method == "HandleJavaScriptResult" && m.payload.rfind("engine-host,", 0) == 0; },
            "answer", left(deadline));
        if (kind.payload != "engine-host,document") return;
        std::fprintf(stderr, "engine-host: drawing the document\n");
        auto told = session.waitFor(
            id, [](const engine::Message& m) { return m.method == "HandleMessageEmitted" && m.payload.rfind("engine-host: document ", 0) == 0; },
            "drawing", left(deadline));
        if (told.payload == "engine-host: document locked")
            throw Failure(kExitFailed, "the document needs a password; a scenario can type it (engine-host --help)");
        if (told.payload != "engine-host: document drawn") throw Failure(kExitFailed, "the viewer cannot show the document");
    } catch (const Failure& f) {
        if (f.status == kExitFailed) throw;
        throw Failure(kExitFailed, "the document was not drawn within the time-out");
    }
}

void mainJob(Session& session, const Options& o) {
    const std::string url = targetUrl(o.target);
    const std::string id = "page";
    const Deadline deadline = std::chrono::steady_clock::now() + o.timeout;
    showProgress(session, id);
    std::fprintf(stderr, "engine-host: %s in a %d x %d web view\n", url.c_str(), o.width, o.height);
    session.create3d(id, o.width, o.height, false);
    session.call("loadUrl", {{id, false}, {url, true}});
    engine::Message end;
    try {
        end = session.waitAny(id, {"HandleLoadFinished", "HandleLoadFailed"}, left(deadline));
    } catch (const Failure&) {
        throw Failure(kExitFailed, "the page did not load within the time-out");
    }
    if (end.method == "HandleLoadFailed") throw Failure(kExitFailed, "the page failed to load: " + end.payload);
    waitUntilDrawn(session, id, deadline);
    try {
        session.freshFrame(id, left(deadline));
    } catch (const Failure&) {
        throw Failure(kExitFailed, "no frame of the page reached the texture within the time-out");
    }
    auto [w, h] = session.snapshot(id, o.out);
    std::fprintf(stderr, "engine-host: wrote %s (%d x %d)\n", o.out.c_str(), w, h);
}

void scenarioJob(Session& session, const Options& o) {
    if (o.script == "-") {
        runScenario(session, std::cin, "standard input");
        return;
    }
    std::ifstream in(o.script);
    if (!in) throw Failure(kExitUsage, "cannot read " + o.script);
    runScenario(session, in, o.script);
}

// The job, then the engine's end, each wait of which is bounded by the watch; stops the UI loop.
void runJob(const std::string& folder, const Options& options, ExitWatch& watch, int& status) {
    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(folder + "/libWebSurfacePlugin.so");
        if (options.scenario)
            scenarioJob(*session, options);
        else
            mainJob(*session, options);
    } catch (const Failure& f) {
        std::fprintf(stderr, "engine-host: %s\n", f.what());
        status = f.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine-host: %s\n", e.what());
        status = kExitFailed;
    }
    watch.arm(status);
    if (session) {
        try {
            session->finish([&](const std::string& step) { watch.step(step); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine-host: %s\n", e.what());
        }
        watch.step("the engine's script and render threads to end");
        session.reset();
    }
    watch.step("the UI thread to stop");
    platform::quitUiLoop();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Options options = parse(argc, argv);
    ensureDisplay();
    if (!platform::web::webkit::initialize(&argc, &argv)) {
        std::fprintf(stderr, "engine-host: the web engine cannot open a display\n");
        return kExitFailed;
    }
    const std::string folder = folderOf(selfPath());
    if (!platform::activation::loadRegistrations(folder + "/activatable-classes.txt"))
        std::fprintf(stderr, "engine-host: no class registrations in %s; pages get no bridge\n", folder.c_str());

    int status = 0;
    ExitWatch watch;
    std::thread job;
    platform::runUiLoop([&] { job = std::thread([&] { runJob(folder, options, watch, status); }); });
    job.join();
    exitNow(status);
}
