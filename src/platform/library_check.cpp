/*
 * Probes a library by loading it lazily and locally, then unloading it at once.
 */
#include "platform/library_check.h"

#include <dlfcn.h>

namespace vantrel::platform {

bool LibraryAvailable(const std::string& name) {
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

}  // namespace vantrel::platform
