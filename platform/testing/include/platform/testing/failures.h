// Make a named platform call fail with an HRESULT, for tests of failure paths.
#pragma once

#include <string>

#include "platform/abi.h"

namespace platform::testing {

// The next `times` calls of `callName` fail with `code` (times < 0: every call until cleared).
PLATFORM_API void failCall(const std::string& callName, HRESULT code, int times = 1);
PLATFORM_API void clearFailure(const std::string& callName);
PLATFORM_API void clearAllFailures();
// How many calls of `callName` failed because of an armed failure.
PLATFORM_API int injectedFailureCount(const std::string& callName);

}  // namespace platform::testing

namespace platform::testing {

// The next `count` calls of `callName` wait until released, each on the thread that made
// it: a call that does not return, as a read from a file system that stopped answering.
PLATFORM_API void holdCalls(const std::string& callName, int count);
// Lets every waiting call of `callName` go on, and the ones still to come pass.
PLATFORM_API void releaseHeldCalls(const std::string& callName);
// How many calls of `callName` are waiting now.
PLATFORM_API int heldCallCount(const std::string& callName);

}  // namespace platform::testing
