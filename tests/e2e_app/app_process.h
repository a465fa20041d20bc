// The application as a person runs it: its executable started as a process of its
// own on the test's display and session bus, what it printed, the times it reached the
// splash screen and its first engine frame, and pictures of the screen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace appe2e {

// A folder of its own for one test, removed at the end.
class Scratch {
public:
    Scratch();
    ~Scratch();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

struct Started {
    pid_t pid = -1;
    std::string out, err, trace;  // files
};

// Starts the executable with the arguments and extra environment (NAME=VALUE),
// standard output and error into files of the folder.
Started start(const std::string& folder, const std::string& name, const std::vector<std::string>& args,
              const std::vector<std::string>& environment = {});

class AppProcess {
public:
    AppProcess(const Scratch& scratch, const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    ~AppProcess();  // ends it (SIGTERM, then SIGKILL)

    // Microseconds of the monotonic clock at which the window reached a step
    // ("splash-shown", "frame-shown"), waiting up to `timeout`.
    std::optional<std::int64_t> waitFor(const std::string& step, std::chrono::milliseconds timeout) const;
    // Waits for a line of standard output that contains `text`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    std::string output() const;
    std::string errors() const;
    bool running() const;
    pid_t pid() const { return started_.pid; }

private:
    Started started_;
    mutable bool reaped_ = false;
};

// Runs the executable to its end (a second start); its exit status and what it printed.
struct Finished {
    int status = -1;
    std::string out, err;
};
Finished run(const Scratch& scratch, const std::vector<std::string>& args, std::chrono::milliseconds timeout);

// A picture of the screen's top left corner.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // packed rows
    struct Rgb {
        int r, g, b;
    };
    Rgb at(int x, int y) const;
};
Picture screenshot(int width = 1280, int height = 720);
// Writes the picture as a PNG into the build's screenshot folder; its path.
std::string keep(const Picture& picture, const std::string& name);

bool near(Picture::Rgb a, Picture::Rgb b, int tolerance = 6);

// A person's input on the display (XTest): a click and a wheel notch at a point of the
// screen, and typed text (letters, digits and blanks).
void click(int x, int y);
void wheelDown(int x, int y, int notches);
void type(const std::string& text);

// Takes pictures until `condition` holds for one, up to `timeout`; the last one taken.
template <class F>
Picture screenshotWhen(F condition, std::chrono::milliseconds timeout);

}  // namespace appe2e

#include <thread>

namespace appe2e {
template <class F>
Picture screenshotWhen(F condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Picture p = screenshot();
    while (!condition(p) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p = screenshot();
    }
    return p;
}
}  // namespace appe2e
