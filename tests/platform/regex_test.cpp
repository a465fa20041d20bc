#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text/regex.h"

using platform::Regex;

TEST(Regex, GroupsOfTheFirstMatch) {
    struct Case {
        const char* pattern;
        std::string text;
        int group;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"^a(b+)c$", "abbbc", 1, "bbb"},
        {"^a(b+)c$", "abbbc", 0, "abbbc"},
        {"(x)|(y)", "y", 1, std::nullopt},  // the group took no part
        {"(x)|(y)", "y", 2, "y"},
        {"^a(b)$", "ab\n", 1, std::nullopt},  // '$' is the end of the text, not before a last line feed
        {"^a(.)$", "a\xC3\xA9", 1, "\xC3\xA9"},  // a character, not a byte
        {"^a(.)$", "a\xFF", 1, std::nullopt},  // not UTF-8
        {"^a(.)$", std::string("a\0", 2), 1, std::nullopt},
        {"^a(b)$", "ab", 5, std::nullopt},  // no such group
        {"(", "(", 1, std::nullopt},  // does not compile
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Regex(c.pattern).group(c.text, c.group), c.expected);
    }
}

TEST(Regex, LongTextNeitherExhaustsTheStackNorFails) {
    const std::string text = "x" + std::string(4'000'000, 'a') + "y";
    EXPECT_EQ(Regex("^x(a*)y$").group(text, 1)->size(), 4'000'000u);
    EXPECT_EQ(Regex("^x(?:a|b)*(z)$").group(text, 1), std::nullopt);
}
