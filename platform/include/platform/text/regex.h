// A compiled regular expression over UTF-8 text (Perl syntax). Matching keeps its
// backtracking on the heap, so long input cannot exhaust the stack; '$' matches only at
// the very end of the text, as in ECMAScript.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base.h"

namespace platform {

class PLATFORM_API Regex {
public:
    // A pattern that does not compile matches nothing.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The text of capture group `group` in the first match; none when nothing matches, the
    // group took no part, or the text is not UTF-8. Any thread.
    std::optional<std::string> group(std::string_view text, int group) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace platform
