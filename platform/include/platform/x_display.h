// An X display of the process's own: a private Xvfb started with -displayfd, for
// processes whose pictures of the screen must show their own windows only.
#pragma once

#include "platform/abi.h"

namespace platform {

// Starts Xvfb (1920 x 1080, 24 bits) and points DISPLAY at it; false when it cannot. Only
// clients given its cookie (XAUTHORITY, set too) connect. The server ends when the calling
// thread does, at the latest.
PLATFORM_API bool startPrivateDisplay();
// Ends the display started above and removes its cookie; nothing when none runs.
PLATFORM_API void stopPrivateDisplay() noexcept;
// Removes the cookie's file only: safe in a signal handler, for a process about to end
// (its server ends with it).
PLATFORM_API void forgetPrivateDisplayAuthority() noexcept;

}  // namespace platform
