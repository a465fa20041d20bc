// Calls a test holds (platform/testing/failures.h): a held call waits here until released.
#pragma once

#include <string_view>

namespace platform::detail {

void holdPoint(std::string_view callName) noexcept;

}  // namespace platform::detail
