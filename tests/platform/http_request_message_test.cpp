/*
 * Tests the request header collection and the HTTP method type. Append raises E_INVALIDARG for any
 * name that is not an HTTP token and for a value holding CR, LF or another control character
 * except tab. TryAppendWithoutValidation returns false only for an empty name or a name holding CR
 * or LF. Headers appended under one name in any case are read back joined with ", ", while entries
 * keeps each appended pair in order with its own spelling.
 */
#include <gtest/gtest.h>

#include "platform/web/http_request_message.h"

using namespace Windows::Web::Http;
using platform::hstring;

TEST(HttpRequestHeaders, AppendValidatesNamesAndValues) {
    struct Case {
        const char16_t* name;
        const char16_t* value;
        bool accepted;  // by Append
        bool acceptedWithoutValidation;
    };
    // Each row gets a fresh collection, so the size check counts only that row's Append.
    const Case cases[] = {
        {u"X-Custom", u"value", true, true},
        {u"Accept-Language", u"de-CH, en;q=0.5", true, true},
        {u"!#$%&'*+-.^_`|~09az", u"", true, true},  // every token character, an empty value
        {u"X-Tab", u"a\tb", true, true},
        {u"X-Utf", u"gr\u00fc\u00dfe", true, true},
        {u"", u"value", false, false},
        {u"X Space", u"value", false, true},
        {u"X:Colon", u"value", false, true},
        {u"X-\u00e9", u"value", false, true},
        {u"X-Bad\r\n", u"value", false, false},
        {u"X-Cr", u"value\r", false, true},
        {u"X-Lf", u"a\nInjected: yes", false, true},
        {u"X-Control", u"a\x01", false, true},
        {u"X-Del", u"a\x7f", false, true},
    };
    for (const auto& c : cases) {
        auto headers = std::make_shared<HttpRequestHeaderCollection>();
        bool appended = true;
        try {
            headers->Append(c.name, c.value);
        } catch (const platform::hresult_error& e) {
            EXPECT_EQ(e.code(), E_INVALIDARG);
            appended = false;
        }
        EXPECT_EQ(appended, c.accepted) << platform::toUtf8(c.name) << ": " << platform::toUtf8(c.value);
        // A refused Append must leave the collection empty, not holding a partial entry.
        EXPECT_EQ(headers->Size(), appended ? 1u : 0u);
        // Runs on the same collection after Append, so for accepted rows it adds a second entry
        // under the same name; only its return value is checked.
        EXPECT_EQ(headers->TryAppendWithoutValidation(c.name, c.value), c.acceptedWithoutValidation)
            << platform::toUtf8(c.name);
    }
}

TEST(HttpRequestHeaders, KeepOrderAndLookUpNamesWithoutCase) {
    HttpRequestMessage request(HttpMethod::Get(), nullptr);
    auto headers = request.Headers();
    headers->Append(u"Accept", u"text/html");
    headers->Append(u"X-A", u"1");
    headers->Append(u"accept", u"*/*");
    EXPECT_EQ(headers->Lookup(u"ACCEPT").view(), u"text/html, */*");
    EXPECT_TRUE(headers->HasKey(u"x-a"));
    EXPECT_THROW(headers->Lookup(u"X-B"), platform::hresult_error);
    // Unlike Lookup, entries keeps the three appended pairs separate, each name spelled as
    // appended.
    auto entries = headers->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].first.view(), u"accept");
    // Remove matches without case and drops both accept entries, leaving only X-A: 3 entries
    // become 1.
    headers->Remove(u"Accept");
    EXPECT_EQ(headers->Size(), 1u);
    EXPECT_EQ(request.Method()->Method().view(), u"GET");
    // A method holding a space is refused at construction.
    EXPECT_THROW(HttpMethod(u"GET /"), platform::hresult_invalid_argument);
}
