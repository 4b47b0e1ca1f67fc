#pragma once

#include <cstdint>

namespace vantrel::platform {

// Milliseconds of a monotonic clock: never goes back, unaffected by changes of the wall clock.
std::int64_t MonotonicMilliseconds();

}  // namespace vantrel::platform
