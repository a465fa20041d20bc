#include "platform/text/regex.h"

#include <glib.h>

namespace platform {

struct Regex::Compiled {
    std::unique_ptr<GRegex, decltype(&g_regex_unref)> regex{nullptr, g_regex_unref};
};

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
    std::string text(pattern);
    compiled_->regex.reset(g_regex_new(text.c_str(),
                                       static_cast<GRegexCompileFlags>(G_REGEX_DOLLAR_ENDONLY | G_REGEX_OPTIMIZE),
                                       static_cast<GRegexMatchFlags>(0), nullptr));
}

Regex::~Regex() = default;

std::optional<std::string> Regex::group(std::string_view text, int group) const {
    if (!compiled_->regex) return std::nullopt;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    g_autoptr(GMatchInfo) info = nullptr;
    g_autoptr(GError) error = nullptr;  // e.g. the backtracking limit: no match
    std::optional<std::string> result;
    if (g_regex_match_full(compiled_->regex.get(), text.data(), static_cast<gssize>(text.size()), 0,
                           static_cast<GRegexMatchFlags>(0), &info, &error)) {
        gint start = -1, end = -1;
        if (g_match_info_fetch_pos(info, group, &start, &end) && start >= 0)
            result = std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    return result;
}

}  // namespace platform
