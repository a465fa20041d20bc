// Times the application's start as a person sees it: from the moment its process is
// made to the system splash screen drawn in its window, and to the first frame of the
// engine's scene drawn there. Each round starts the executable afresh and ends it.
//
//   app_start_bench [--rounds N]     (default 7; needs a display and a session bus,
//                                     and runs itself under xvfb-run and
//                                     dbus-run-session when it has neither)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the window's trace

std::optional<long long> traced(const std::string& file, const std::string& step) {
    std::ifstream in(file);
    std::string name;
    long long at = 0;
    while (in >> name >> at)
        if (name == step) return at;
    return std::nullopt;
}

struct Round {
    double splash = -1, frame = -1;  // milliseconds from the fork
};

Round once(const std::string& trace) {
    std::remove(trace.c_str());
    std::string env = "APP_STARTUP_TRACE=" + trace;
    std::vector<char*> args{const_cast<char*>(APP_EXECUTABLE), nullptr};
    const long long forkedAt =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    pid_t pid = fork();
    if (pid == 0) {
        putenv(env.data());
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    Round r;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        auto splash = traced(trace, "splash-shown");
        auto frame = traced(trace, "frame-shown");
        if (splash) r.splash = double(*splash - forkedAt) / 1000.0;
        if (frame) {
            r.frame = double(*frame - forkedAt) / 1000.0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

void report(const char* what, std::vector<double> values) {
    std::erase_if(values, [](double v) { return v < 0; });
    if (values.empty()) {
        std::printf("%-34s no value\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-34s best %8.1f ms   median %8.1f ms   worst %8.1f ms   (%zu rounds)\n", what, values.front(),
                values[values.size() / 2], values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: app_start_bench [--rounds N]\n");
            return 2;
        }
    }
    const char* display = std::getenv("DISPLAY");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if ((!display || !*display || !bus || !*bus) && !std::getenv("APP_START_BENCH_WRAPPED")) {
        setenv("APP_START_BENCH_WRAPPED", "1", 1);
        std::vector<std::string> wrapped = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--", argv[0]};
        for (int i = 1; i < argc; ++i) wrapped.emplace_back(argv[i]);
        std::vector<char*> raw;
        for (auto& w : wrapped) raw.push_back(w.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        std::perror("app_start_bench: xvfb-run");
        return 1;
    }
    char folder[] = "/tmp/app-start-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string trace = std::string(folder) + "/trace";
    // One start first, so that every measured one finds the files in the page cache.
    once(trace);
    std::vector<double> splash, frame;
    for (int i = 0; i < rounds; ++i) {
        Round r = once(trace);
        splash.push_back(r.splash);
        frame.push_back(r.frame);
    }
    std::remove(trace.c_str());
    rmdir(folder);
    report("process start -> splash shown", splash);
    report("process start -> first engine frame", frame);
    return 0;
}
