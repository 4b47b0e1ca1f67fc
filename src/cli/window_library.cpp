/*
 * Loads the window library with dlopen, trying beside the running program first and then the
 * installed location, and resolves its three entry points by name. The WindowLibrary wrappers call
 * through those pointers, so Load must return true before any of them is used.
 */
#include "cli/window_library.h"

#include <dlfcn.h>
#include <unistd.h>

namespace vantrel::cli {

namespace {

// The folder of the running program, with a trailing "/".
std::string ProgramFolder() {
    char path[4096] = {};
    // readlink writes no terminator, so the returned length bounds the string; on failure the
    // program path is empty.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string program = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
    // With no '/' found, npos + 1 wraps to 0 and the folder is "".
    return program.substr(0, program.rfind('/') + 1);
}

template <typename Function>
bool Bind(void* handle, const char* name, Function*& function, std::string* error) {
    // dlsym returns void*, so the symbol is cast to the exact function-pointer type the wrappers
    // call.
    function = reinterpret_cast<Function*>(dlsym(handle, name));
    if (function == nullptr)
        *error = std::string("the window's library lacks ") + name;
    return function != nullptr;
}

}  // namespace

bool WindowLibrary::Load(std::string* error) {
    const std::string folder = ProgramFolder();
    void* handle = nullptr;
    // Beside the program (the build folder), then where an installation puts it.
    for (const std::string& path :
         {folder + "vantrel-window.so", folder + VANTREL_WINDOW_LIBRARY_INSTALLED}) {
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather
        // than later inside a call; RTLD_LOCAL keeps the library's symbols out of the global
        // scope.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            break;
        // Each failure overwrites the reason, so after both attempts fail the error describes the
        // installed path.
        const char* text = dlerror();
        *error = text != nullptr ? text : path + ": cannot be loaded";
    }
    // The binds short-circuit, so the error names the first entry point that is missing.
    return handle != nullptr && Bind(handle, "VantrelDisplayAvailable", displayAvailable_, error) &&
           Bind(handle, "VantrelRunWindow", runWindow_, error) &&
           Bind(handle, "VantrelShowCrashReport", showCrashReport_, error);
}

}  // namespace vantrel::cli
