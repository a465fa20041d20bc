// The URL-moniker session options: the user agent, kept by platform/web/user_agent.h.
#include "platform/web/urlmon.h"

#include <cstring>
#include <string>

#include "platform/base.h"
#include "platform/web/user_agent.h"

extern "C" {

HRESULT UrlMkSetSessionOption(std::uint32_t option, void* buffer, std::uint32_t length, std::uint32_t reserved) {
    if (option != URLMON_OPTION_USERAGENT || reserved != 0 || (!buffer && length != 0)) return E_INVALIDARG;
    HRESULT h = platform::injectedFailure("UrlMkSetSessionOption");
    if (FAILED(h)) return h;
    try {
        platform::web::setSystemUserAgent(std::string(static_cast<const char*>(buffer), length));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UrlMkGetSessionOption(std::uint32_t option, void* buffer, std::uint32_t length, std::uint32_t* lengthOut,
                              std::uint32_t reserved) {
    if (option != URLMON_OPTION_USERAGENT || reserved != 0 || !lengthOut) return E_INVALIDARG;
    HRESULT h = platform::injectedFailure("UrlMkGetSessionOption");
    if (FAILED(h)) return h;
    std::string a;
    try {
        a = platform::web::userAgent();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    auto needed = static_cast<std::uint32_t>(a.size() + 1);
    *lengthOut = needed;
    if (!buffer || length < needed) return E_OUTOFMEMORY;
    std::memcpy(buffer, a.c_str(), needed);
    return S_OK;
}

}  // extern "C"

