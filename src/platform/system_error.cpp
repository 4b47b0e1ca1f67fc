#include "platform/system_error.h"

#include <string.h>

namespace vantrel::platform {

std::string SystemErrorText(int error) {
    char buffer[512];
    // GNU strerror_r returns the text, which need not be in the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? text : "error " + std::to_string(error);
}

}  // namespace vantrel::platform
