#include "engine/job_start.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/copy_log.h"
#include "platform/file_system.h"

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
    *copyModeFellBack = false;
    // An empty path stays empty (a missing folder): with "/" appended it would name the root.
    const bool sourceEmpty = settings.SourcePath.empty();
    const bool targetEmpty = settings.TargetPath.empty();
    if (!sourceEmpty)
        settings.SourcePath = WithTrailingSlash(settings.SourcePath);
    if (!targetEmpty)
        settings.TargetPath = WithTrailingSlash(settings.TargetPath);
    if (sourceEmpty || !IsExistingFolder(settings.SourcePath))
        return JobStartCheck::SourceMissing;
    if (targetEmpty || !IsExistingFolder(settings.TargetPath))
        return JobStartCheck::TargetMissing;
    if (copyFolder) {
        settings.TargetSubfolder = TargetSubfolderFor(settings.SourcePath);
        *copyModeFellBack = settings.TargetSubfolder.empty();
    }
    if (CopiesIntoItself(settings))
        return JobStartCheck::TargetInsideSource;
    return JobStartCheck::Ok;
}

bool CopiesIntoItself(const JobSettings& s) {
    const auto source = platform::IdentityOfFolder(s.SourcePath);
    if (!source)
        return false;
    // With the source's own name below the target (copy mode 1), that folder may itself be
    // the source (reached through a link, or the target is the source's parent).
    if (!s.TargetSubfolder.empty()) {
        int error = 0;
        const platform::UniqueFd target = platform::OpenFolder(s.TargetPath, &error);
        if (target.valid() && platform::IdentityOfFolderAt(target.get(), s.TargetSubfolder) == source)
            return true;
        // Else the files go to a folder below the target: inside the source when the target
        // is the source or lies inside it, which matters while subfolders are copied.
        return s.Recurse != 0 && platform::FolderIsOrLiesBelow(s.TargetPath, *source, true);
    }
    return platform::FolderIsOrLiesBelow(s.TargetPath, *source, s.Recurse != 0);
}

JobStartCheck PrepareDeviceJob(JobSettings& settings, bool copyFolder, bool* copyModeFellBack) {
    settings.SourceKind = 1;
    settings.TargetSubfolder = "";
    if (settings.DevicePath.empty() || settings.DevicePath.front() != '/') {
        settings.DevicePath.insert(0, "/");
    }
    settings.DevicePath = WithTrailingSlash(settings.DevicePath);
    settings.SourcePath = settings.DeviceName + settings.DevicePath;
    *copyModeFellBack = false;
    if (settings.TargetPath.empty())
        return JobStartCheck::TargetMissing;  // never "/"
    settings.TargetPath = WithTrailingSlash(settings.TargetPath);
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
    option(s.ChangedOnly, "TXT00147");
    option(s.Verify, "TXT00220");
    option(s.FilterEnabled, "TXT00131");
    if (s.FilterEnabled != 0) {
        // The terms themselves, so that no job starts with filters nobody remembers setting.
        const auto terms = [&](const std::string& list, const std::string& combination, const char* key) {
            if (list.empty())
                return;
            std::string shown;
            for (const char c : list) shown += c == '\t' ? std::string("  ") : std::string(1, c);
            options += "\r\n" + texts.Find(key) + " " + EscapeForLog(shown) + "  (" +
                       texts.Find(combination == "AND" ? "TXT00136" : "TXT00135") + ")";
        };
        terms(s.FilterInclude, s.OptionInclude, "TXT00133");
        terms(s.FilterExclude, s.OptionExclude, "TXT00134");
    }
    if (s.TestMode != 0)
        options += "\r\n\r\n" + texts.Find("TXT00151") + ".";
    if (!exitModeText.empty())
        options += "\r\n\r\n" + texts.Find("TXT00180") + ": " + exitModeText + ".";
    // Paths are shown escaped: a name may hold characters that would break the text or drive
    // a terminal.
    const std::string source = EscapeForLog(s.SourcePath);
    if (!s.TargetSubfolder.empty()) {
        return texts.Find("TXT00120a") + "\r\n\r\n" + source + "\r\n\r\n" + texts.Find("TXT00121") +
               "\r\n\r\n" + EscapeForLog(s.TargetPath + s.TargetSubfolder) + "/" + "\r\n" + options;
    }
    return texts.Find("TXT00120") + "\r\n\r\n" + source + "\r\n\r\n" + texts.Find("TXT00121") + "\r\n\r\n" +
           EscapeForLog(s.TargetPath) + "\r\n" + options;
}

}  // namespace vantrel::engine
