// The plug-in's text conversions and string utilities: ill-formed text is replaced,
// never lost around it; well-formed text goes through unchanged.
#include "base/Text.h"
#include "harness.h"

using namespace websurface;

namespace {

// The UTF-16 text with every unpaired surrogate replaced by U+FFFD.
std::u16string wellFormed(std::u16string_view text) {
    std::u16string r;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        bool high = c >= 0xD800 && c < 0xDC00, low = c >= 0xDC00 && c < 0xE000;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            r += c;
            r += text[++i];
        } else {
            r += high || low ? u'\uFFFD' : c;
        }
    }
    return r;
}

void utf8Side(const std::string& text) {
    std::string back = wstringToUtf8(utf8ToWstring(text));
    FUZZ_CHECK(fuzz::validUtf8(back), fuzz::show(text) + " gave " + fuzz::show(back));
    if (fuzz::validUtf8(text)) FUZZ_CHECK(back == text, fuzz::show(text) + " gave " + fuzz::show(back));
    FUZZ_CHECK(wstringToUtf8(utf8ToWstring(back)) == back, fuzz::show(back));
    // A replaced byte grows to three at most.
    FUZZ_CHECK(back.size() <= text.size() * 3, fuzz::show(text));

    std::string cut = fuzz::upToNul(text);
    std::string sanitized = sanitizeUtf8(cut.c_str());
    FUZZ_CHECK(sanitized == wstringToUtf8(utf8ToWstring(cut)), fuzz::show(text));
    FUZZ_CHECK(hstringToUtf8(utf8ToHstring(text)) == sanitized, fuzz::show(text));
    platform::hstring h = utf8ToHstring(text);
    FUZZ_CHECK(platformStringToUtf8(h.get()) == sanitized, fuzz::show(text));
    FUZZ_CHECK(cut.empty() == (h.get() == nullptr), fuzz::show(text));
}

void utf16Side(std::string_view bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    std::string utf8 = wstringToUtf8(wide);
    FUZZ_CHECK(fuzz::validUtf8(utf8), fuzz::show(bytes));
    FUZZ_CHECK(utf8ToWstring(utf8) == wellFormed(wide), fuzz::show(bytes) + " gave " + fuzz::show(utf8));
    // A platform string holding a NUL is cut there.
    platform::hstring h{std::u16string_view(wide)};
    std::u16string cut = wide.substr(0, wide.find(u'\0'));
    FUZZ_CHECK(hstringToUtf8(h) == wstringToUtf8(cut), fuzz::show(bytes));
}

// Delimiters of one to three bytes taken from the front of the input.
void splitting(std::string_view data) {
    if (data.empty()) return;
    std::size_t n = 1 + static_cast<unsigned char>(data[0]) % 3;
    if (data.size() < 1 + n) return;
    std::string delimiter(data.substr(1, n)), text(data.substr(1 + n));
    std::size_t at = 0;
    for (const std::string& piece : splitString(text, delimiter)) {
        FUZZ_CHECK(!piece.empty(), fuzz::show(text) + " at " + fuzz::show(delimiter));
        FUZZ_CHECK(piece.find(delimiter) == std::string::npos, fuzz::show(text) + " at " + fuzz::show(delimiter));
        std::size_t found = text.find(piece, at);
        FUZZ_CHECK(found != std::string::npos, fuzz::show(text) + " lost " + fuzz::show(piece));
        at = found + piece.size();
    }
    // A marker that is nowhere in the text or the search text replaces and comes back whole.
    std::string marker;
    for (int c = 1; c < 256 && marker.empty(); ++c)
        if (text.find(char(c)) == std::string::npos && delimiter.find(char(c)) == std::string::npos)
            marker = std::string(2, char(c));
    if (marker.empty()) return;
    std::string replaced = replaceAll(text, delimiter, marker);
    FUZZ_CHECK(replaceAll(replaced, marker, delimiter) == text, fuzz::show(text) + " / " + fuzz::show(delimiter));
    FUZZ_CHECK(replaceAll(text, delimiter, delimiter) == text, fuzz::show(text) + " / " + fuzz::show(delimiter));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    utf8Side(std::string(bytes));
    utf16Side(bytes);
    splitting(bytes);
    return 0;
}
