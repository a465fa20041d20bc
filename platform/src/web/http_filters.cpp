#include <algorithm>
#include <chrono>
#include <map>

#include "platform/web/http_filters.h"
#include "platform/web/http_request_message.h"

namespace platform::web {

namespace {

std::mutex storesMutex;
std::map<Engine, std::shared_ptr<CookieStore>>& stores() {
    static auto* s = new std::map<Engine, std::shared_ptr<CookieStore>>();
    return *s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::int64_t nowTicks() {
    using namespace std::chrono;
    auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return since1970 * 10 + 116444736000000000LL;
}

// The store of an engine without one: cookies in memory, matched as browsers do.
class MemoryCookieStore final : public CookieStore {
public:
    std::vector<CookieData> cookiesFor(const std::string& uriText) override {
        Windows::Foundation::Uri uri(hstring(toUtf16(uriText)));
        const std::string host = lower(toUtf8(uri.Host().view()));
        std::string path = toUtf8(uri.Path().view());
        if (path.empty()) path = "/";
        const bool secure = toUtf8(uri.SchemeName().view()) == "https";
        std::lock_guard l(m_);
        dropExpired();
        std::vector<CookieData> r;
        for (const auto& c : cookies_)
            if (domainMatches(host, c.domain) && pathMatches(path, c.path) && (!c.secure || secure)) r.push_back(c);
        std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.path.size() > b.path.size(); });
        return r;
    }

    bool set(const CookieData& cookie, bool) override {
        std::lock_guard l(m_);
        auto it = find(cookie);
        bool replaced = it != cookies_.end();
        if (replaced) cookies_.erase(it);
        if (!cookie.expires || *cookie.expires > nowTicks()) cookies_.push_back(cookie);
        return replaced;
    }

    void remove(const CookieData& cookie) override {
        std::lock_guard l(m_);
        auto it = find(cookie);
        if (it != cookies_.end()) cookies_.erase(it);
    }

private:
    std::vector<CookieData>::iterator find(const CookieData& c) {
        return std::find_if(cookies_.begin(), cookies_.end(), [&](const CookieData& o) {
            return o.name == c.name && lower(o.domain) == lower(c.domain) && o.path == c.path;
        });
    }
    void dropExpired() {
        auto now = nowTicks();
        std::erase_if(cookies_, [&](const CookieData& c) { return c.expires && *c.expires <= now; });
    }
    static bool domainMatches(const std::string& host, std::string domain) {
        domain = lower(domain);
        if (!domain.empty() && domain[0] == '.') {
            std::string bare = domain.substr(1);
            return host == bare || (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0);
        }
        return host == domain;
    }
    static bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
        if (cookiePath.empty() || requestPath == cookiePath) return true;
        if (requestPath.rfind(cookiePath, 0) != 0) return false;
        return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
    }

    std::mutex m_;
    std::vector<CookieData> cookies_;
};

CookieData dataOf(const Windows::Web::Http::HttpCookie& c) {
    CookieData d;
    d.name = toUtf8(c.Name().view());
    d.value = toUtf8(c.Value().view());
    d.domain = toUtf8(c.Domain().view());
    d.path = toUtf8(c.Path().view());
    if (auto e = c.Expires()) d.expires = e->UniversalTime;
    d.httpOnly = c.HttpOnly();
    d.secure = c.Secure();
    return d;
}

void requireOffUiThread() {
    if (ui::hasThreadAccess())
        throw hresult_illegal_method_call("the cookie store answers on the UI thread: call it from another thread");
}

}  // namespace

CookieStore::~CookieStore() = default;

std::shared_ptr<CookieStore> cookieStore() {
    std::lock_guard l(storesMutex);
    auto& slot = stores()[engine()];
    if (!slot) slot = std::make_shared<MemoryCookieStore>();
    return slot;
}

void registerCookieStore(Engine e, std::shared_ptr<CookieStore> store) {
    std::lock_guard l(storesMutex);
    stores()[e] = std::move(store);
}

}  // namespace platform::web

namespace Windows::Web::Http {

namespace {

bool validValue(std::u16string_view v) {
    for (char16_t c : v)
        if ((c < 0x20 && c != u'\t') || c == 0x7F || c == u';') return false;
    return true;
}

}  // namespace

HttpCookie::HttpCookie(const hstring& name, const hstring& domain, const hstring& path)
    : name_(name), domain_(domain), path_(path) {
    if (name.empty() || !HttpRequestHeaderCollection::isToken(name.view()))
        throw platform::hresult_invalid_argument("a cookie name is an HTTP token");
    if (domain.empty()) throw platform::hresult_invalid_argument("a cookie needs a domain");
}

HttpCookie::HttpCookie(Listed, const hstring& name, const hstring& domain, const hstring& path, const hstring& value)
    : name_(name), domain_(domain), path_(path), value_(value) {}

hstring HttpCookie::Name() const { return name_; }
hstring HttpCookie::Domain() const { return domain_; }
hstring HttpCookie::Path() const { return path_; }

hstring HttpCookie::Value() const {
    std::lock_guard l(m_);
    return value_;
}
void HttpCookie::Value(const hstring& value) {
    if (!validValue(value.view())) throw platform::hresult_invalid_argument("not a cookie value");
    std::lock_guard l(m_);
    value_ = value;
}
std::optional<Foundation::DateTime> HttpCookie::Expires() const {
    std::lock_guard l(m_);
    return expires_;
}
void HttpCookie::Expires(const std::optional<Foundation::DateTime>& value) {
    std::lock_guard l(m_);
    expires_ = value;
}
bool HttpCookie::HttpOnly() const {
    std::lock_guard l(m_);
    return httpOnly_;
}
void HttpCookie::HttpOnly(bool value) {
    std::lock_guard l(m_);
    httpOnly_ = value;
}
bool HttpCookie::Secure() const {
    std::lock_guard l(m_);
    return secure_;
}
void HttpCookie::Secure(bool value) {
    std::lock_guard l(m_);
    secure_ = value;
}
hstring HttpCookie::ToString() const {
    std::u16string t(name_.view());
    t += u'=';
    t += Value().view();
    return hstring(t);
}

std::shared_ptr<HttpCookie> HttpCookieCollection::GetAt(std::uint32_t index) const {
    if (index >= items_.size()) throw platform::hresult_error(E_BOUNDS, "no cookie at that index");
    return items_[index];
}

bool HttpCookieManager::SetCookie(const std::shared_ptr<HttpCookie>& cookie) { return SetCookie(cookie, false); }

bool HttpCookieManager::SetCookie(const std::shared_ptr<HttpCookie>& cookie, bool thirdParty) {
    platform::failurePoint("HttpCookieManager.SetCookie");
    if (!cookie) throw platform::hresult_invalid_argument("no cookie");
    platform::web::requireOffUiThread();
    return platform::web::cookieStore()->set(platform::web::dataOf(*cookie), thirdParty);
}

void HttpCookieManager::DeleteCookie(const std::shared_ptr<HttpCookie>& cookie) {
    platform::failurePoint("HttpCookieManager.DeleteCookie");
    if (!cookie) throw platform::hresult_invalid_argument("no cookie");
    platform::web::requireOffUiThread();
    platform::web::cookieStore()->remove(platform::web::dataOf(*cookie));
}

std::shared_ptr<HttpCookieCollection> HttpCookieManager::GetCookies(const std::shared_ptr<Foundation::Uri>& uri) {
    platform::failurePoint("HttpCookieManager.GetCookies");
    if (!uri) throw platform::hresult_invalid_argument("no URI");
    platform::web::requireOffUiThread();
    std::vector<std::shared_ptr<HttpCookie>> items;
    for (const auto& d : platform::web::cookieStore()->cookiesFor(platform::toUtf8(uri->AbsoluteUri().view()))) {
        std::shared_ptr<HttpCookie> c(new HttpCookie(HttpCookie::Listed{}, hstring(platform::toUtf16(d.name)),
                                                     hstring(platform::toUtf16(d.domain)),
                                                     hstring(platform::toUtf16(d.path)),
                                                     hstring(platform::toUtf16(d.value))));
        if (d.expires) c->Expires(Foundation::DateTime{*d.expires});
        c->HttpOnly(d.httpOnly);
        c->Secure(d.secure);
        items.push_back(std::move(c));
    }
    return std::make_shared<HttpCookieCollection>(std::move(items));
}

namespace Filters {

HttpBaseProtocolFilter::HttpBaseProtocolFilter() : manager_(std::make_shared<HttpCookieManager>()) {
    platform::failurePoint("HttpBaseProtocolFilter.HttpBaseProtocolFilter");
}

std::shared_ptr<HttpCookieManager> HttpBaseProtocolFilter::CookieManager() const { return manager_; }

}  // namespace Filters

}  // namespace Windows::Web::Http
