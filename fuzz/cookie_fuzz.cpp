// Cookie JSON through the exports: a cookie that is set comes back from the store with
// every member as it was given; a refused one leaves the store untouched and says why.
#include <cmath>
#include <cstdlib>

#include "WebSurfacePlugin.h"
#include "harness.h"
#include "platform/data/json.h"
#include "platform/web/backend.h"
#include "platform/web/http_filters.h"

using namespace Windows::Data::Json;
using platform::web::CookieData;

namespace {

// Keeps what it is given and lists it back.
class Store final : public platform::web::CookieStore {
public:
    std::vector<CookieData> cookiesFor(const std::string&) override { return stored; }
    bool set(const CookieData& cookie, bool) override {
        stored.push_back(cookie);
        return false;
    }
    void remove(const CookieData&) override {}
    std::vector<CookieData> stored;
};

std::string utf8(const platform::hstring& h) { return platform::toUtf8(h.view()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& p = fuzz::plugin();
    static auto store = [] {
        auto s = std::make_shared<Store>();
        platform::web::registerCookieStore(platform::web::engine(), s);
        return s;
    }();
    store->stored.clear();
    p.reset();
    std::string json = fuzz::upToNul(std::string_view(reinterpret_cast<const char*>(data), size));

    bool set = WebView_setCookie(json.c_str());
    if (!set) {
        FUZZ_CHECK(store->stored.empty(), fuzz::show(json));
        FUZZ_CHECK(p.log->lines().size() == 1, fuzz::show(json));
        return 0;
    }
    FUZZ_CHECK(store->stored.size() == 1, fuzz::show(json));
    FUZZ_CHECK(p.log->lines().empty(), fuzz::show(json));

    char* listed = WebView_getCookies("https://fuzz.test/", "");
    FUZZ_CHECK(listed != nullptr, fuzz::show(json));
    std::string list = listed;
    std::free(listed);
    std::shared_ptr<JsonObject> given, answer;
    FUZZ_CHECK(JsonObject::TryParse(platform::hstring(platform::toUtf16(json)), given), fuzz::show(json));
    FUZZ_CHECK(JsonObject::TryParse(platform::hstring(platform::toUtf16(list)), answer), fuzz::show(list));
    auto items = answer->GetNamedArray(u"Items");
    FUZZ_CHECK(items->Size() == 1, fuzz::show(json) + " listed " + fuzz::show(list));
    auto item = items->GetObjectAt(0);
    for (const char16_t* name : {u"Name", u"Value", u"Domain", u"Path"})
        FUZZ_CHECK(utf8(item->GetNamedString(name)) == utf8(given->GetNamedString(name)),
                   fuzz::show(json) + " listed " + fuzz::show(list));
    for (const char16_t* name : {u"HttpOnly", u"Secure"})
        FUZZ_CHECK(item->GetNamedBoolean(name) == given->GetNamedBoolean(name), fuzz::show(json) + " listed " + fuzz::show(list));
    // Expiry in whole seconds, the fraction dropped.
    FUZZ_CHECK(item->GetNamedNumber(u"ExpirationDate") == std::trunc(given->GetNamedNumber(u"ExpirationDate")),
               fuzz::show(json) + " listed " + fuzz::show(list));
    return 0;
}
