// The user agent of every web view, and the clearing of their temporary web data:
// process-wide operations that belong to no instance. Engine script thread only.
#pragma once

#include <string>

#include "platform/async.h"

namespace websurface {

// Keeps the system's own agent, and the Edge token in it, the first time it is called.
void captureDefaultUserAgent();
void globallySetUserAgent(const std::string& userAgent);
// A fixed mobile agent ending with the system's Edge token, or the system's agent again.
void globallySetUserAgentToMobile(bool mobile);
// Clears the temporary web data of all web views; ends with the clearing's failure.
Windows::Foundation::IAsyncAction clearAllData();

namespace testing {
// Back to the state of library load: nothing captured, the built-in Edge token.
void forgetCapturedUserAgent();
}  // namespace testing

}  // namespace websurface
