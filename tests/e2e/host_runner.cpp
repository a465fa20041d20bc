#include "host_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.h"

namespace e2e {


namespace {

// The host's own part of a run: starting a display and the engine, and its end, which
// gives up after 10 s.
constexpr double kHostOverheadSeconds = 30;
constexpr double kDefaultWaitSeconds = 20;  // a scenario's wait or frame without SECONDS

HostRun runHost(const std::string& arguments, double waitSeconds, const std::string& dataHome) {
    const std::string out = temporaryPath(".out"), err = temporaryPath(".err");
    const std::string home = dataHome.empty() ? temporaryPath(".home") : dataHome;
    const long bound = std::lround(2 * (waitSeconds + kHostOverheadSeconds));
    std::error_code ignored;
    std::filesystem::create_directories(home + "/home", ignored);
    const std::string command = "HOME='" + home + "/home' XDG_DATA_HOME='" + home + "/data' XDG_CACHE_HOME='" + home +
                                "/cache' timeout -k 10 " +
                                std::to_string(bound) + " '" ENGINE_HOST_PATH "' " + arguments + " >" + out + " 2>" + err;
    HostRun run;
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    run.errors = readFile(err);
    unlink(out.c_str());
    unlink(err.c_str());
    // A sanitizer's report ends the host with a status a test may expect for other reasons.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:"}) {
        if (run.errors.find(report) != std::string::npos) ADD_FAILURE() << "engine-host " << arguments << ":\n" << run.errors;
    }
    if (dataHome.empty()) std::filesystem::remove_all(home, ignored);
    return run;
}

// What a scenario's waits, frames and sleeps may take at most. A wait or frame lasts its
// SECONDS, its last word, or 20 s without one; a last word that is a payload only makes the
// bound larger.
double scenarioSeconds(const std::string& text) {
    double total = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string command, last, word;
        words >> command;
        while (words >> word) last = word;
        char* end = nullptr;
        double number = last.empty() ? 0 : std::strtod(last.c_str(), &end);
        bool isNumber = !last.empty() && end && *end == 0;
        if (command == "sleep" && isNumber) total += number / 1000;
        if (command == "wait" || command == "frame") total += std::max(isNumber ? number : 0, kDefaultWaitSeconds);
    }
    return total;
}

}  // namespace

std::string temporaryPath(const std::string& suffix) {
    static std::atomic<int> counter = 0;
    return "/tmp/e2e-host-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + suffix;
}

HostRun host(const std::string& arguments, const std::string& dataHome) {
    double seconds = 60;  // the host's default --timeout
    std::istringstream words(arguments);
    for (std::string word; words >> word;)
        if (word == "--timeout" && words >> word) seconds = std::strtod(word.c_str(), nullptr);
    return runHost(arguments, seconds, dataHome);
}

HostRun scenario(const std::string& text, const std::string& dataHome) {
    const std::string path = temporaryPath(".scenario");
    std::ofstream(path) << text;
    HostRun run = runHost("run " + path, scenarioSeconds(text), dataHome);
    unlink(path.c_str());
    return run;
}

// "METHOD\tPAYLOAD" of the id's messages, in order, keeping only the methods given.
std::vector<std::string> messages(const HostRun& run, const std::string& id, const std::vector<std::string>& methods) {
    std::vector<std::string> r;
    const std::string prefix = "message\t" + id + "\t";
    for (const auto& line : run.lines) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string rest = line.substr(prefix.size());
        std::string method = rest.substr(0, rest.find('\t'));
        if (std::find(methods.begin(), methods.end(), method) != methods.end()) r.push_back(rest);
    }
    return r;
}

// Quotes a text as a scenario word.
std::string word(const std::string& text) {
    std::string r = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') r += '\\';
        if (c == '\n') {
            r += "\\n";
            continue;
        }
        r += c;
    }
    return r + "\"";
}

}  // namespace e2e
