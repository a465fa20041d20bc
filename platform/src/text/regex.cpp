#include "platform/text/regex.h"

#include <glib.h>

namespace platform {

struct Regex::Compiled {
    GRegex* regex = nullptr;
    ~Compiled() {
        if (regex) g_regex_unref(regex);
    }
};

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
    std::string text(pattern);
    compiled_->regex = g_regex_new(text.c_str(),
                                   static_cast<GRegexCompileFlags>(G_REGEX_DOLLAR_ENDONLY | G_REGEX_OPTIMIZE),
                                   static_cast<GRegexMatchFlags>(0), nullptr);
}

Regex::~Regex() = default;

std::optional<std::string> Regex::group(std::string_view text, int group) const {
    if (!compiled_->regex) return std::nullopt;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    GMatchInfo* info = nullptr;
    GError* error = nullptr;
    std::optional<std::string> result;
    if (g_regex_match_full(compiled_->regex, text.data(), static_cast<gssize>(text.size()), 0,
                           static_cast<GRegexMatchFlags>(0), &info, &error)) {
        gint start = -1, end = -1;
        if (g_match_info_fetch_pos(info, group, &start, &end) && start >= 0)
            result = std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    if (error) g_error_free(error);  // e.g. the backtracking limit: no match
    g_match_info_free(info);
    return result;
}

}  // namespace platform
