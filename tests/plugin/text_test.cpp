#include <gtest/gtest.h>

#include <regex>

#include "base/Log.h"
#include "base/Text.h"
#include "plugin/log_collector.h"

using namespace websurface;
using websurface::testing::Collector;

TEST(LogLine, MillisecondsBlankAndMessage) {
    Collector c;
    logInfo("hello");
    logInfo("");
    auto lines = c.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex("(0|[1-9][0-9]*) hello"))) << lines[0].text;
    EXPECT_TRUE(std::regex_match(lines[1].text, std::regex("(0|[1-9][0-9]*) "))) << "empty message keeps the blank";
    EXPECT_LE(std::stoll(lines[0].text), std::stoll(lines[1].text)) << "the count never decreases";
}

namespace {
struct Only {
    static void info(const char* l) { seen.push_back(std::string("i:") + l); }
    static void error(const char* l) { seen.push_back(std::string("e:") + l); }
    static inline std::vector<std::string> seen;
};
}  // namespace

TEST(LogLine, EachLevelGoesToItsOwnCallbackAndNullDrops) {
    WebView_setLogFunctions(nullptr, nullptr, nullptr);
    logInfo("dropped");
    logError("dropped too");

    // Warnings switched off, the two others on.
    WebView_setLogFunctions(&Only::info, nullptr, &Only::error);
    logInfo("a");
    logWarning("b");
    logError("c");
    WebView_setLogFunctions(nullptr, nullptr, nullptr);
    ASSERT_EQ(Only::seen.size(), 2u);
    EXPECT_EQ(websurface::testing::withoutTime(Only::seen[0].substr(2)), "a");
    EXPECT_EQ(Only::seen[1].substr(0, 2), "e:");
    EXPECT_EQ(websurface::testing::withoutTime(Only::seen[1].substr(2)), "c");
}

TEST(LogLine, IllFormedUtf8BecomesReplacementAndNulEndsTheLine) {
    Collector c;
    logWarning(std::string("a\xED\xA0\x80z"));         // an encoded surrogate
    logWarning(std::string("b\xE2\x82"));              // truncated sequence at the end
    logWarning(std::string("c\0hidden", 8));           // NUL inside the message
    logWarning("\xC3\xA9t\xC3\xA9");                   // well-formed stays
    auto t = c.texts('w');
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
    EXPECT_EQ(t[1], "b\xEF\xBF\xBD");
    EXPECT_EQ(t[2], "c");
    EXPECT_EQ(t[3], "\xC3\xA9t\xC3\xA9");
}

TEST(LogLine, VersionInfoOnlyWithACallback) {
    WebView_setLogFunctions(nullptr, nullptr, nullptr);
    WebView_logVersionInfo();  // nothing to receive it: must not fail
    Collector c;
    WebView_logVersionInfo();
    EXPECT_EQ(c.texts('i'), std::vector<std::string>{"Using Tavlin Skylume for UWP v4.11"});
}

TEST(TextConversion, EmptyAndNullStrings) {
    EXPECT_EQ(utf8ToHstring("").get(), nullptr);
    EXPECT_EQ(hstringToUtf8(platform::hstring()), "");
    EXPECT_EQ(platformStringToUtf8(nullptr), "");
    EXPECT_EQ(utf8ToHstring("x\xC3\xA9").view(), u"x\u00E9");
    // A runtime string holding a NUL is cut there.
    platform::hstring withNul(std::u16string_view(u"ab\0cd", 5));
    EXPECT_EQ(hstringToUtf8(withNul), "ab");
    EXPECT_EQ(utf8ToHstring(std::string("ab\0cd", 5)).view(), u"ab");
    EXPECT_EQ(utf8ToWstring(std::string("a\0b", 3)), std::u16string(u"a\0b", 3)) << "embedded NULs converted";
    EXPECT_EQ(wstringToUtf8(u"\xDC00"), "\xEF\xBF\xBD") << "unpaired surrogate";
}

TEST(StringUtilities, ReplaceAll) {
    struct Case {
        std::string subject, search, replacement, expected;
    } cases[] = {
        {"a/b/c", "/", "\\", "a\\b\\c"},
        {"xax", "x", "xx", "xxaxx"},  // inserted text is not searched again
        {"aaa", "aa", "b", "ba"},     // overlapping occurrences, left to right
        {"", "a", "b", ""},
        {"none", "z", "y", "none"},
    };
    for (auto& c : cases) EXPECT_EQ(replaceAll(c.subject, c.search, c.replacement), c.expected) << c.subject;
}

TEST(StringUtilities, SplitString) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text, delimiter;
        V expected;
    } cases[] = {
        {"first\n\nsecond\n", "\n", V{"first", "second"}},
        {"", "\n", V{}},
        {"whole", ",", V{"whole"}},
        {",a,,b,", ",", V{"a", "b"}},
        {" a :: b ", "::", V{" a ", " b "}},
        {"ab", "ab", V{}},
    };
    for (auto& c : cases) EXPECT_EQ(splitString(c.text, c.delimiter), c.expected) << c.text;
    EXPECT_EQ(boolToString(true), "true");
    EXPECT_EQ(boolToString(false), "false");
}
