/*
 * Gives the host its view of the plug-in's exports and reads and writes scenario text. A generated
 * table maps each export name to its parameter kinds, result kind and a caller, and invoke casts
 * an address to the declared function type and stores the result in the matching Returned member.
 * The same file splits scenario lines into words, decoding quoted escapes into UTF-8, and escapes
 * fields of output lines.
 */
#include "exports.h"

#include <map>
#include <stdexcept>
#include <type_traits>

#include "WebSurfacePlugin.h"

namespace enginehost {

namespace {

using P = Param;

// Calls the export at `address` as the function type Fn, putting its result in the member
// of its kind.
template <class Fn, class... Args>
Returned invoke(void* address, Args... args) {
    auto f = reinterpret_cast<Fn>(address);
    using R = std::invoke_result_t<Fn, Args...>;
    Returned r;
    if constexpr (std::is_void_v<R>) {
        f(args...);
    } else if constexpr (std::is_same_v<R, bool>) {
        r.boolean = f(args...);
    } else if constexpr (std::is_same_v<R, std::int32_t>) {
        r.number = f(args...);
    } else if constexpr (std::is_same_v<R, char*>) {
        r.text = f(args...);
    } else if constexpr (std::is_function_v<std::remove_pointer_t<R>>) {
        // Returned has no function-pointer member, so such a result is cast and kept in pointer.
        r.pointer = reinterpret_cast<void*>(f(args...));
    } else {
        // Any other result type stops the build, so every table entry returns one of the kinds
        // handled above.
        static_assert(std::is_same_v<R, void*>, "an export result this host cannot hold");
        r.pointer = f(args...);
    }
    return r;
}

// Read from the plug-in's public header at build time (export_list.cmake).
const std::map<std::string_view, ExportShape>& table() {
    // Built once, on the first call, from the generated entries.
    static const std::map<std::string_view, ExportShape> t = {
#include "export_shapes.inc"
    };
    return t;
}

// Example: U+00E9 is below 0x800 and becomes the two bytes C3 A9, that is 0xC0|3 and 0x80|0x29.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::uint32_t hex4(std::string_view line, std::size_t at) {
    if (at + 4 > line.size()) throw std::invalid_argument("\\u needs four hexadecimal digits");
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = line[i];
        // Each digit fills the next four bits: "00e9" gives 0xE9.
        v <<= 4;
        if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
        else throw std::invalid_argument("\\u needs four hexadecimal digits");
    }
    return v;
}

}  // namespace

std::optional<ExportShape> knownShape(std::string_view exportName) {
    auto it = table().find(exportName);
    if (it == table().end()) return std::nullopt;
    return it->second;
}

namespace {

// The escape after a backslash at line[i - 1], appended to text; i moves past it.
void readEscape(std::string_view line, std::size_t& i, std::string& text) {
    char e = line[i++];
    switch (e) {
    case '"': text += '"'; break;
    case '\\': text += '\\'; break;
    case 'n': text += '\n'; break;
    case 't': text += '\t'; break;
    case 'r': text += '\r'; break;
    case 'u': {
        std::uint32_t cp = hex4(line, i);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= line.size() && line[i] == '\\' && line[i + 1] == 'u') {
            std::uint32_t low = hex4(line, i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
        }
        // A high surrogate whose next escape is not a low one becomes U+FFFD, and that next escape
        // is then read on its own.
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
        appendUtf8(text, cp);
        break;
    }
    default: throw std::invalid_argument(std::string("unknown escape \\") + e);
    }
}

// The quoted word opening at line[i]; i moves past its closing quote.
Word readQuoted(std::string_view line, std::size_t& i) {
    Word w;
    w.quoted = true;
    ++i;
    while (i < line.size()) {
        char c = line[i++];
        // An empty pair of quotes still yields a word, with empty text and quoted set.
        if (c == '"') return w;
        if (c != '\\') {
            w.text += c;
        } else if (i < line.size()) {
            readEscape(line, i, w.text);
        }
    }
    throw std::invalid_argument("a quoted word is not closed");
}

}  // namespace

std::vector<Word> splitWords(std::string_view line) {
    std::vector<Word> words;
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < line.size()) {
        if (blank(line[i])) {
            ++i;
        } else if (line[i] == '"') {
            words.push_back(readQuoted(line, i));
        } else {
            Word w;
            while (i < line.size() && !blank(line[i])) w.text += line[i++];
            words.push_back(std::move(w));
        }
    }
    return words;
}

std::string escapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        // Backslashes are doubled so that a written \t inside a field stays apart from an escaped
        // tab.
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace enginehost
