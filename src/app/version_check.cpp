#include "app/version_check.h"

#include "app/table_cipher.h"
#include "app/text_trim.h"

namespace vantrel::app {

namespace {

// The second word of a text whose words are separated by one space ("Vantrel 1.0.0").
std::string SecondWord(const std::string& text) {
    const std::size_t space = text.find(' ');
    if (space == std::string::npos)
        return "";
    const std::size_t end = text.find(' ', space + 1);
    return text.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
}

}  // namespace

std::string VersionRequestText(const KeyedTable& t, const std::string& sortAddress) {
    return t.Find("Build_Nummer") + "|" + SecondWord(t.Find("Version_Name")) + "|0|nl|" + sortAddress;
}

std::string VersionCheckAddress(const KeyedTable& t, const std::string& sortAddress,
                                const std::string& serviceAddress) {
    return serviceAddress + "?VERSION" +
           Rc4Base64(VersionRequestText(t, sortAddress), t.Find("Program_Short"));
}

VersionAnswer ReadVersionAnswer(const std::string& firstLine, const std::string& buildNumber) {
    VersionAnswer answer;
    std::string line = firstLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (TrimBlanks(line).empty())
        return answer;
    const std::size_t comma = line.find(',');
    const std::string build = TrimBlanks(line.substr(0, comma));
    // A build number is digits: anything else is no answer (a page of some proxy, garbage),
    // never an update on offer.
    if (build.empty() || build.find_first_not_of("0123456789") != std::string::npos)
        return answer;
    answer.offeredVersion = comma == std::string::npos ? "" : TrimBlanks(line.substr(comma + 1));
    // By character code, as texts: "101" after "100", but also "99" after "100".
    const int order = build.compare(buildNumber);
    answer.outcome = order > 0    ? VersionOutcome::Newer
                     : order == 0 ? VersionOutcome::Same
                                  : VersionOutcome::Older;
    return answer;
}

}  // namespace vantrel::app
