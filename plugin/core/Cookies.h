// The cookies of the process's one HTTP cookie store, which every web view uses.
// Cookies cross to the engine as JSON: a list {"Items": [cookie, ...]} and cookie
// objects with "Name", "Value", "Domain", "Path", "ExpirationDate" (seconds since
// 1970, only for a cookie with an expiry), "HttpOnly" and "Secure".
//
// Each operation runs on the calling thread, which must not be the UI thread (the
// store answers there), and reports its own failures through the log.
#pragma once

#include <string>

namespace websurface {

// The list of the URL's cookies; all of them for an empty name, else those of that
// exact name. On failure the fixed text "{"Items": []}".
std::string getCookies(const std::string& url, const std::string& cookieName);
// Stores the cookie of a cookie object; false when it was not stored.
bool setCookie(const std::string& cookieJson);
// Deletes the URL's cookies, selected as getCookies selects them.
void deleteCookies(const std::string& url, const std::string& cookieName);

// The text of a failed read.
inline constexpr const char* kFailedCookieList = "{\"Items\": []}";

}  // namespace websurface
