// Text put into page scripts: the viewer page's document URL (double-quoted) and the keys
// of sendKey (single-quoted). Read back as the script engine reads a string literal, the
// escaped text is the text itself, and nothing in it can end the string, the line or
// the script element.
#include <glib.h>

#include "core/UwpWebView.h"
#include "harness.h"
#include "local/FileUriToStreamResolver.h"

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
    char bytes[6];
    out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(cp), bytes)));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The content of a string literal quoted with `quote`, as a script engine decodes it
// (bytes of no escape pass through); fails on what would end the literal or the line.
std::string readLiteral(const std::string& literal, char quote, const std::string& from) {
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        char c = literal[i];
        FUZZ_CHECK(c != quote && c != '\n' && c != '\r', fuzz::show(from) + " escaped as " + fuzz::show(literal));
        FUZZ_CHECK(literal.compare(i, 3, "\xE2\x80\xA8") != 0 && literal.compare(i, 3, "\xE2\x80\xA9") != 0,
                   fuzz::show(from) + " escaped as " + fuzz::show(literal));
        if (c != '\\') {
            out += c;
            continue;
        }
        FUZZ_CHECK(i + 1 < literal.size(), fuzz::show(from) + " ends in a lone backslash");
        char e = literal[++i];
        auto hexDigits = [&](std::size_t n) {
            std::uint32_t v = 0;
            FUZZ_CHECK(i + n < literal.size(), fuzz::show(from) + " escaped as " + fuzz::show(literal));
            for (std::size_t k = 1; k <= n; ++k) {
                int d = hexValue(literal[i + k]);
                FUZZ_CHECK(d >= 0, fuzz::show(from) + " escaped as " + fuzz::show(literal));
                v = v << 4 | std::uint32_t(d);
            }
            i += n;
            return v;
        };
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': appendUtf8(out, hexDigits(2)); break;
        case 'u': appendUtf8(out, hexDigits(4)); break;
        case '\\': case '\'': case '"': out += e; break;
        default: fuzz::fail("a known escape", fuzz::show(from) + " escaped as " + fuzz::show(literal));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    std::string url = websurface::escapeForScriptString(text);
    FUZZ_CHECK(readLiteral(url, '"', text) == text, fuzz::show(text) + " escaped as " + fuzz::show(url));
    // Nothing closes the script element the string stands in.
    FUZZ_CHECK(url.find('<') == std::string::npos, fuzz::show(text) + " escaped as " + fuzz::show(url));

    // Keys cross the C interface: they end at their first NUL.
    std::string key = fuzz::upToNul(text);
    std::string escapedKey = websurface::UwpWebView::escapeKey(key);
    FUZZ_CHECK(readLiteral(escapedKey, '\'', key) == key, fuzz::show(key) + " escaped as " + fuzz::show(escapedKey));
    return 0;
}
