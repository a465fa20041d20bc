// Maps local-stream URIs back to the addresses the engine knows.
#include <cstdio>
#include <optional>

#include "base/Text.h"
#include "core/UwpWebView.h"
#include "platform/foundation/uri.h"
#include "platform/text/regex.h"

namespace websurface {

namespace {

// ECMAScript's '.': any character but a line terminator.
#define ANY "[^\\n\\r\\x{2028}\\x{2029}]"

const platform::Regex& downloadedPdfPattern() {
    static const platform::Regex p("^ms-local-stream://" ANY "*([a-zA-Z0-9]{32})" ANY "pdf$");
    return p;
}
const platform::Regex& viewerPattern() {
    static const platform::Regex p("^ms-local-stream://" ANY "*?pdf=ms-local-stream%3A%2F%2F" ANY
                                   "*%2Ffile%2F(" ANY "*)$");
    return p;
}
const platform::Regex& localFilePattern() {
    // The path begins "/file/" right after the authority: a folder named "file" further
    // on is part of the file's path.
    static const platform::Regex p("^ms-local-stream://[^/\\n\\r\\x{2028}\\x{2029}]*/file/(" ANY "*)$");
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
    auto path = localFilePattern().group(beforeQuery, 1);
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

    if (auto digest = downloadedPdfPattern().group(url, 1)) {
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
    if (auto path = viewerPattern().group(url, 1)) return fileUrl(unescape(unescape(*path)));
    return url;
}

}  // namespace websurface
