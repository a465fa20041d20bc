/*
 * Starts the application executable as a child process whose output, errors and startup trace go
 * into files of a per-test scratch folder, then polls those files and the child's state, and
 * drives the test's X display. start builds the arguments and environment before forking.
 * AppProcess keeps the resulting Started record, reads the files on demand and reaps or kills the
 * child; run waits for a short-lived second start to exit. Input goes through XTest on the display
 * GDK opens once per process, and screenshots copy the root window into packed RGB pictures that
 * keep saves as PNG.
 */
#include "app_process.h"

#include <fcntl.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"

namespace appe2e {

using testsupport::readFile;

namespace {

// Polls without blocking every 20 ms until the child is reaped or the timeout passes; a failing
// waitpid also counts as exited and leaves status as it was.
bool waitExit(pid_t pid, int& status, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

Scratch::Scratch() {
    // mkdtemp rewrites the six X characters in place, so the template must be a writable array.
    char templ[] = "/tmp/app-e2e-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("no scratch folder");
    path_ = templ;
}

Scratch::~Scratch() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    std::filesystem::remove_all(path_, ignored);
}

std::string Scratch::file(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when its path is returned; an existing file is overwritten.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

Started start(const std::string& folder, const std::string& name, const std::vector<std::string>& args,
              const std::vector<std::string>& environment) {
    Started s;
    s.out = folder + "/" + name + ".out";
    s.err = folder + "/" + name + ".err";
    s.trace = folder + "/" + name + ".trace";
    // execve does not search PATH, so the first argument must be the executable's own path.
    std::vector<std::string> argv{APP_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    // The app's website data and caches stay in the test's own folder, not the user's.
    env.push_back("XDG_DATA_HOME=" + folder + "/data");
    env.push_back("XDG_CACHE_HOME=" + folder + "/cache");
    // The prefixes include the '=' so only these two variables are dropped, not others that merely
    // start with the same letters; 14 and 15 are their lengths.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0)
            env.emplace_back(*e);
    env.push_back("APP_STARTUP_TRACE=" + s.trace);
    env.insert(env.end(), environment.begin(), environment.end());
    // Everything the child needs is made before the fork: the test process has threads.
    std::vector<char*> rawArgs, rawEnv;
    // The pointers lead into the strings of argv and env, which must stay unchanged until execve
    // has run in the child.
    for (auto& a : argv) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    for (auto& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        // Relative file names in the child's arguments resolve against the test folder; exit
        // status 126 marks a failed chdir, 127 a failed execve.
        if (chdir(folder.c_str()) != 0) _exit(126);
        execve(rawArgs[0], rawArgs.data(), rawEnv.data());
        _exit(127);
    }
    s.pid = pid;
    return s;
}

AppProcess::AppProcess(const Scratch& scratch, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment)
    : started_(start(scratch.path(), "app", args, environment)) {}

AppProcess::~AppProcess() {
    // Nothing to end when fork failed or running() has already reaped the child.
    if (started_.pid <= 0 || reaped_) return;
    kill(started_.pid, SIGTERM);
    int status = 0;
    // Gives the app ten seconds to end on SIGTERM, then kills it and waits without limit so no
    // zombie is left.
    if (!waitExit(started_.pid, status, std::chrono::seconds(10))) {
        kill(started_.pid, SIGKILL);
        waitpid(started_.pid, &status, 0);
    }
}

bool AppProcess::running() const {
    if (reaped_) return false;
    int status = 0;
    // A reaped child cannot be reported by a second waitpid, so the exit is recorded in the
    // mutable reaped_ for later calls and the destructor.
    if (waitpid(started_.pid, &status, WNOHANG) == started_.pid) {
        reaped_ = true;
        return false;
    }
    return true;
}

std::optional<std::int64_t> AppProcess::waitFor(const std::string& step, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Rereads the whole trace file on each poll as whitespace-separated pairs of step name and
        // number, returning the first pair for the step.
        std::istringstream lines(readFile(started_.trace));
        std::string name;
        long long at = 0;
        while (lines >> name >> at)
            if (name == step) return at;
        // The file is read before the child's state is checked, so a step written just before exit
        // is still found.
        if (std::chrono::steady_clock::now() >= deadline || !running()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool AppProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (output().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline || !running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string AppProcess::output() const { return readFile(started_.out); }
std::string AppProcess::errors() const { return readFile(started_.err); }

Finished run(const Scratch& scratch, const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    // The counter gives each run its own file names, run1, run2 and so on, so several runs share
    // one scratch folder.
    static int count = 0;
    Started s = start(scratch.path(), "run" + std::to_string(++count), args);
    Finished r;
    int status = 0;
    // A child that overruns the timeout is killed, reaped and reported as -1, as is one ended by a
    // signal.
    if (!waitExit(s.pid, status, timeout)) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, &status, 0);
        r.status = -1;
    } else {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    r.out = readFile(s.out);
    r.err = readFile(s.err);
    return r;
}

Picture::Rgb Picture::at(int x, int y) const {
    // Rows are packed three bytes per pixel with no padding and no bounds check; in a 1280-wide
    // picture (2, 1) starts at byte (1 * 1280 + 2) * 3 = 3846.
    const std::uint8_t* p = rgb.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return {p[0], p[1], p[2]};
}

bool near(Picture::Rgb a, Picture::Rgb b, int tolerance) {
    // Every channel on its own must be within the tolerance.
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

namespace {
void ensureGdk() {
    static bool ready = [] {
        gdk_init(nullptr, nullptr);
        return true;
    }();
    (void)ready;
}

Display* xdisplay() {
    ensureGdk();
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // A key held past the repeat delay (this process late to send its release, on a loaded
    // machine) would type twice: the test's own server does not repeat keys.
    static bool repeatOff = [d] {
        // The setting stays off for the rest of the process, since the static runs only once.
        XAutoRepeatOff(d);
        XSync(d, False);
        return true;
    }();
    (void)repeatOff;
    return d;
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

void button(Display* d, unsigned b) {
    // Xlib buffers requests, so each fake event is flushed before the pause that lets the app
    // handle it.
    XTestFakeButtonEvent(d, b, True, CurrentTime);
    XFlush(d);
    pause();
    XTestFakeButtonEvent(d, b, False, CurrentTime);
    XFlush(d);
    pause();
}
}  // namespace

void click(int x, int y) {
    Display* d = xdisplay();
    // Screen -1 means the current screen; the pointer settles before the button goes down.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    pause();
    button(d, 1);
}

void wheelDown(int x, int y, int notches) {
    Display* d = xdisplay();
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    pause();
    // Button 5 is the X convention for one notch down; each notch is a full press and release.
    for (int i = 0; i < notches; ++i) button(d, 5);
}

void type(const std::string& text) {
    Display* d = xdisplay();
    for (char c : text) {
        const char name[2] = {c, 0};
        // Single letters and digits are their own keysym names, but a blank must be named
        // XK_space; no modifier is pressed, and a character with no key is skipped.
        KeySym sym = c == ' ' ? XK_space : XStringToKeysym(name);
        KeyCode code = XKeysymToKeycode(d, sym);
        if (!code) continue;
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XFlush(d);
        pause();
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XFlush(d);
        pause();
    }
}

Picture screenshot(int width, int height) {
    ensureGdk();
    Picture p;
    GdkWindow* root = gdk_get_default_root_window();
    // The capture starts at the root window's top left corner; the picture takes the pixbuf's
    // actual size, and a failed capture gives an empty picture of width 0.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (!pixbuf) return p;
    p.width = gdk_pixbuf_get_width(pixbuf);
    p.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_get_pixels(pixbuf);
    p.rgb.resize(std::size_t(p.width) * std::size_t(p.height) * 3);
    // The pixbuf may have an alpha channel and padded rows, so each pixel is read through the
    // channel count and row stride and only its first three bytes are kept.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                p.rgb[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3 + std::size_t(c)] =
                    data[std::size_t(y) * std::size_t(stride) + std::size_t(x) * std::size_t(channels) + std::size_t(c)];
    g_object_unref(pixbuf);
    return p;
}

std::string keep(const Picture& picture, const std::string& name) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    // An empty picture writes no file, but its path is still returned for the failure message.
    if (picture.width <= 0) return path;
    // The pixbuf wraps the picture's bytes without copying them, with a row stride of width * 3 to
    // match the packed rows.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(picture.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, picture.width,
                                                 picture.height, picture.width * 3, nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path;
}

}  // namespace appe2e
