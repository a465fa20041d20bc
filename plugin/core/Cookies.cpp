#include "core/Cookies.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "base/Log.h"
#include "base/Text.h"
#include "platform/data/json.h"
#include "platform/foundation/uri.h"
#include "platform/web/http_filters.h"

namespace websurface {

namespace {

using Windows::Data::Json::JsonArray;
using Windows::Data::Json::JsonObject;
using Windows::Data::Json::JsonValue;
using Windows::Foundation::DateTime;
using Windows::Foundation::Uri;
using Windows::Web::Http::HttpCookie;
using Windows::Web::Http::HttpCookieCollection;
using Windows::Web::Http::Filters::HttpBaseProtocolFilter;

// DateTime ticks (100 ns since 1601) at 1970-01-01 00:00:00 UTC, and per second.
constexpr std::int64_t kTicksAt1970 = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
// The whole seconds since 1970 whose tick counts fit in 64 bits.
constexpr double kEarliestSeconds = -933981677285.0;
constexpr double kLatestSeconds = 910692730085.0;

// The store's cookies for the URL. A URL the platform refuses, like any failure of the
// store, is left to the caller as a platform error.
std::shared_ptr<HttpCookieCollection> queryCookies(const std::string& url) {
    auto uri = std::make_shared<Uri>(utf8ToHstring(url));
    auto filter = std::make_shared<HttpBaseProtocolFilter>();
    return filter->CookieManager()->GetCookies(uri);
}

// An empty name selects every cookie; otherwise the name must match byte for byte.
bool selected(const HttpCookie& cookie, const std::string& cookieName) {
    return cookieName.empty() || wstringToUtf8(wstring(cookie.Name().view())) == cookieName;
}

// Whole seconds since 1970, truncated toward zero. The 1970 offset is a whole number of
// seconds, so the ticks are split into seconds before it is taken off: nothing overflows.
double secondsSince1970(std::int64_t ticks) {
    std::int64_t seconds = ticks / kTicksPerSecond - kTicksAt1970 / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    // Only before 1970 can a positive rest be left over, and truncation goes up then.
    if (seconds < 0 && rest > 0) ++seconds;
    return static_cast<double>(seconds);
}

// The date of an expiry in seconds since 1970, the fraction of a second dropped. Values
// that no date can hold are refused like any other bad member.
DateTime dateOf(double seconds) {
    if (!std::isfinite(seconds)) throw platform::hresult_invalid_argument("ExpirationDate is not a finite number.");
    double whole = std::trunc(seconds);
    if (whole < kEarliestSeconds || whole > kLatestSeconds)
        throw platform::hresult_invalid_argument("ExpirationDate is out of the range of dates.");
    // The offset is added in seconds: the earliest dates' ticks fit, their product alone would not.
    return DateTime{(static_cast<std::int64_t>(whole) + kTicksAt1970 / kTicksPerSecond) * kTicksPerSecond};
}

std::shared_ptr<JsonObject> cookieObject(const HttpCookie& cookie) {
    auto item = std::make_shared<JsonObject>();
    item->SetNamedValue(u"Name", JsonValue::CreateStringValue(cookie.Name()));
    item->SetNamedValue(u"Value", JsonValue::CreateStringValue(cookie.Value()));
    item->SetNamedValue(u"Domain", JsonValue::CreateStringValue(cookie.Domain()));
    item->SetNamedValue(u"Path", JsonValue::CreateStringValue(cookie.Path()));
    if (auto expires = cookie.Expires())
        item->SetNamedValue(u"ExpirationDate", JsonValue::CreateNumberValue(secondsSince1970(expires->UniversalTime)));
    item->SetNamedValue(u"HttpOnly", JsonValue::CreateBooleanValue(cookie.HttpOnly()));
    item->SetNamedValue(u"Secure", JsonValue::CreateBooleanValue(cookie.Secure()));
    return item;
}

void logFetchFailure(const std::string& url, const platform::hresult_error& e) {
    logWarning("An error occurred while fetching the cookies for " + url +
               ". Error message: " + hstringToUtf8(e.message()));
}

void logUnexpectedFetchFailure(const std::string& url) {
    logError("An unexpected error occurred while fetching the cookies for " + url);
}

}  // namespace

std::string getCookies(const std::string& url, const std::string& cookieName) {
    try {
        auto cookies = queryCookies(url);
        auto items = std::make_shared<JsonArray>();
        for (std::uint32_t i = 0; i < cookies->Size(); ++i) {
            auto cookie = cookies->GetAt(i);
            if (selected(*cookie, cookieName)) items->Append(cookieObject(*cookie));
        }
        JsonObject list;
        list.SetNamedValue(u"Items", items);
        return hstringToUtf8(list.ToString());
    } catch (const platform::hresult_error& e) {
        logFetchFailure(url, e);
    } catch (...) {
        logUnexpectedFetchFailure(url);
    }
    // Never a partial list: the items gathered before the failure are dropped.
    return kFailedCookieList;
}

bool setCookie(const std::string& cookieJson) {
    try {
        auto json = JsonObject::Parse(utf8ToHstring(cookieJson));
        auto name = json->GetNamedString(u"Name");
        auto domain = json->GetNamedString(u"Domain");
        auto path = json->GetNamedString(u"Path");
        auto cookie = std::make_shared<HttpCookie>(name, domain, path);
        cookie->Value(json->GetNamedString(u"Value"));
        cookie->Expires(dateOf(json->GetNamedNumber(u"ExpirationDate")));
        cookie->HttpOnly(json->GetNamedBoolean(u"HttpOnly"));
        cookie->Secure(json->GetNamedBoolean(u"Secure"));
        // The store is touched only now, after every member was read: a refused cookie
        // leaves it as it was.
        auto filter = std::make_shared<HttpBaseProtocolFilter>();
        filter->CookieManager()->SetCookie(cookie, false);
        return true;
    } catch (const platform::hresult_error& e) {
        logWarning("An error occurred while setting a cookie. Error message: " + hstringToUtf8(e.message()));
    } catch (...) {
        logError("An unexpected error occurred while setting a cookie.");
    }
    return false;
}

void deleteCookies(const std::string& url, const std::string& cookieName) {
    try {
        auto filter = std::make_shared<HttpBaseProtocolFilter>();
        auto manager = filter->CookieManager();
        auto cookies = queryCookies(url);
        // A failure stops here; the cookies deleted before it stay deleted.
        for (std::uint32_t i = 0; i < cookies->Size(); ++i) {
            auto cookie = cookies->GetAt(i);
            if (selected(*cookie, cookieName)) manager->DeleteCookie(cookie);
        }
    } catch (const platform::hresult_error& e) {
        logFetchFailure(url, e);
    } catch (...) {
        logUnexpectedFetchFailure(url);
    }
}

}  // namespace websurface
