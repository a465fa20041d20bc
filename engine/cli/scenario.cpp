/*
 * Runs a scenario read from a stream one line at a time against a Session. Each line is split into
 * words, and blank lines and lines whose first unquoted word starts with '#' are skipped. The
 * first word picks the action: new3d, new2d, wait, frame, snapshot and sleep map to Session
 * methods, and any other word becomes an export call. The parse helpers raise Failure with
 * kExitUsage, and runScenario re-raises any Failure with a "source:line: " prefix, keeping its
 * status.
 */
#include "scenario.h"

#include <charconv>
#include <cmath>
#include <thread>

namespace enginehost {

namespace {

// The wait and frame commands use this 20 s bound when SECONDS is left out.
constexpr std::chrono::milliseconds kDefaultWait{20000};

// stoll must consume the whole text and the value must fit in 32 bits. For example, "12px" stops
// after 2 characters (used 2, size 4) and gives a usage failure.
int number(const Word& w, const std::string& what) {
    try {
        std::size_t used = 0;
        long long v = std::stoll(w.text, &used);
        if (used != w.text.size() || v < INT32_MIN || v > INT32_MAX) throw std::invalid_argument(w.text);
        return static_cast<int>(v);
    } catch (const std::exception&) {
        throw Failure(kExitUsage, what + " must be a whole number, not \"" + w.text + "\"");
    }
}

// !(s >= 0) also rejects NaN, and the upper bound is one day. For example, "1.5" becomes
// llround(1500.0) = 1500 ms, and "0.0004" rounds to 0 ms.
std::chrono::milliseconds seconds(const Word& w) {
    // Read with a dot whatever the locale the toolkit set.
    double s = 0;
    const char* end = w.text.data() + w.text.size();
    auto [stop, error] = std::from_chars(w.text.data(), end, s);
    if (error != std::errc() || stop != end || !(s >= 0) || s > 86400)
        throw Failure(kExitUsage, "SECONDS must be a number, not \"" + w.text + "\"");
    return std::chrono::milliseconds(static_cast<long long>(std::llround(s * 1000)));
}

void expectCount(const std::vector<Word>& w, std::size_t low, std::size_t high, const char* usage) {
    if (w.size() < low || w.size() > high) throw Failure(kExitUsage, std::string("usage: ") + usage);
}

// w is never empty here, because runScenario skips empty lines before calling.
void runLine(Session& session, const std::vector<Word>& w) {
    const std::string& command = w[0].text;
    if (command == "new3d") {
        expectCount(w, 4, 5, "new3d ID WIDTH HEIGHT [HOLOLENS]");
        session.create3d(w[1].text, number(w[2], "WIDTH"), number(w[3], "HEIGHT"),
                         w.size() == 5 && number(w[4], "HOLOLENS") != 0);
    } else if (command == "new2d") {
        expectCount(w, 6, 6, "new2d ID X Y WIDTH HEIGHT");
        session.create2d(w[1].text, number(w[2], "X"), number(w[3], "Y"), number(w[4], "WIDTH"), number(w[5], "HEIGHT"));
    } else if (command == "wait") {
        expectCount(w, 3, 5, "wait ID METHOD [PAYLOAD] [SECONDS]");
        std::optional<std::string> payload;
        // An unquoted * means any payload. A quoted "*" matches a payload that is a literal star.
        if (w.size() >= 4 && !(w[3].text == "*" && !w[3].quoted)) payload = w[3].text;
        session.wait(w[1].text, w[2].text, payload, w.size() == 5 ? seconds(w[4]) : kDefaultWait);
    } else if (command == "frame") {
        expectCount(w, 2, 3, "frame ID [SECONDS]");
        session.freshFrame(w[1].text, w.size() == 3 ? seconds(w[2]) : kDefaultWait);
    } else if (command == "snapshot") {
        expectCount(w, 3, 3, "snapshot ID FILE.png");
        auto [width, height] = session.snapshot(w[1].text, w[2].text);
        std::fprintf(stderr, "engine-host: wrote %s (%d x %d)\n", w[2].text.c_str(), width, height);
    } else if (command == "sleep") {
        expectCount(w, 2, 2, "sleep MILLISECONDS");
        std::this_thread::sleep_for(std::chrono::milliseconds(number(w[1], "MILLISECONDS")));
    } else {
        // Any other command word names the export WebView_<word>, and the remaining words are its
        // arguments.
        session.call(command, std::vector<Word>(w.begin() + 1, w.end()));
    }
}

}  // namespace

void runScenario(Session& session, std::istream& in, const std::string& source) {
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::vector<Word> words;
        try {
            words = splitWords(line);
        } catch (const std::invalid_argument& e) {
            throw Failure(kExitUsage, source + ":" + std::to_string(lineNumber) + ": " + e.what());
        }
        // Only an unquoted first word counts as a comment, so a quoted "#x" still runs as a
        // command.
        if (words.empty() || (!words[0].quoted && words[0].text.rfind('#', 0) == 0)) continue;
        try {
            runLine(session, words);
        } catch (const Failure& f) {
            // For example, the message becomes "run.txt:7: usage: frame ID [SECONDS]" with the
            // inner exit status unchanged.
            throw Failure(f.status, source + ":" + std::to_string(lineNumber) + ": " + f.what());
        }
    }
}

}  // namespace enginehost
