// The process-wide user agent (the URL-moniker session option, platform/web/urlmon.h)
// as web engines read and set it.
#pragma once

#include <functional>
#include <string>

#include "platform/abi.h"

namespace platform::web {

// The user agent, as UTF-8.
PLATFORM_API std::string userAgent();
// Tells `listener` each new user agent, on the setting thread, after it is stored (one
// listener per process; an engine that must push the agent into its views sets it).
PLATFORM_API void setUserAgentListener(std::function<void(const std::string&)> listener);
// Sets what the system's own agent is (the engine's, when it starts): stored and told to
// the listener as a change by UrlMkSetSessionOption would be.
PLATFORM_API void setSystemUserAgent(const std::string& text);

}  // namespace platform::web
