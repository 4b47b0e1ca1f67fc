#include "engine/job_start.h"

#include <sys/stat.h>

#include <algorithm>

namespace vantrel::engine {

std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

bool IsExistingFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TargetSubfolderFor(const std::string& sourcePath) {
    const auto slashes = std::count(sourcePath.begin(), sourcePath.end(), '/');
    if (slashes <= 1) {
        return "";
    }
    // Field number `slashes` (counted from 1) of the path split at "/": as the path ends with
    // "/", that is the last name in it.
    std::size_t start = 0;
    for (long field = 1; field < slashes; ++field) {
        start = sourcePath.find('/', start) + 1;
    }
    return sourcePath.substr(start, sourcePath.find('/', start) - start);
}

JobStartCheck PrepareFolderJob(JobSettings& settings, bool copyFolder, bool* copyModeFellBack) {
    settings.SourceKind = 0;
    settings.TargetSubfolder = "";
    settings.SourcePath = WithTrailingSlash(settings.SourcePath);
    settings.TargetPath = WithTrailingSlash(settings.TargetPath);
    *copyModeFellBack = false;
    if (!IsExistingFolder(settings.SourcePath))
        return JobStartCheck::SourceMissing;
    if (!IsExistingFolder(settings.TargetPath))
        return JobStartCheck::TargetMissing;
    if (copyFolder) {
        settings.TargetSubfolder = TargetSubfolderFor(settings.SourcePath);
        *copyModeFellBack = settings.TargetSubfolder.empty();
    }
    return JobStartCheck::Ok;
}

JobStartCheck PrepareDeviceJob(JobSettings& settings, bool copyFolder, bool* copyModeFellBack) {
    settings.SourceKind = 1;
    settings.TargetSubfolder = "";
    if (settings.DevicePath.empty() || settings.DevicePath.front() != '/') {
        settings.DevicePath.insert(0, "/");
    }
    settings.DevicePath = WithTrailingSlash(settings.DevicePath);
    settings.SourcePath = settings.DeviceName + settings.DevicePath;
    settings.TargetPath = WithTrailingSlash(settings.TargetPath);
    *copyModeFellBack = false;
    if (!IsExistingFolder(settings.TargetPath))
        return JobStartCheck::TargetMissing;
    if (copyFolder) {
        settings.TargetSubfolder = TargetSubfolderFor(settings.SourcePath);
        *copyModeFellBack = settings.TargetSubfolder.empty();
    }
    return JobStartCheck::Ok;
}

std::string ConfirmationText(const JobSettings& s, const std::string& exitModeText,
                             const app::KeyedTable& texts) {
    std::string options;
    const auto option = [&](int field, const char* key) {
        if (field != 0)
            options += "\r\n" + texts.Find(key) + ".";
    };
    option(s.Recurse, "TXT00107");
    option(s.Overwrite, "TXT00108");
    option(s.Verify, "TXT00220");
    option(s.FilterEnabled, "TXT00131");
    if (s.TestMode != 0)
        options += "\r\n\r\n" + texts.Find("TXT00151") + ".";
    if (!exitModeText.empty())
        options += "\r\n\r\n" + texts.Find("TXT00180") + ": " + exitModeText + ".";
    if (!s.TargetSubfolder.empty()) {
        return texts.Find("TXT00120a") + "\r\n\r\n" + s.SourcePath + "\r\n\r\n" + texts.Find("TXT00121") +
               "\r\n\r\n" + s.TargetPath + s.TargetSubfolder + "/" + "\r\n" + options;
    }
    return texts.Find("TXT00120") + "\r\n\r\n" + s.SourcePath + "\r\n\r\n" + texts.Find("TXT00121") +
           "\r\n\r\n" + s.TargetPath + "\r\n" + options;
}

}  // namespace vantrel::engine
