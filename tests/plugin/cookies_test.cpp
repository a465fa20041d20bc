/*
 * Tests the plugin's three cookie exports. WebView_getCookies lists a URL's cookies as JSON text
 * with an "Items" array. WebView_setCookie stores one cookie given as a JSON object, and
 * WebView_deleteCookies removes what the listing would select. Each test runs on a fresh in-memory
 * store or on an installed FakeStore, and checks the exports' answers, the store's contents and
 * the log lines Collector gathers. Expiry travels as 100-nanosecond ticks since 1601 in the store
 * and as whole seconds since 1970 in JSON, and every failure must be logged while the export still
 * answers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "WebSurfacePlugin.h"
#include "plugin/plugin_fixture.h"
#include "platform/data/json.h"
#include "platform/async.h"
#include "platform/foundation/uri.h"
#include "platform/testing/failures.h"
#include "platform/testing/ui_thread.h"
#include "platform/web/backend.h"
#include "platform/web/http_filters.h"
#include "plugin/log_collector.h"

namespace {

using platform::web::CookieData;
using websurface::testing::Collector;

// Ticks minus this, divided by kTicksPerSecond, gives seconds since 1970; a tick count of 0 lists
// as -11644473600.
constexpr std::int64_t kTicksAt1970 = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
// The failure answer of getCookies differs from kEmptyList only by the space after the colon,
// which is how the tests tell a failure from a URL with no cookies.
const std::string kFailedList = "{\"Items\": []}";
const std::string kEmptyList = "{\"Items\":[]}";

// A store with fixed contents that records what it is asked to do.
class FakeStore final : public platform::web::CookieStore {
public:
    // Returns the same fixed list whatever the URL, after calling fail if a test has set it.
    std::vector<CookieData> cookiesFor(const std::string&) override {
        if (fail) fail();
        return listed;
    }
    bool set(const CookieData& cookie, bool thirdParty) override {
        if (fail) fail();
        // Cookie and flag are pushed together, so stored[i] and thirdParties[i] always belong to
        // one call.
        stored.push_back(cookie);
        thirdParties.push_back(thirdParty);
        return false;
    }
    void remove(const CookieData& cookie) override {
        // The index is compared with the count already removed, so removeFailsAt = 1 lets the
        // first removal through and throws on the second, which is then not recorded.
        if (removeFailsAt && *removeFailsAt == removed.size())
            throw platform::hresult_error(E_FAIL, "the store is read-only now");
        removed.push_back(cookie);
    }

    // listed is what every listing returns; stored and removed record the set and remove calls in
    // call order.
    std::vector<CookieData> listed, stored, removed;
    std::vector<bool> thirdParties;
    std::function<void()> fail;               // throws from every listing and setting
    std::optional<std::size_t> removeFailsAt;  // the removal that fails, counted from 0
};

// expires is in ticks, and no value makes a session cookie.
CookieData cookie(std::string name, std::string value, std::string domain, std::string path,
                  std::optional<std::int64_t> expires = std::nullopt, bool httpOnly = false, bool secure = false) {
    return {std::move(name), std::move(value), std::move(domain), std::move(path), expires, httpOnly, secure};
}

// Joins the cookies as name@path separated by commas, e.g. "id@/app,other@/app", so a whole
// listing compares as one string.
std::string names(const std::vector<CookieData>& cookies) {
    std::string r;
    for (const auto& c : cookies) r += (r.empty() ? "" : ",") + c.name + "@" + c.path;
    return r;
}

// Each test starts on an empty store in memory, or on a fake one it installs.
class CookiesTest : public ::testing::Test {
protected:
    // Registering null leaves a fresh empty in-memory store, so cookies from one test never reach
    // the next.
    void SetUp() override { platform::web::registerCookieStore(platform::web::engine(), nullptr); }
    void TearDown() override {
        // Drops failures injected with failCall and any fake store before the next test starts.
        platform::testing::clearAllFailures();
        platform::web::registerCookieStore(platform::web::engine(), nullptr);
    }

    // The fake stays registered until the next registration; the returned pointer lets the test
    // fill listed and read what was recorded.
    std::shared_ptr<FakeStore> useFakeStore() {
        auto fake = std::make_shared<FakeStore>();
        platform::web::registerCookieStore(platform::web::engine(), fake);
        return fake;
    }

    // The export's text, freed the way the engine frees it.
    static std::string get(const char* url, const char* name) {
        char* text = WebView_getCookies(url, name);
        // A null answer fails the test but is read as "", so the caller's own comparison still
        // reports.
        EXPECT_NE(text, nullptr);
        std::string r = text ? text : "";
        std::free(text);
        return r;
    }

    // Builds expected log lines from the platform's own message wording; exceptions of any other
    // type are not caught here.
    static std::string platformMessage(const std::function<void()>& call) {
        try {
            call();
        } catch (const platform::hresult_error& e) {
            return e.messageUtf8();
        }
        ADD_FAILURE() << "the call did not fail";
        return {};
    }

    // Gathers the plugin's log lines during the test; texts('w') and texts('e') select warnings
    // and errors.
    Collector log;
};

TEST_F(CookiesTest, ListsTheCookiesOfAUrlSelectedByExactName) {
    auto store = platform::web::cookieStore();
    // As pages leave them: a session cookie, and names the cookie constructor would refuse.
    store->set(cookie("id", "root", "a.test", "/"), false);
    // This cookie lives on /app and expires 4102444800 seconds after 1970, so only URLs under /app
    // list it.
    store->set(cookie("id", "app", "a.test", "/app", kTicksAt1970 + 4102444800LL * kTicksPerSecond, true, true), false);
    store->set(cookie("ID", "upper", "a.test", "/"), false);
    store->set(cookie("user:id", "x", "a.test", "/"), false);
    store->set(cookie("", "bare", "a.test", "/"), false);
    // On another domain, so no a.test URL ever lists it.
    store->set(cookie("id", "elsewhere", "b.test", "/"), false);

    struct Case {
        const char* url;
        const char* name;
        std::vector<std::string> expected;  // "name=value" in list order
    };
    // Null and empty names both select every cookie; otherwise the name must match exactly, case
    // included, so "i", "id " and "ID" never select "id". The /app cookie lists first and is
    // absent from the root URL.
    const std::vector<Case> cases = {
        {"https://a.test/app/page", nullptr, {"id=app", "id=root", "ID=upper", "user:id=x", "=bare"}},
        {"https://a.test/app/page", "", {"id=app", "id=root", "ID=upper", "user:id=x", "=bare"}},
        {"https://a.test/app/page", "id", {"id=app", "id=root"}},
        {"https://a.test/", "id", {"id=root"}},
        {"https://a.test/", "ID", {"ID=upper"}},
        {"https://a.test/", "user:id", {"user:id=x"}},
        {"https://a.test/", "i", {}},
        {"https://a.test/", "id ", {}},
        {"https://c.test/", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + (c.name ? "\"" + std::string(c.name) + "\"" : "null"));
        std::string text = get(c.url, c.name);
        auto list = Windows::Data::Json::JsonObject::Parse(platform::hstring(platform::toUtf16(text)));
        // The top-level object holds nothing but Items.
        ASSERT_EQ(list->Size(), 1u) << text;
        auto items = list->GetNamedArray(u"Items");
        std::vector<std::string> seen;
        for (std::uint32_t i = 0; i < items->Size(); ++i) {
            auto item = items->GetObjectAt(i);
            seen.push_back(platform::toUtf8(item->GetNamedString(u"Name").view()) + "=" +
                           platform::toUtf8(item->GetNamedString(u"Value").view()));
        }
        EXPECT_EQ(seen, c.expected) << text;
    }

    // The members in their order, with their JSON types; no expiry, no "ExpirationDate".
    EXPECT_EQ(get("https://a.test/app/x", "id"),
              R"({"Items":[{"Name":"id","Value":"app","Domain":"a.test","Path":"/app","ExpirationDate":4102444800,)"
              R"("HttpOnly":true,"Secure":true},{"Name":"id","Value":"root","Domain":"a.test","Path":"/",)"
              R"("HttpOnly":false,"Secure":false}]})");
    EXPECT_EQ(get("https://c.test/", nullptr), kEmptyList) << "no cookies is an empty list, not the failure text";
    // A successful listing logs nothing, whether or not it finds cookies.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CookiesTest, TextsTravelUnchangedWithJsonEscaping) {
    auto store = platform::web::cookieStore();
    store->set(cookie("q", "a\"b\\c%20\xC3\xA9\xF0\x9F\x98\x80", ".a.test", "/"), false);
    EXPECT_EQ(get("http://www.a.test/", "q"),
              "{\"Items\":[{\"Name\":\"q\",\"Value\":\"a\\\"b\\\\c%20\xC3\xA9\xF0\x9F\x98\x80\",\"Domain\":\".a.test\","
              "\"Path\":\"/\",\"HttpOnly\":false,\"Secure\":false}]}");

    // And back: what was read sets the same texts.
    ASSERT_TRUE(WebView_setCookie(
        "{\"Name\":\"r\",\"Value\":\"a\\\"b\\\\c%20\xC3\xA9\xF0\x9F\x98\x80\",\"Domain\":\".a.test\",\"Path\":\"/\","
        "\"ExpirationDate\":4102444800,\"HttpOnly\":false,\"Secure\":false}"));
    // The cookie set from JSON lists after q, and its value arrives unescaped, exactly as q's was
    // stored.
    auto listed = store->cookiesFor("http://www.a.test/");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].value, "a\"b\\c%20\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(listed[1].domain, ".a.test");
}

TEST_F(CookiesTest, ExpiryListsAsWholeSecondsSince1970TruncatedTowardZero) {
    // The fake lists whatever each case puts in listed, so any tick count can be fed to the
    // export.
    auto fake = useFakeStore();
    struct Case {
        std::optional<std::int64_t> ticks;
        std::string expected;  // the "ExpirationDate" member, or "" for none
    };
    // Seconds are (ticks - kTicksAt1970) / kTicksPerSecond truncated toward zero. For example,
    // 15000000 ticks before 1970 is -1.5 s and lists as -1, not -2, and one tick before 1970 lists
    // as 0.
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {kTicksAt1970, R"("ExpirationDate":0,)"},
        {kTicksAt1970 + 15000000, R"("ExpirationDate":1,)"},    // 1970-01-01 00:00:01.5
        {kTicksAt1970 - 15000000, R"("ExpirationDate":-1,)"},   // 1969-12-31 23:59:58.5
        {kTicksAt1970 - 10000000, R"("ExpirationDate":-1,)"},
        {kTicksAt1970 - 1, R"("ExpirationDate":0,)"},
        {kTicksAt1970 + 4102444800LL * kTicksPerSecond + 9999999, R"("ExpirationDate":4102444800,)"},
        {0, R"("ExpirationDate":-11644473600,)"},  // 1601
        // The extremes of the tick count convert without overflowing.
        {INT64_MAX, R"("ExpirationDate":910692730085,)"},
        {INT64_MIN, R"("ExpirationDate":-933981677285,)"},
    };
    // For INT64_MAX, 922337203685 whole seconds since 1601 minus 11644473600 gives 910692730085.
    // Subtracting kTicksAt1970 from INT64_MIN directly would leave the int64 range, yet that count
    // must still list as -933981677285.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks ? std::to_string(*c.ticks) : "none");
        fake->listed = {cookie("e", "v", "a.test", "/", c.ticks)};
        // A session cookie omits ExpirationDate entirely, so expected is spliced in between Path
        // and HttpOnly.
        EXPECT_EQ(get("http://a.test/", nullptr), R"({"Items":[{"Name":"e","Value":"v","Domain":"a.test","Path":"/",)" +
                                                      c.expected + R"("HttpOnly":false,"Secure":false}]})");
    }
}

TEST_F(CookiesTest, SetCookieStoresEveryMemberWithTheExpiryCutToTheSecond) {
    auto fake = useFakeStore();
    struct Case {
        std::string expirationDate;
        std::optional<std::int64_t> ticks;  // none: refused
    };
    // Fractions are cut toward zero: 2.9 stores 2 s, -1.5 stores -1 s and -0.9 stores 0.
    // 910692730085 and -933981677285 are the widest whole seconds that fit a tick count, the same
    // numbers the listing gives for INT64_MAX and INT64_MIN, so one second past either is refused.
    // The negative bound is written from 11644473600 because 933981677285 * kTicksPerSecond alone
    // exceeds int64.
    const std::vector<Case> cases = {
        {"0", kTicksAt1970},
        {"2.9", kTicksAt1970 + 2 * kTicksPerSecond},
        {"-1.5", kTicksAt1970 - kTicksPerSecond},
        {"-0.9", kTicksAt1970},
        {"4102444800", kTicksAt1970 + 4102444800LL * kTicksPerSecond},
        {"910692730085.9", kTicksAt1970 + 910692730085LL * kTicksPerSecond},
        {"-933981677285.9", (11644473600LL - 933981677285LL) * kTicksPerSecond},
        // Beyond what a date can hold: refused, never wrapped around.
        {"910692730086", std::nullopt},
        {"-933981677286", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expirationDate);
        // Cleared per case so each check sees only this case's store call and log lines.
        fake->stored.clear();
        log.clear();
        // The members come in an order unlike the listing's and include an unknown Extra member,
        // which must not stop the cookie from being stored.
        bool ok = WebView_setCookie((R"({"Secure":true,"HttpOnly":true,"Path":"/p","Value":"v","Domain":".a.test",)"
                                     R"("Name":"n","Extra":[1,{"x":null}],"ExpirationDate":)" +
                                     c.expirationDate + "}")
                                        .c_str());
        if (!c.ticks) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(fake->stored.empty());
            ASSERT_EQ(log.texts('w').size(), 1u);
            EXPECT_EQ(log.texts('w')[0].rfind("An error occurred while setting a cookie. Error message: ", 0), 0u);
            continue;
        }
        EXPECT_TRUE(ok);
        EXPECT_TRUE(log.lines().empty());
        ASSERT_EQ(fake->stored.size(), 1u);
        const auto& s = fake->stored[0];
        EXPECT_EQ(names(fake->stored), "n@/p");
        EXPECT_EQ(s.value, "v");
        EXPECT_EQ(s.domain, ".a.test");
        EXPECT_EQ(s.expires, c.ticks);
        EXPECT_TRUE(s.httpOnly);
        EXPECT_TRUE(s.secure);
        // Each accepted cookie reaches the store as first-party.
        EXPECT_EQ(fake->thirdParties, std::vector<bool>{false});
        fake->thirdParties.clear();
    }
}

TEST_F(CookiesTest, SetCookieRefusesIncompleteOrMistypedCookiesAndLeavesTheStoreAlone) {
    const std::string full = R"({"Name":"n","Value":"v","Domain":"a.test","Path":"/","ExpirationDate":4102444800,)"
                             R"("HttpOnly":false,"Secure":false})";
    // Cuts "member":value and its trailing comma; when the member is last, the comma left before
    // the closing brace is cut instead. Example: without("Secure") leaves ...,"HttpOnly":false,}
    // and then ...,"HttpOnly":false}. No value in full contains a comma or brace, so the first one
    // found ends the value.
    auto without = [&](const std::string& member) {
        auto at = full.find("\"" + member + "\"");
        auto end = full.find_first_of(",}", at);
        std::string r = full;
        r.erase(at, end - at + (r[end] == ',' ? 1 : 0));
        if (r[r.size() - 2] == ',') r.erase(r.size() - 2, 1);
        return r;
    };
    auto with = [&](const std::string& member, const std::string& value) {
        // Replaces a member's value by putting the new pair right after the opening brace.
        return without(member).insert(1, "\"" + member + "\":" + value + ",");
    };
    auto renamed = [&](const std::string& member, const std::string& to) {
        std::string r = full;
        // Changes only the member's name and keeps its value.
        return r.replace(r.find("\"" + member + "\""), member.size() + 2, "\"" + to + "\"");
    };
    struct Case {
        std::string name;
        std::optional<std::string> text;  // none: a null pointer
    };
    // ExpirationDate is required, so a session cookie is refused, as is a null or string expiry;
    // the last three texts are well-formed JSON whose contents the platform refuses.
    const std::vector<Case> cases = {
        {"null text", std::nullopt},
        {"empty text", ""},
        {"not JSON", "Name=n; Path=/"},
        {"an array", "[" + full + "]"},
        {"the whole list text", "{\"Items\":[" + full + "]}"},
        {"no Name", without("Name")},
        {"no Value", without("Value")},
        {"no Domain", without("Domain")},
        {"no Path", without("Path")},
        {"no ExpirationDate (a session cookie)", without("ExpirationDate")},
        {"no HttpOnly", without("HttpOnly")},
        {"no Secure", without("Secure")},
        {"HttpOnly as a string", with("HttpOnly", "\"true\"")},
        {"ExpirationDate as a string", with("ExpirationDate", "\"4102444800\"")},
        {"ExpirationDate null", with("ExpirationDate", "null")},
        {"Name as a number", with("Name", "7")},
        {"member names are case-sensitive", renamed("Name", "NAME")},
        {"a name the platform refuses", with("Name", "\"a b\"")},
        {"an empty domain", with("Domain", "\"\"")},
        {"a value the platform refuses", with("Value", "\"a;b\"")},
    };
    // The same cookie with another value is stored first: a refused text that still
    // reached the store would replace it.
    ASSERT_TRUE(WebView_setCookie(with("Value", "\"old\"").c_str()));
    // Each refused text must leave this listing unchanged, byte for byte.
    const std::string before = get("http://a.test/", nullptr);
    ASSERT_NE(before.find("\"Value\":\"old\""), std::string::npos) << before;
    log.clear();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.text.value_or("(null)"));
        log.clear();
        // The optional's empty state is passed as a null pointer.
        EXPECT_FALSE(WebView_setCookie(c.text ? c.text->c_str() : nullptr));
        auto warnings = log.texts('w');
        ASSERT_EQ(warnings.size(), 1u);
        const std::string prefix = "An error occurred while setting a cookie. Error message: ";
        EXPECT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
        EXPECT_GT(warnings[0].size(), prefix.size()) << "the platform's message follows";
        // A refusal is a warning, never an error-level line.
        EXPECT_TRUE(log.texts('e').empty());
        log.clear();
        EXPECT_EQ(get("http://a.test/", nullptr), before);
    }
}

TEST_F(CookiesTest, ACookieReadBackSetsAgainOnlyWhenItHasAnExpiry) {
    auto store = platform::web::cookieStore();
    store->set(cookie("kept", "1", "a.test", "/", kTicksAt1970 + 4102444800LL * kTicksPerSecond), false);
    store->set(cookie("session", "2", "a.test", "/"), false);
    // kept has an expiry and session does not; each is read back, given a new value and set again.
    for (const char* name : {"kept", "session"}) {
        std::string list = get("http://a.test/", name);
        auto object = Windows::Data::Json::JsonObject::Parse(platform::hstring(platform::toUtf16(list)))
                          ->GetNamedArray(u"Items")
                          ->GetObjectAt(0);
        object->SetNamedValue(u"Value", Windows::Data::Json::JsonValue::CreateStringValue(u"again"));
        bool hasExpiry = std::string(name) == "kept";
        // The read-back session cookie has no ExpirationDate, so setCookie refuses it just as it
        // refuses a missing member.
        EXPECT_EQ(WebView_setCookie(platform::toUtf8(object->ToString().view()).c_str()), hasExpiry) << name;
    }
    auto listed = store->cookiesFor("http://a.test/");
    ASSERT_EQ(listed.size(), 2u);
    // The refused session cookie keeps its value, and the replaced kept cookie now lists after it.
    EXPECT_EQ(listed[0].name + "=" + listed[0].value, "session=2");
    EXPECT_EQ(listed[1].name + "=" + listed[1].value, "kept=again");
    // The one warning comes from the session refusal.
    EXPECT_EQ(log.texts('w').size(), 1u);
}

TEST_F(CookiesTest, DeleteCookiesRemovesWhatGetCookiesSelects) {
    auto store = platform::web::cookieStore();
    auto fill = [&] {
        for (const auto& c : {cookie("id", "1", "a.test", "/"), cookie("id", "2", "a.test", "/app"),
                              cookie("ID", "3", "a.test", "/"), cookie("other", "4", "a.test", "/app"),
                              cookie("id", "5", "b.test", "/")})
            store->set(c, false);
    };
    struct Case {
        const char* url;
        const char* name;
        std::string left;  // what stays of a.test and b.test
    };
    // left lists a.test as seen from /app/x, then b.test after "|". Untouched, a.test lists as
    // id@/app,other@/app,id@/,ID@/, as the "Id" case shows because it matches nothing. From the
    // root URL the /app cookies are not selected, so they stay, and the b.test cookie stays in
    // every case.
    const std::vector<Case> cases = {
        {"http://a.test/app/x", "id", "other@/app,ID@/|id@/"},
        {"http://a.test/", "id", "id@/app,other@/app,ID@/|id@/"},
        {"http://a.test/app/x", "ID", "id@/app,other@/app,id@/|id@/"},
        {"http://a.test/app/x", "Id", "id@/app,other@/app,id@/,ID@/|id@/"},
        {"http://a.test/app/x", nullptr, "|id@/"},
        {"http://a.test/app/x", "", "|id@/"},
        {"http://a.test/", nullptr, "id@/app,other@/app|id@/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + (c.name ? "\"" + std::string(c.name) + "\"" : "null"));
        // A fresh store per case; store is fetched again because the registration replaced the old
        // one.
        platform::web::registerCookieStore(platform::web::engine(), nullptr);
        store = platform::web::cookieStore();
        fill();
        WebView_deleteCookies(c.url, c.name);
        EXPECT_EQ(names(store->cookiesFor("http://a.test/app/x")) + "|" + names(store->cookiesFor("http://b.test/")),
                  c.left);
    }
    // A null name removes everything /app/x can see.
    WebView_deleteCookies("http://a.test/app/x", nullptr);
    EXPECT_EQ(get("http://a.test/app/x", nullptr), kEmptyList);
    EXPECT_TRUE(log.lines().empty()) << "nothing is reported on success";
}

TEST_F(CookiesTest, FailuresAreLoggedAndStillAnswered) {
    const std::string url = "http://a.test/";
    const std::string badUrl = "no scheme here";
    // Expected messages come from the platform itself, so the test does not depend on their
    // wording.
    const std::string badUrlMessage =
        platformMessage([&] { Windows::Foundation::Uri(platform::hstring(platform::toUtf16(badUrl))); });
    // A null URL is expected to fail the way an empty URI does.
    const std::string emptyUrlMessage = platformMessage([] { Windows::Foundation::Uri(platform::hstring()); });
    const std::string injected = platformMessage([] { platform::throw_hresult(E_ACCESSDENIED); });
    const std::string cookieJson = R"({"Name":"n","Value":"v","Domain":"a.test","Path":"/",)"
                                   R"("ExpirationDate":4102444800,"HttpOnly":false,"Secure":false})";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string getUrl;
        char level;
        std::string fetchText, setText;  // the log line of getCookies and deleteCookies; of setCookie
    };
    const std::string fetchWarning = "An error occurred while fetching the cookies for ";
    const std::string setWarning = "An error occurred while setting a cookie. Error message: ";
    // A null URL logs nothing between "for " and ". Error message:". URL cases leave setText empty
    // because setCookie takes no URL. Platform errors log as warnings with their message; the
    // other exception logs as an error without one.
    const std::vector<Case> cases = {
        {"a URL the platform refuses", {}, badUrl, 'w', fetchWarning + badUrl + ". Error message: " + badUrlMessage, ""},
        {"a null URL", {}, "(null)", 'w', fetchWarning + ". Error message: " + emptyUrlMessage, ""},
        {"the filter cannot be made",
         [] { platform::testing::failCall("HttpBaseProtocolFilter.HttpBaseProtocolFilter", E_ACCESSDENIED, -1); },
         url, 'w', fetchWarning + url + ". Error message: " + injected, setWarning + injected},
        {"the store fails",
         [] {
             for (const char* call : {"HttpCookieManager.GetCookies", "HttpCookieManager.SetCookie"})
                 platform::testing::failCall(call, E_ACCESSDENIED, -1);
         },
         url, 'w', fetchWarning + url + ". Error message: " + injected, setWarning + injected},
        {"an exception that is not a platform error",
         [this] { useFakeStore()->fail = [] { throw std::runtime_error("disk on fire"); }; }, url, 'e',
         "An unexpected error occurred while fetching the cookies for " + url,
         "An unexpected error occurred while setting a cookie."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with n=old in a fresh in-memory store; a fake registered by arrange
        // does not replace memory, which the final checks read.
        platform::web::registerCookieStore(platform::web::engine(), nullptr);
        auto memory = platform::web::cookieStore();
        memory->set(cookie("n", "old", "a.test", "/"), false);
        if (c.arrange) c.arrange();
        // The "(null)" text in a case stands for a null URL pointer.
        const char* getUrl = c.getUrl == "(null)" ? nullptr : c.getUrl.c_str();
        log.clear();

        EXPECT_EQ(get(getUrl, nullptr), kFailedList);
        // deleteCookies logs the same fetching line as getCookies, so both lines must equal
        // fetchText.
        WebView_deleteCookies(getUrl, "n");
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        for (const auto& line : lines) {
            EXPECT_EQ(line.level, c.level);
            EXPECT_EQ(websurface::testing::withoutTime(line.text), c.fetchText);
        }

        if (!c.setText.empty()) {
            log.clear();
            EXPECT_FALSE(WebView_setCookie(cookieJson.c_str()));
            auto set = log.lines();
            ASSERT_EQ(set.size(), 1u);
            EXPECT_EQ(set[0].level, c.level);
            EXPECT_EQ(websurface::testing::withoutTime(set[0].text), c.setText);
        }
        // Cleared before reading memory so the injected failures do not hit this check's own
        // listing.
        platform::testing::clearAllFailures();
        auto kept = memory->cookiesFor(url);
        ASSERT_EQ(kept.size(), 1u) << "nothing was deleted";
        EXPECT_EQ(kept[0].value, "old") << "nothing was replaced";
    }
}

TEST_F(CookiesTest, AFailedDeleteKeepsTheCookiesDeletedBeforeIt) {
    auto fake = useFakeStore();
    fake->listed = {cookie("a", "1", "a.test", "/"), cookie("b", "2", "a.test", "/"), cookie("c", "3", "a.test", "/")};
    // removed.size() is 1 when b is removed, so a is removed, b throws, and c is never attempted
    // because the delete stops at the first failure.
    fake->removeFailsAt = 1;
    WebView_deleteCookies("http://a.test/", nullptr);
    EXPECT_EQ(names(fake->removed), "a@/") << "the first stays deleted, the third is not tried";
    // A failed removal is reported with the fetching wording and the store's own message.
    EXPECT_EQ(log.texts('w'), std::vector<std::string>{"An error occurred while fetching the cookies for "
                                                       "http://a.test/. Error message: the store is read-only now"});
}

// The operations finish on the calling thread: they neither wait for the UI thread nor
// leave work behind on it.
TEST_F(CookiesTest, ExportsAnswerWhileTheUiThreadIsBusy) {
    platform::testing::UiThread ui;
    // The UI thread stays busy for the whole test, so every export below must finish on the
    // calling thread.
    websurface::testing::UiThreadBlocked busy;

    EXPECT_TRUE(WebView_setCookie(R"({"Name":"n","Value":"v","Domain":"a.test","Path":"/",)"
                                  R"("ExpirationDate":4102444800,"HttpOnly":false,"Secure":false})"));
    EXPECT_EQ(get("http://a.test/", "n"), R"({"Items":[{"Name":"n","Value":"v","Domain":"a.test","Path":"/",)"
                                          R"("ExpirationDate":4102444800,"HttpOnly":false,"Secure":false}]})");
    WebView_deleteCookies("http://a.test/", "n");
    EXPECT_EQ(get("http://a.test/", "n"), kEmptyList);
    // No line is logged, so no export took a failure path.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
