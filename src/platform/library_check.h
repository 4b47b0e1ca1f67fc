#pragma once

#include <string>

namespace vantrel::platform {

// True when the shared library `name` (a soname such as "libmtp.so.9") can be loaded here.
bool LibraryAvailable(const std::string& name);

}  // namespace vantrel::platform
