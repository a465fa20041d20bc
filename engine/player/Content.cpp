/*
 * Helpers for the player's content: splitting an activation's semicolon-separated file list into
 * paths, reading a load-failure payload, and building the HTML page that reports a failure. The
 * three functions share no state.
 */
#include "Content.h"

#include <glib.h>

#include <optional>
#include <utility>

namespace player {

// Paths may themselves contain ';', so the list is cut at every ';' and pieces are rejoined. From
// each start, the longest join that isFile accepts wins; failing that, the shortest join wins.
// Example: "/a;b;/c" where "/a;b" is a file gives "/a;b" and then "/c". Empty joins, as from "" or
// ";;", are dropped.
std::vector<std::string> activatedFiles(std::string_view list, const std::function<bool(const std::string&)>& isFile) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        std::size_t end = list.find(';', start);
        pieces.emplace_back(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < pieces.size();) {
        std::string joined;
        std::optional<std::pair<std::size_t, std::string>> first, existing;
        for (std::size_t j = i; j < pieces.size(); ++j) {
            joined += (j > i ? ";" : "") + pieces[j];
            // A path can end only where the next piece starts with '/', or at the last piece.
            if (j + 1 < pieces.size() && !pieces[j + 1].starts_with('/')) continue;  // no path ends here
            if (!first) first.emplace(j, joined);
            if (!joined.empty() && isFile(joined)) existing.emplace(j, joined);
        }
        const auto& [end, path] = existing ? *existing : *first;  // the last piece always ends one
        if (!path.empty()) paths.push_back(path);
        i = end + 1;
    }
    return paths;
}

bool failureToShow(std::string_view payload, LoadFailure& failure) {
    const auto comma = payload.find(',');
    if (comma == std::string_view::npos) return false;
    failure.status = payload.substr(0, comma);
    failure.url = payload.substr(comma + 1);
    return failure.status != "OperationCanceled" && !failure.url.empty() && failure.url != "about:blank";
}

// The url, reason and status are markup-escaped, since all three are placed into the HTML.
std::string failurePage(const LoadFailure& failure) {
    auto escaped = [](const std::string& text) {
        g_autofree gchar* e = g_markup_escape_text(text.c_str(), -1);
        return std::string(e);
    };
    std::string reason = failure.status == "UnsupportedUriScheme" ? "No web view opens addresses of this scheme."
                                                                   : "The web view could not load it.";
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Not opened</title><style>"
           "html,body{margin:0;height:100%;background:#37474f;color:#eceff1;font:32px sans-serif}"
           "body{display:flex;flex-direction:column;justify-content:center;align-items:center;text-align:center}"
           "p{margin:.3em 1.5em;overflow-wrap:anywhere}</style></head><body>"
           "<p>This address could not be opened:</p><p><b>" +
           escaped(failure.url) + "</b></p><p>" + escaped(reason) + " (" + escaped(failure.status) +
           ")</p></body></html>";
}

}  // namespace player
