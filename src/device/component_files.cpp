#include "device/component_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vantrel::device {

namespace {

bool WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes,
                         std::string* error) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = (fd >= 0 && close(fd) == 0) && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    *error = path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

std::string ComponentFile(const std::string& tempFolder, int copy) {
    return tempFolder + "MTP" + std::to_string(copy) + ".so";
}

bool WriteComponentFiles(const std::string& tempFolder, const ComponentImage& image, std::string* error) {
    if (tempFolder.empty()) {
        *error = "there is no private temporary folder";
        return false;
    }
    return (image.support.empty() ||
            WriteFileAtomically(tempFolder + kSupportLibraryName, image.support, error)) &&
           WriteFileAtomically(ComponentFile(tempFolder, 1), image.component, error) &&
           WriteFileAtomically(ComponentFile(tempFolder, 2), image.component, error);
}

void DeleteComponentFiles(const std::string& tempFolder) {
    if (tempFolder.empty())
        return;
    unlink(ComponentFile(tempFolder, 1).c_str());
    unlink(ComponentFile(tempFolder, 2).c_str());
    // The support library stays: another running instance may have it loaded, and a library
    // that is replaced by rename (never rewritten in place) does it no harm.
}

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

}  // namespace vantrel::device
