#include "harness.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void fail(const char* property, const std::string& detail) {
    std::fprintf(stderr, "\nproperty broken: %s\n%s\n", property, detail.c_str());
    std::abort();
}

bool validUtf8(std::string_view text) {
    // GLib refuses NUL bytes, which are valid UTF-8: each run between them is checked.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find('\0', start), text.size());
        if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
        start = end + 1;
    }
    return true;
}

bool holdsEscape(std::string_view text) {
    for (std::size_t i = text.find('%'); i != std::string_view::npos && i + 2 < text.size(); i = text.find('%', i + 1))
        if (g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) return true;
    return false;
}

std::string upToNul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

std::string show(std::string_view text) {
    std::string r = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            r += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            r += code;
        }
    }
    return r + "\"";
}

}  // namespace fuzz
