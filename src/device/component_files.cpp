#include "device/component_files.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/memory_file.h"

namespace vantrel::device {

namespace {

constexpr char kSupportLibraryName[] = "libvantrel_mtp_lock.so";

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

bool ReadComponentImage(const std::string& path, ComponentImage* image, std::string* error) {
    if (!ReadWholeFile(path, &image->component)) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!ReadWholeFile(folder + kSupportLibraryName, &image->support)) {
        image->support.clear();
    }
    return true;
}

ComponentCopies::~ComponentCopies() {
    if (supportHandle_ != nullptr)
        dlclose(supportHandle_);
}

bool ComponentCopies::Create(const ComponentImage& image, std::string* error) {
    if (!image.support.empty()) {
        // Loaded first and kept: the copies name it as a needed library, which the loader
        // finds among the loaded ones by its own name (its soname) instead of on disk. So both
        // copies share this one, and its serial lock.
        support_ = platform::SealedMemoryFile(kSupportLibraryName, image.support, error);
        if (!support_.valid())
            return false;
        supportHandle_ = dlopen(platform::PathOfDescriptor(support_.get()).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (supportHandle_ == nullptr) {
            const char* text = dlerror();
            *error = text != nullptr ? text : "cannot load the support library";
            return false;
        }
    }
    for (int copy = 0; copy < 2; ++copy) {
        const std::string name = "MTP" + std::to_string(copy + 1) + ".so";
        copies_[copy] = platform::SealedMemoryFile(name.c_str(), image.component, error);
        if (!copies_[copy].valid())
            return false;
    }
    return true;
}

std::string ComponentCopies::File(int copy) const {
    const platform::UniqueFd& fd = copies_[copy == 2 ? 1 : 0];
    return fd.valid() ? platform::PathOfDescriptor(fd.get()) : std::string();
}

}  // namespace vantrel::device
