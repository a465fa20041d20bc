// Windows.Web.Http cookies: HttpCookie, the cookie manager of an
// HttpBaseProtocolFilter, and the cookie store behind it. All filters of the
// process share one store, the web engine's: cookies set here go with the web
// views' requests, and cookies that pages set are listed here. The manager's
// operations are synchronous; they may be called from any thread but the UI
// thread (the engine's store answers there), where they raise
// E_ILLEGAL_METHOD_CALL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base.h"
#include "platform/foundation/date_time.h"
#include "platform/foundation/uri.h"
#include "platform/object.h"
#include "platform/web/backend.h"

namespace Windows::Web::Http {

using platform::hstring;

class PLATFORM_API HttpCookie : public platform::Object {
public:
    // Raises E_INVALIDARG for a name that is not an HTTP token or an empty domain.
    HttpCookie(const hstring& name, const hstring& domain, const hstring& path);

    hstring Name() const;
    hstring Domain() const;
    hstring Path() const;
    hstring Value() const;
    // Raises E_INVALIDARG for a value holding ';' or a control character other than a tab.
    void Value(const hstring& value);
    // None: a session cookie.
    std::optional<Foundation::DateTime> Expires() const;
    void Expires(const std::optional<Foundation::DateTime>& value);
    bool HttpOnly() const;
    void HttpOnly(bool value);
    bool Secure() const;
    void Secure(bool value);
    // "name=value".
    hstring ToString() const;

private:
    friend class HttpCookieManager;
    // A cookie the store lists, taken as the store keeps it: pages may set names and
    // values that the public constructor and setter refuse.
    struct Listed {};
    HttpCookie(Listed, const hstring& name, const hstring& domain, const hstring& path, const hstring& value);

    mutable std::mutex m_;
    hstring name_, domain_, path_, value_;
    std::optional<Foundation::DateTime> expires_;
    bool httpOnly_ = false, secure_ = false;
};

class PLATFORM_API HttpCookieCollection : public platform::Object {
public:
    explicit HttpCookieCollection(std::vector<std::shared_ptr<HttpCookie>> items) : items_(std::move(items)) {}
    std::uint32_t Size() const { return static_cast<std::uint32_t>(items_.size()); }
    // Raises E_BOUNDS past the end.
    std::shared_ptr<HttpCookie> GetAt(std::uint32_t index) const;
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::shared_ptr<HttpCookie>> items_;
};

class PLATFORM_API HttpCookieManager : public platform::Object {
public:
    // Stores the cookie; true when it replaced one of the same name, domain and path.
    // Failure point "HttpCookieManager.SetCookie".
    bool SetCookie(const std::shared_ptr<HttpCookie>& cookie);
    bool SetCookie(const std::shared_ptr<HttpCookie>& cookie, bool thirdParty);
    // Failure point "HttpCookieManager.DeleteCookie".
    void DeleteCookie(const std::shared_ptr<HttpCookie>& cookie);
    // The cookies a request to the URI would send, in the store's order, each as the
    // store keeps it (also names and values that HttpCookie refuses).
    // Failure point "HttpCookieManager.GetCookies".
    std::shared_ptr<HttpCookieCollection> GetCookies(const std::shared_ptr<Foundation::Uri>& uri);
};

namespace Filters {

class PLATFORM_API HttpBaseProtocolFilter : public platform::Object {
public:
    // Failure point "HttpBaseProtocolFilter.HttpBaseProtocolFilter".
    HttpBaseProtocolFilter();
    std::shared_ptr<HttpCookieManager> CookieManager() const;

private:
    std::shared_ptr<HttpCookieManager> manager_;
};

}  // namespace Filters

}  // namespace Windows::Web::Http

namespace platform::web {

// A cookie as a store keeps it; texts in UTF-8, the expiry in DateTime ticks.
struct CookieData {
    std::string name, value, domain, path;
    std::optional<std::int64_t> expires;
    bool httpOnly = false;
    bool secure = false;
};

// An engine's cookie store. Members are called off the UI thread and may block.
class PLATFORM_API CookieStore {
public:
    virtual ~CookieStore();
    virtual std::vector<CookieData> cookiesFor(const std::string& uri) = 0;
    // True when it replaced a cookie of the same name, domain and path.
    virtual bool set(const CookieData& cookie, bool thirdParty) = 0;
    virtual void remove(const CookieData& cookie) = 0;
};

// The store of the chosen engine (an engine without one of its own gets a store in memory).
PLATFORM_API std::shared_ptr<CookieStore> cookieStore();
PLATFORM_API void registerCookieStore(Engine engine, std::shared_ptr<CookieStore> store);

}  // namespace platform::web
