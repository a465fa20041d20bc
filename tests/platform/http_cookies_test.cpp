#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/uri.h"
#include "platform/web/backend.h"
#include "platform/web/http_filters.h"

using platform::hstring;
using platform::web::CookieData;
using Windows::Web::Http::HttpCookie;
using Windows::Web::Http::Filters::HttpBaseProtocolFilter;

// Pages may set cookies that HttpCookie's constructor and setter refuse: a name that
// is no HTTP token, no name at all (document.cookie = "bare"). The manager lists them
// as the store keeps them, instead of failing the whole list, and can delete them.
TEST(HttpCookieManager, ListsAndDeletesCookiesThatTheConstructorWouldRefuse) {
    platform::web::registerCookieStore(platform::web::engine(), nullptr);
    auto store = platform::web::cookieStore();
    const std::vector<CookieData> kept = {
        {"user:id", "a b", "list.test", "/", 160000000000000000LL, true, false},
        {"", "bare", "list.test", "/", std::nullopt, false, false},
        {"plain", "1", "list.test", "/", std::nullopt, false, false},
    };
    for (const auto& c : kept) store->set(c, false);

    auto manager = HttpBaseProtocolFilter().CookieManager();
    auto uri = std::make_shared<Windows::Foundation::Uri>(u"http://list.test/");
    auto listed = manager->GetCookies(uri);
    ASSERT_EQ(listed->Size(), kept.size());
    for (std::uint32_t i = 0; i < listed->Size(); ++i) {
        SCOPED_TRACE(kept[i].name);
        auto c = listed->GetAt(i);
        EXPECT_EQ(platform::toUtf8(c->Name().view()), kept[i].name);
        EXPECT_EQ(platform::toUtf8(c->Value().view()), kept[i].value);
        EXPECT_EQ(platform::toUtf8(c->Domain().view()), kept[i].domain);
        EXPECT_EQ(platform::toUtf8(c->Path().view()), kept[i].path);
        auto expires = c->Expires();
        EXPECT_EQ(expires ? std::optional(expires->UniversalTime) : std::nullopt, kept[i].expires);
        EXPECT_EQ(c->HttpOnly(), kept[i].httpOnly);
    }

    for (const auto& c : *listed) manager->DeleteCookie(c);
    EXPECT_EQ(manager->GetCookies(uri)->Size(), 0u);

    // Cookies made here are still checked.
    EXPECT_THROW(HttpCookie(u"user:id", u"list.test", u"/"), platform::hresult_error);
    EXPECT_THROW(HttpCookie(hstring(), u"list.test", u"/"), platform::hresult_error);
    platform::web::registerCookieStore(platform::web::engine(), nullptr);
}
