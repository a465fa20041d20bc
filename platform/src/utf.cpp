// UTF conversion. Ill-formed UTF-8 is replaced by U+FFFD for each maximal
// subpart of an ill-formed sequence; unpaired surrogates likewise.
#include <cstring>

#include "platform/base.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

template <class Sink>
void decodeUtf8(const unsigned char* s, std::size_t n, Sink&& sink) {
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            sink(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            sink(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        for (; got < need && j < n; ++got, ++j) {
            unsigned char c = s[j];
            unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
            if (c < l || c > h) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (got == need) {
            sink(cp);
        } else {
            sink(kReplacement);
        }
        i = j;
    }
}

template <class Sink>
void decodeUtf16(const char16_t* s, std::size_t n, Sink&& sink) {
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            sink(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            sink(kReplacement);
        } else {
            sink(c);
        }
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    decodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
               [&](char32_t cp) { appendUtf16(out, cp); });
    return out;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    decodeUtf16(utf16.data(), utf16.size(), [&](char32_t cp) { appendUtf8(out, cp); });
    return out;
}

}  // namespace platform

extern "C" {

int MultiByteToWideChar(UINT32 codePage, UINT32 flags, const char* source, int sourceLength, char16_t* target,
                        int targetLength) {
    if (codePage != CP_UTF8 || flags != 0 || !source || sourceLength == 0 || targetLength < 0) return 0;
    std::size_t n = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
    std::u16string out = platform::toUtf16(std::string_view(source, n));
    if (targetLength == 0) return static_cast<int>(out.size());
    if (static_cast<std::size_t>(targetLength) < out.size() || !target) return 0;
    std::memcpy(target, out.data(), out.size() * sizeof(char16_t));
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT32 codePage, UINT32 flags, const char16_t* source, int sourceLength, char* target,
                        int targetLength, const char* defaultChar, BOOL* usedDefault) {
    if (codePage != CP_UTF8 || flags != 0 || defaultChar || usedDefault || !source || sourceLength == 0 ||
        targetLength < 0)
        return 0;
    std::size_t n = static_cast<std::size_t>(sourceLength);
    if (sourceLength < 0) {
        n = 0;
        while (source[n]) ++n;
        ++n;
    }
    std::string out = platform::toUtf8(std::u16string_view(source, n));
    if (targetLength == 0) return static_cast<int>(out.size());
    if (static_cast<std::size_t>(targetLength) < out.size() || !target) return 0;
    std::memcpy(target, out.data(), out.size());
    return static_cast<int>(out.size());
}

}  // extern "C"
