// WebKit's cookie store behind the platform's cookie manager. WebKit answers on the
// UI thread and asynchronously; the manager's callers wait for it on their own thread.
#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>

#include "platform/web/http_filters.h"
#include "webkit_engine.h"

namespace platform::web::webkit::detail {

namespace {

// How long a caller of ask blocks before it gives up and throws; an answer that comes later is
// still stored, but nobody reads it.
constexpr auto kAnswerTimeout = std::chrono::seconds(30);
// The tick value of the Unix epoch, in the ticks CookieData::expires holds: 10,000,000 a second,
// one per 100 ns, as dataOf and soupCookieOf compute.
constexpr std::int64_t kTicksAt1970 = 116444736000000000LL;

// One question to the store: started on the UI thread, answered there, waited for here.
template <class T>
class Question {
public:
    using Start = std::function<void(std::function<void(T)> answer, std::function<void(std::string)> fail)>;

    static T ask(Start start) {
        // Shared, not on the stack: the answer and fail lambdas hold it, so a late answer after a
        // timeout still writes into a live object.
        auto q = std::make_shared<Question>();
        runOnUi([q, start = std::move(start)] {
            start([q](T value) { q->settle(std::move(value), {}); }, [q](std::string why) { q->settle({}, std::move(why)); });
        });
        std::unique_lock l(q->m_);
        // The predicate covers an answer that settled before the wait began (runOnUi runs start at
        // once on the UI thread) and spurious wake-ups.
        if (!q->cv_.wait_for(l, kAnswerTimeout, [&] { return q->done_; }))
            throw hresult_error(E_FAIL, "the cookie store did not answer in time");
        // A non-empty error wins over any value; the caller sees it as an hresult_error with
        // E_FAIL.
        if (!q->error_.empty()) throw hresult_error(E_FAIL, q->error_);
        return std::move(q->value_);
    }

private:
    // Stores under the lock but notifies after releasing it, so the woken waiter does not block on
    // m_ again.
    void settle(T value, std::string error) {
        {
            std::lock_guard l(m_);
            value_ = std::move(value);
            error_ = std::move(error);
            done_ = true;
        }
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    T value_{};
    std::string error_;
};

WebKitCookieManager* cookieManager() { return webkit_website_data_manager_get_cookie_manager(sharedDataManager()); }

// Copies the libsoup cookie's fields into owned strings, so the result outlives the cookie list
// that listOf frees.
CookieData dataOf(SoupCookie* c) {
    CookieData d;
    d.name = soup_cookie_get_name(c);
    d.value = soup_cookie_get_value(c);
    d.domain = soup_cookie_get_domain(c);
    d.path = soup_cookie_get_path(c);
    // A cookie without an expiry (a session cookie) leaves expires empty. For example, 1 s past
    // 1970 plus 5 µs gives 10,000,000 + 50 + kTicksAt1970 ticks.
    if (GDateTime* expires = soup_cookie_get_expires(c))
        d.expires = g_date_time_to_unix(expires) * 10000000LL + g_date_time_get_microsecond(expires) * 10LL + kTicksAt1970;
    d.httpOnly = soup_cookie_get_http_only(c);
    d.secure = soup_cookie_get_secure(c);
    return d;
}

SoupCookie* soupCookieOf(const CookieData& d) {
    // A max-age of -1 makes a session cookie; an expiry in d replaces it below.
    SoupCookie* c = soup_cookie_new(d.name.c_str(), d.value.c_str(), d.domain.c_str(), d.path.c_str(), -1);
    if (d.expires) {
        // Floor division: a time before 1970 keeps its place.
        std::int64_t ticks = *d.expires - kTicksAt1970;
        // For example, one tick before 1970 gives ticks -1, so seconds 0 and rest -1, which become
        // seconds -1 and rest 9,999,999, that is, 999,999 µs.
        std::int64_t seconds = ticks / 10000000LL, rest = ticks % 10000000LL;
        if (rest < 0) {
            --seconds;
            rest += 10000000LL;
        }
        g_autoptr(GDateTime) at = g_date_time_new_from_unix_utc(seconds);
        // Null when the seconds fall outside GDateTime's range; the cookie then stays a session
        // cookie.
        if (at) {
            // rest / 10 turns ticks into microseconds; if the addition fails, the whole second is
            // used.
            g_autoptr(GDateTime) exact = g_date_time_add(at, rest / 10);
            soup_cookie_set_expires(c, exact ? exact : at);
        }
    }
    soup_cookie_set_http_only(c, d.httpOnly);
    soup_cookie_set_secure(c, d.secure);
    return c;
}

// Takes the list.
std::vector<CookieData> listOf(GList* cookies) {
    // Frees every cookie and the list itself when r is returned, after dataOf has copied each one.
    g_autolist(SoupCookie) owned = cookies;
    std::vector<CookieData> r;
    for (GList* i = owned; i; i = i->next) r.push_back(dataOf(static_cast<SoupCookie*>(i->data)));
    return r;
}

// Carries a std::function through GLib's gpointer user data. run takes ownership and deletes it
// after its one call, so each object from callbacks must reach Callbacks::run exactly once.
struct Callbacks {
    std::function<void(GObject*, GAsyncResult*)> done;
    static void run(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Callbacks> self(static_cast<Callbacks*>(data));
        self->done(source, result);
    }
};

gpointer callbacks(std::function<void(GObject*, GAsyncResult*)> done) { return new Callbacks{std::move(done)}; }

std::string message(const GError* error, const char* fallback) { return error ? error->message : fallback; }

class WebKitCookieStore final : public CookieStore {
public:
    std::vector<CookieData> cookiesFor(const std::string& uri) override {
        // uri is copied because start runs later on the UI thread, possibly after ask has thrown
        // on timeout and the caller's string is gone.
        return Question<std::vector<CookieData>>::ask([uri](auto answer, auto fail) {
            webkit_cookie_manager_get_cookies(
                cookieManager(), uri.c_str(), nullptr, Callbacks::run, callbacks([answer, fail](GObject* s, GAsyncResult* r) {
                    g_autoptr(GError) error = nullptr;
                    GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(s), r, &error);
                    if (error) {
                        fail(message(error, ""));
                        return;
                    }
                    answer(listOf(cookies));
                }));
        });
    }

    // The result is true when a cookie with the same name, path and case-insensitively equal
    // domain existed before the add. The second argument is ignored.
    bool set(const CookieData& cookie, bool) override {
        return Question<bool>::ask([cookie](auto answer, auto fail) {
            // A cookie that would not outlive the run is not taken as stored.
            if (!websiteDataInMemoryOnly().empty()) {
                fail("the cookie was not stored: website data is kept in memory only (" + websiteDataInMemoryOnly() + ")");
                return;
            }
            // Whether it replaces one: look first, then add.
            webkit_cookie_manager_get_all_cookies(
                cookieManager(), nullptr, Callbacks::run,
                callbacks([cookie, answer, fail](GObject* s, GAsyncResult* r) {
                    g_autoptr(GError) error = nullptr;
                    GList* all = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(s), r, &error);
                    if (error) {
                        fail(message(error, ""));
                        return;
                    }
                    bool replaces = false;
                    // Checked against the list taken before the add, so the cookie being stored
                    // never matches itself.
                    for (const auto& c : listOf(all))
                        replaces = replaces || (c.name == cookie.name && g_ascii_strcasecmp(c.domain.c_str(), cookie.domain.c_str()) == 0 &&
                                                c.path == cookie.path);
                    g_autoptr(SoupCookie) soup = soupCookieOf(cookie);
                    webkit_cookie_manager_add_cookie(
                        cookieManager(), soup, nullptr, Callbacks::run,
                        callbacks([replaces, answer, fail](GObject* s2, GAsyncResult* r2) {
                            g_autoptr(GError) e = nullptr;
                            // If finish fails without setting e, the fallback text keeps the error
                            // non-empty.
                            if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(s2), r2, &e))
                                fail(message(e, "the cookie store refused the cookie"));
                            else
                                answer(replaces);
                        }));
                }));
        });
    }

    void remove(const CookieData& cookie) override {
        // The bool answer is discarded; only a failure or a timeout reaches the caller, as an
        // exception.
        Question<bool>::ask([cookie](auto answer, auto fail) {
            g_autoptr(SoupCookie) soup = soupCookieOf(cookie);
            webkit_cookie_manager_delete_cookie(
                cookieManager(), soup, nullptr, Callbacks::run, callbacks([answer, fail](GObject* s, GAsyncResult* r) {
                    g_autoptr(GError) error = nullptr;
                    // A false result with no GError counts as done, not as a failure.
                    if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(s), r, &error) && error)
                        fail(message(error, ""));
                    else
                        answer(true);
                }));
        });
    }
};

}  // namespace

// Each call makes a new store; the stores share no state of their own beyond the data manager
// behind cookieManager.
std::shared_ptr<CookieStore> makeCookieStore() { return std::make_shared<WebKitCookieStore>(); }

}  // namespace platform::web::webkit::detail
