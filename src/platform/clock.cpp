/*
 * Reads the steady clock in milliseconds from its own epoch, fit only for measuring intervals.
 */
#include "platform/clock.h"

#include <chrono>

namespace vantrel::platform {

std::int64_t MonotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vantrel::platform
