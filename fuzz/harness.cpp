#include "harness.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void fail(const char* property, const std::string& detail) {
    std::fprintf(stderr, "\nproperty broken: %s\n%s\n", property, detail.c_str());
    std::abort();
}

bool validUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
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
