// Maps local-stream URIs back to the addresses the engine knows.
#include <glib.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "base/Text.h"
#include "core/UwpWebView.h"
#include "platform/foundation/uri.h"

namespace websurface {

namespace {

// A compiled pattern with ECMAScript's meaning of '.' (any character but a line
// terminator) and of '$' (the end of the input only). The engine keeps its
// backtracking on the heap, so long URLs cannot exhaust the stack.
class Pattern {
public:
    explicit Pattern(const char* pattern) {
        regex_ = g_regex_new(pattern, static_cast<GRegexCompileFlags>(G_REGEX_DOLLAR_ENDONLY | G_REGEX_OPTIMIZE),
                             static_cast<GRegexMatchFlags>(0), nullptr);
    }
    ~Pattern() {
        if (regex_) g_regex_unref(regex_);
    }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The first group when the whole text matches.
    std::optional<std::string> group(const std::string& text) const {
        if (!regex_) return std::nullopt;
        GMatchInfo* info = nullptr;
        GError* error = nullptr;
        std::optional<std::string> result;
        // A text that is not UTF-8 cannot come from a URI's AbsoluteUri; it simply does not match.
        if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
            g_regex_match_full(regex_, text.data(), static_cast<gssize>(text.size()), 0,
                               static_cast<GRegexMatchFlags>(0), &info, &error)) {
            gint start = -1, end = -1;
            if (g_match_info_fetch_pos(info, 1, &start, &end) && start >= 0)
                result = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        }
        if (error) g_error_free(error);  // e.g. the backtracking limit: no match
        g_match_info_free(info);
        return result;
    }

private:
    GRegex* regex_ = nullptr;
};

// ECMAScript's '.'.
#define ANY "[^\\n\\r\\x{2028}\\x{2029}]"

const Pattern& downloadedPdfPattern() {
    static const Pattern p("^ms-local-stream://" ANY "*([a-zA-Z0-9]{32})" ANY "pdf$");
    return p;
}
const Pattern& viewerPattern() {
    static const Pattern p("^ms-local-stream://" ANY "*?pdf=ms-local-stream%3A%2F%2F" ANY "*%2Ffile%2F(" ANY "*)$");
    return p;
}
const Pattern& localFilePattern() {
    // The path begins "/file/" right after the authority: a folder named "file" further
    // on is part of the file's path.
    static const Pattern p("^ms-local-stream://[^/\\n\\r\\x{2028}\\x{2029}]*/file/(" ANY "*)$");
    return p;
}

#undef ANY

std::string fileUrl(const std::string& path) {
    Windows::Foundation::Uri uri(utf8ToHstring("file:///" + path));
    return hstringToUtf8(uri.AbsoluteUri());
}

std::string unescape(const std::string& text) {
    return hstringToUtf8(Windows::Foundation::Uri::UnescapeComponent(utf8ToHstring(text)));
}

}  // namespace

std::optional<std::string> UwpWebView::localFileUrlFor(const std::string& url) {
    // The query and the fragment of a local page come after its path, as they are.
    const auto cut = url.find_first_of("?#");
    const std::string beforeQuery = url.substr(0, cut);
    auto path = localFilePattern().group(beforeQuery);
    if (!path) return std::nullopt;
    // Decoded characters that would end the path stay escaped; so do control characters
    // (a NUL would end the text, others at its end would be trimmed off).
    std::string decoded;
    for (std::size_t from = 0;;) {
        const std::size_t nul = path->find("%00", from);
        for (char c : unescape(path->substr(from, nul - from))) {
            if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
                decoded += escaped;
            } else {
                decoded += c;
            }
        }
        if (nul == std::string::npos) break;
        decoded += "%00";
        from = nul + 3;
    }
    return fileUrl(decoded + (cut == std::string::npos ? std::string() : url.substr(cut)));
}

std::string UwpWebView::displayUrlFor(const std::string& url) {
    if (url.rfind("ms-local-stream:", 0) != 0) return url;

    if (auto digest = downloadedPdfPattern().group(url)) {
        std::lock_guard lock(pdfUrlsMutex);
        auto it = pdfUrlsByHash.find(*digest);
        if (it != pdfUrlsByHash.end()) {
            std::string webAddress = it->second;
            pdfUrlsByHash.erase(it);
            return webAddress;
        }
    }
    // A local file's path is looked at before the viewer's pattern, which would also
    // match inside a file's name.
    if (auto local = localFileUrlFor(url)) return *local;
    if (auto path = viewerPattern().group(url)) return fileUrl(unescape(unescape(*path)));
    return url;
}

}  // namespace websurface
