// The process-wide user agent under test control.
#pragma once

#include "platform/web/user_agent.h"

namespace platform::testing {

// Puts the system's own agent back to the platform's default (UrlMkGetSessionOption
// reports it until the next change).
PLATFORM_API void resetUserAgent();

}  // namespace platform::testing
