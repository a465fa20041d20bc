// The header text of loadUrlWithHeaders: every line is either sent as one header, in
// order, or named in an error line (a refused name alone); a header the request refuses
// stops the navigation.
#include "WebSurfacePlugin.h"
#include "base/Text.h"
#include "harness.h"

namespace {

const std::string kInvalid = "The following header is invalid and will be ignored: ";

// The lines as the header text holds them: blank ones carry nothing.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The line without its name/value separators, as the two pieces join.
std::string withoutSeparators(const std::string& line) {
    std::string r;
    for (std::size_t i = 0; i < line.size();) {
        if (line.compare(i, 2, ": ") == 0) {
            i += 2;
        } else {
            r += line[i++];
        }
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& p = fuzz::plugin();
    p.reset();
    std::string headers = fuzz::upToNul(std::string_view(reinterpret_cast<const char*>(data), size));
    WebView_loadUrlWithHeaders(p.view, "https://fuzz.test/", headers.c_str());
    p.drain();

    std::vector<std::string> invalid;
    for (const auto& text : p.log->texts('e'))
        if (text.rfind(kInvalid, 0) == 0) invalid.push_back(text.substr(kInvalid.size()));
    auto calls = p.control->calls();
    FUZZ_CHECK(calls.size() <= 1, fuzz::show(headers));
    if (calls.empty()) return 0;  // a header the request refused: nothing is sent
    FUZZ_CHECK(calls[0].method == "NavigateWithHttpRequestMessage", fuzz::show(headers));

    const auto lines = linesOf(headers);
    FUZZ_CHECK(calls[0].headers.size() + invalid.size() == lines.size(), fuzz::show(headers));
    std::size_t sent = 0, refused = 0;
    for (const auto& line : lines) {
        // Text that is not UTF-8 reaches the log and the request with U+FFFD in place.
        const std::string shown = websurface::sanitizeUtf8(line.c_str());
        const auto pieces = websurface::splitString(shown, ": ");
        const auto& sentHeaders = calls[0].headers;
        if (sent < sentHeaders.size() && pieces.size() == 2 && sentHeaders[sent].first == pieces[0] &&
            sentHeaders[sent].second == pieces[1]) {
            const auto& [name, value] = sentHeaders[sent++];
            FUZZ_CHECK(!name.empty() && !value.empty(), fuzz::show(headers));
            FUZZ_CHECK(name.find(": ") == std::string::npos && value.find(": ") == std::string::npos, fuzz::show(headers));
            if (fuzz::validUtf8(line))
                FUZZ_CHECK(name + value == withoutSeparators(line), fuzz::show(line) + " sent as " + fuzz::show(name) +
                                                                         " / " + fuzz::show(value));
            continue;
        }
        // Not sent: named in an error line, a header refused by its name alone (its value
        // stays out of the log).
        FUZZ_CHECK(refused < invalid.size() &&
                       (invalid[refused] == shown || (pieces.size() == 2 && invalid[refused] == pieces[0])),
                   fuzz::show(headers) + " lost " + fuzz::show(line));
        ++refused;
    }
    FUZZ_CHECK(sent == calls[0].headers.size() && refused == invalid.size(), fuzz::show(headers));
    return 0;
}
