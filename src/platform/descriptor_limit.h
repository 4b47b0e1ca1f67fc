#pragma once

namespace vantrel::platform {

// How many more descriptors this process may open before it reaches its limit (RLIMIT_NOFILE
// less the ones open now); -1 when there is no limit.
long FreeDescriptors();

}  // namespace vantrel::platform
