// Windows.Foundation.DateTime.
#pragma once

#include <cstdint>

namespace Windows::Foundation {

// A point in time: 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
struct DateTime {
    std::int64_t UniversalTime = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace Windows::Foundation
