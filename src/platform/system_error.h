#pragma once

#include <string>

namespace vantrel::platform {

// The system's own text for an errno value.
std::string SystemErrorText(int error);

}  // namespace vantrel::platform
