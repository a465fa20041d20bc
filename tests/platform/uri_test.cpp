#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/uri.h"

using Windows::Foundation::Uri;
using platform::hstring;
using platform::toUtf16;
using platform::toUtf8;

namespace {

std::string absolute(std::u16string_view text) { return toUtf8(Uri(hstring(text)).AbsoluteUri().view()); }

HRESULT parseError(std::u16string_view text) {
    try {
        Uri u{hstring(text)};
        return S_OK;
    } catch (const platform::hresult_error& e) {
        return e.code();
    }
}

bool onlyUnreservedAndEscapes(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        bool unreserved = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                          c == u'-' || c == u'_' || c == u'.' || c == u'~';
        if (unreserved) continue;
        auto upperHex = [](char16_t h) { return (h >= u'0' && h <= u'9') || (h >= u'A' && h <= u'F'); };
        if (c != u'%' || i + 2 >= s.size() || !upperHex(s[i + 1]) || !upperHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

}  // namespace

TEST(UriEscape, EscapeThenUnescapeGivesTheTextBack) {
    const std::u16string texts[] = {
        u"",
        u"plain-text_1.2~",
        u"a b",
        u"100%",
        u"%41 is already escaped, %zz is not an escape",
        u"a/b?c=d&e#f",
        u"a+b",
        u"C:\\docs\\My File.pdf",
        u"ms-local-stream://app_1/file/C%3A%2Fdocs",
        u"\u00E9t\u00E9 \u65E5\u672C \U0001F600",
        std::u16string(u"nul\0inside", 10),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(toUtf8(text));
        hstring escaped = Uri::EscapeComponent(hstring(text));
        EXPECT_TRUE(onlyUnreservedAndEscapes(escaped.view())) << toUtf8(escaped.view());
        EXPECT_EQ(Uri::UnescapeComponent(escaped).view(), text);
    }
    EXPECT_EQ(Uri::EscapeComponent(u"a b/\u00E9~%+!*'()").view(), u"a%20b%2F%C3%A9~%25%2B%21%2A%27%28%29");
    // Escaping twice keeps the first escapes as text.
    EXPECT_EQ(Uri::EscapeComponent(Uri::EscapeComponent(u"a b")).view(), u"a%2520b");
}

TEST(UriEscape, UnescapeDecodesOnceAndKeepsInvalidSequences) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"%41%42c", u"ABc"},
        {u"%2541", u"%41"},  // once only
        {u"%c3%A9", u"\u00E9"},
        {u"a+b", u"a+b"},  // '+' is not a blank
        {u"%", u"%"},
        {u"%4", u"%4"},
        {u"%zz%4g", u"%zz%4g"},
        {u"%%41", u"%A"},
        {u"%ff", u"\uFFFD"},     // not UTF-8
        {u"%C3", u"\uFFFD"},     // truncated sequence
        {u"%C3%28", u"\uFFFD("},  // broken sequence
        {u"a%00b", std::u16string(u"a\0b", 3)},
        {u"\u00E9%20", u"\u00E9 "},
    };
    for (const auto& c : cases) EXPECT_EQ(Uri::UnescapeComponent(hstring(c.in)).view(), c.out) << toUtf8(c.in);
}

TEST(Uri, AbsoluteUriIsCanonical) {
    struct Case {
        std::u16string in;
        std::string absolute, path;
    } cases[] = {
        {u"http://example.test", "http://example.test/", "/"},
        {u"HTTP://Example.TEST:80/a/./b/../c?x=1#top", "http://example.test/a/c?x=1#top", "/a/c"},
        {u"https://example.test:443/", "https://example.test/", "/"},
        {u"http://example.test:8080", "http://example.test:8080/", "/"},
        {u"  http://example.test/padded  ", "http://example.test/padded", "/padded"},
        {u"http://example.test/a b/\u00E9\u65E5", "http://example.test/a%20b/%C3%A9%E6%97%A5",
         "/a%20b/%C3%A9%E6%97%A5"},
        {u"http://example.test/q?a b=c d#e f", "http://example.test/q?a%20b=c%20d#e%20f", "/q"},
        {u"http://example.test/%7e%2f%zz", "http://example.test/~%2F%25zz", "/~%2F%25zz"},
        {u"http://example.test/<\"x\">", "http://example.test/%3C%22x%22%3E", "/%3C%22x%22%3E"},
        {u"about:blank", "about:blank", "blank"},
        {u"javascript:go('a b')", "javascript:go('a%20b')", "go('a%20b')"},
        {u"javascript:a/../b", "javascript:a/../b", "a/../b"},  // no dot segments in an opaque path
        {u"file:///C:/docs/a.html", "file:///C:/docs/a.html", "/C:/docs/a.html"},
        {u"file:///C:/docs/My%20File.pdf", "file:///C:/docs/My%20File.pdf", "/C:/docs/My%20File.pdf"},
        {u"file:///C:\\docs\\a b.html", "file:///C:/docs/a%20b.html", "/C:/docs/a%20b.html"},
        {u"file://C:/docs/a.html", "file:///C:/docs/a.html", "/C:/docs/a.html"},
        {u"file:///home/user/x y.html", "file:///home/user/x%20y.html", "/home/user/x%20y.html"},
        {u"file:/home/user/x", "file:///home/user/x", "/home/user/x"},
        {u"ms-local-stream://App_54617676/file/C%3A%2Fdocs%2Fa.pdf",
         "ms-local-stream://app_54617676/file/C%3A%2Fdocs%2Fa.pdf", "/file/C%3A%2Fdocs%2Fa.pdf"},
        {u"ms-local-stream://app_54617676", "ms-local-stream://app_54617676/", "/"},
        {u"http://user:pw@Example.test/", "http://user:pw@example.test/", "/"},
        {u"http://[::1]:80/x", "http://[::1]/x", "/x"},
        // Dot segments leave "//" at the start of a path without authority: it keeps a "/.".
        {u"x:/.//a/../b", "x:/.//b", "/.//b"},
        {u"x:/a/..//b", "x:/.//b", "/.//b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.in));
        Uri uri{hstring(c.in)};
        EXPECT_EQ(toUtf8(uri.AbsoluteUri().view()), c.absolute);
        EXPECT_EQ(toUtf8(uri.Path().view()), c.path);
        EXPECT_EQ(uri.RawUri().view(), c.in);
        // The canonical form is a fixed point.
        EXPECT_EQ(absolute(uri.AbsoluteUri().view()), c.absolute);
    }
}

TEST(Uri, PartsOfAUri) {
    Uri uri(u"HTTPS://User:pw@Example.TEST:8443/docs/report.final.PDF?a=1&b=2#sec-2");
    EXPECT_EQ(uri.SchemeName().view(), u"https");
    EXPECT_EQ(uri.Host().view(), u"example.test");
    EXPECT_EQ(uri.Port(), 8443);
    EXPECT_EQ(uri.Path().view(), u"/docs/report.final.PDF");
    EXPECT_EQ(uri.Query().view(), u"?a=1&b=2");
    EXPECT_EQ(uri.Fragment().view(), u"#sec-2");
    EXPECT_EQ(uri.Extension().view(), u".PDF");
    EXPECT_EQ(uri.DisplayUri().view(), u"https://example.test:8443/docs/report.final.PDF?a=1&b=2#sec-2");
    EXPECT_TRUE(uri.Equals(Uri(u"https://User:pw@example.test:8443/docs/./report.final.PDF?a=1&b=2#sec-2")));

    Uri plain(u"http://example.test/dir.d/file");
    EXPECT_EQ(plain.Port(), 80) << "the scheme's default";
    EXPECT_TRUE(plain.Query().empty());
    EXPECT_TRUE(plain.Fragment().empty());
    EXPECT_TRUE(plain.Extension().empty());
    EXPECT_EQ(Uri(u"about:blank").Port(), -1);
}

TEST(Uri, CombineResolvesAgainstTheBase) {
    Uri base(u"http://example.test/a/b/c?q");
    struct Case {
        std::u16string relative;
        std::string combined;
    } cases[] = {
        {u"d", "http://example.test/a/b/d"},
        {u"../d e", "http://example.test/a/d%20e"},
        {u"../../../../d", "http://example.test/d"},
        {u"?y", "http://example.test/a/b/c?y"},
        {u"#f", "http://example.test/a/b/c?q#f"},
        {u"//other.test/x", "http://other.test/x"},
        {u"HTTPS://Z.test", "https://z.test/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(base.CombineUri(hstring(c.relative))->AbsoluteUri().view()), c.combined) << toUtf8(c.relative);

    // A reference with a scheme of its own reads backslashes by that scheme's rules, so its
    // authority ends where it does when parsed alone.
    // Without an authority, a combined path that begins "//" keeps "/." in front.
    EXPECT_EQ(toUtf8(Uri(u"a:/b").CombineUri(u".//x")->AbsoluteUri().view()), "a:/.//x");

    Uri plain(u"htt:/a");
    EXPECT_EQ(toUtf8(plain.CombineUri(u"file:\\\\srv\\d\\x.txt")->AbsoluteUri().view()), "file://srv/d/x.txt");
    try {
        auto combined = plain.CombineUri(u"file://s:f:\\\\|@(#v");
        ADD_FAILURE() << "combined into " << toUtf8(combined->AbsoluteUri().view());
    } catch (const platform::hresult_invalid_argument&) {
    }
}

TEST(Uri, RefusesTextThatIsNotAnAbsoluteUri) {
    const std::u16string_view texts[] = {
        u"",
        u"   ",
        u"relative/path",
        u"/absolute/path",
        u"//example.test/x",
        u"1http://example.test/",
        u"://example.test",
        u"http://",
        u"http:no-authority",
        u"https:///path-only",
        u"http://exa mple.test/",
        u"http://example.test\n.evil/",
        u"http://example.test:99999/",
        u"http://example.test:-1/",
        u"http://example.test:8x/",
        u"http://[not-an-address]/",
        u"http://exa%20mple.test/",
        u"ms-local-stream://app%3A%2F%2Fother/x",  // escapes that decode to delimiters
        u"s://aA%3A/m",                            // a name with an escaped ':' is no IPv6 address
    };
    for (auto text : texts) EXPECT_EQ(parseError(text), E_INVALIDARG) << toUtf8(text);
}

TEST(Uri, QueryParsedDecodesNamesAndValuesOnce) {
    Uri uri(u"http://example.test/p?a=1&b=%20x+y&&flag&a=2&c=%2541&d=%zz&e=%C3%A9=");
    auto query = uri.QueryParsed();
    struct Entry {
        std::u16string name, value;
    } expected[] = {{u"a", u"1"},   {u"b", u" x+y"}, {u"flag", u""},       {u"a", u"2"},
                    {u"c", u"%41"}, {u"d", u"%zz"},  {u"e", u"\u00E9="}};
    ASSERT_EQ(query->Size(), std::size(expected));
    for (std::uint32_t i = 0; i < query->Size(); ++i) {
        EXPECT_EQ(query->GetAt(i).Name().view(), expected[i].name);
        EXPECT_EQ(query->GetAt(i).Value().view(), expected[i].value);
    }
    EXPECT_EQ(query->GetFirstValueByName(u"a").view(), u"1");
    try {
        query->GetFirstValueByName(u"A");
        FAIL() << "names are case-sensitive";
    } catch (const platform::hresult_error& e) {
        EXPECT_EQ(e.code(), E_INVALIDARG);
    }
    EXPECT_THROW(query->GetAt(query->Size()), platform::hresult_error);
    EXPECT_EQ(Uri(u"http://example.test/").QueryParsed()->Size(), 0u);
}

TEST(Uri, EscapedStreamUriSurvivesAQueryValue) {
    // A stream URI escaped into a query parameter comes back as it was, and the
    // path inside it decodes to the local path.
    std::u16string localPath = u"C:/docs/My File #1.pdf";
    hstring escapedPath = Uri::EscapeComponent(hstring(localPath));
    Uri stream(hstring(u"ms-local-stream://app_1/file/" + std::u16string(escapedPath.view())));
    Uri viewer(hstring(u"ms-local-stream://app_1/pdf?pdf=" +
                       std::u16string(Uri::EscapeComponent(stream.AbsoluteUri()).view())));
    EXPECT_EQ(viewer.Path().view(), u"/pdf");
    hstring value = viewer.QueryParsed()->GetFirstValueByName(u"pdf");
    EXPECT_EQ(value, stream.AbsoluteUri());
    std::u16string path(Uri::UnescapeComponent(Uri(value).Path()).view());
    EXPECT_EQ(Uri::UnescapeComponent(hstring(path.substr(6))).view(), localPath);
}

TEST(Uri, LongAndHostileTextStaysLinearAndSafe) {
    constexpr std::size_t kSize = 2 * 1024 * 1024;
    auto repeat = [&](std::u16string_view prefix, std::u16string_view unit) {
        std::u16string units(unit);
        while (units.size() < kSize) units += units;
        return std::u16string(prefix) + units;
    };
    struct Case {
        std::u16string_view unit;
        std::size_t escapedUnitLength;  // in the canonical form
    } cases[] = {{u"../", 0}, {u"%", 3}, {u"\u00E9", 6}, {u"#", 3}, {std::u16string_view(u"\xD800", 1), 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.unit));
        std::u16string text = repeat(u"http://example.test/", c.unit);
        Uri uri{hstring(text)};
        std::size_t units = (text.size() - 20) / c.unit.size();  // whole units
        EXPECT_EQ(uri.AbsoluteUri().size(), 20 + units * c.escapedUnitLength - (c.unit == u"#" ? 2 : 0));
    }
    std::u16string percents = repeat(u"", u"%");
    EXPECT_EQ(Uri::UnescapeComponent(Uri::EscapeComponent(hstring(percents))).view(), percents);
    EXPECT_EQ(Uri::UnescapeComponent(hstring(percents)).view(), percents);
    EXPECT_EQ(parseError(repeat(u"http://", u"\u00E9") + u"/"), E_INVALIDARG) << "an overlong host is refused";
    EXPECT_EQ(parseError(repeat(u"", u"a")), E_INVALIDARG);
}
