// The version check and the update against a real HTTP server on 127.0.0.1: the request, the
// answers it understands and the ones it refuses, and update archives good and bad.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/http_download.h"
#include "app/table_cipher.h"
#include "app/update_archive.h"
#include "app/version_check.h"
#include "file_helpers.h"
#include "job_runner.h"
#include "local_http_server.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The request is Build_Nummer's text followed by "1.0.0", "0", "nl" and the given stamp, joined by
// '|'. The address puts the enciphered request after "?VERSION" on the given service address, and
// the test deciphers it again to prove the round trip.
TEST(VersionCheck, TheRequestIsEncipheredAsTheServiceExpects) {
    const auto& t = Texts();
    const std::string request = app::VersionRequestText(t, "12341700000000");
    EXPECT_EQ(request, t.Find("Build_Nummer") + "|1.0.0|0|nl|12341700000000");
    const std::string address = app::VersionCheckAddress(t, "12341700000000", "https://example.invalid/v");
    const std::string prefix = "https://example.invalid/v?VERSION";
    // rfind with position 0 only looks for a match at the very start, so a result of 0 means the
    // address begins with the prefix.
    ASSERT_EQ(address.rfind(prefix, 0), 0u);
    // Deciphered by the service: Base64, then RC4 with the short program name.
    const auto bytes = app::Base64Decode(address.substr(prefix.size()), 1024);
    const auto plain = app::Rc4(bytes, t.Find("Program_Short"));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), request);
}

// Each line is read against the current build "100". From the cases: blanks and CR LF around both
// fields are ignored, and empty, non-numeric or first-field-less lines all count as no answer with
// no offered version.
TEST(VersionCheck, WhatTheAnswersMean) {
    using O = app::VersionOutcome;
    const struct {
        std::string line;
        O outcome;
        std::string offered;
    } cases[] = {
        {"101,1.0.1", O::Newer, "1.0.1"},
        {" 100 , 1.0.0 \r\n", O::Same, "1.0.0"},
        {"099,0.9.9", O::Older, "0.9.9"},
        {"", O::NoAnswer, ""},
        {"<html>oops</html>", O::NoAnswer, ""},
        {"  ,1.2", O::NoAnswer, ""},
        {"2", O::Newer, ""},  // compared as text, as the service's numbers are: "2" after "100"
    };
    for (const auto& c : cases) {
        const app::VersionAnswer answer = app::ReadVersionAnswer(c.line, "100");
        EXPECT_EQ(answer.outcome, c.outcome) << c.line;
        EXPECT_EQ(answer.offeredVersion, c.offered) << c.line;
    }
}

// The site holds a 10-byte version file and a file of 2 << 20 = 2 097 152 bytes. Each download
// gets 64 << 10 = 65 536 as its first option, so only the large file goes over that cap.
TEST(VersionCheck, DownloadsFromARealServerWithinTheirLimits) {
    TempFolder folder;
    const std::string site = folder.path() + "/site";
    std::filesystem::create_directories(site);
    WriteFile(site + "/version", "101,1.0.1\n");
    WriteFile(site + "/huge", std::string(2 << 20, 'x'));
    const LocalHttpServer server(site);
    ASSERT_TRUE(server.Accepts()) << "python3's http.server did not start";
    const std::string into = folder.path() + "/tempinfo.txt";
    // An empty string is success. python3's http.server serves the path and drops the query, so
    // the file /version comes back whatever follows "?".
    EXPECT_EQ(app::DownloadToFile(server.Address("/version?VERSIONabc+/="), into, {64 << 10, 10, false}), "");
    EXPECT_EQ(ReadFile(into), "101,1.0.1\n");
    // Removed here so the check after the failed downloads proves that none of them created the
    // file.
    std::filesystem::remove(into);
    EXPECT_NE(app::DownloadToFile(server.Address("/huge"), into, {64 << 10, 10, false}), "")
        << "over the cap";
    EXPECT_NE(app::DownloadToFile(server.Address("/missing"), into, {64 << 10, 10, false}), "") << "404";
    // FreePort gives a port number and no server is started on it, so the connection is refused.
    const std::string closed = "http://127.0.0.1:" + std::to_string(LocalHttpServer::FreePort()) + "/version";
    EXPECT_NE(app::DownloadToFile(closed, into, {64 << 10, 10, false}), "") << "nobody listening";
    EXPECT_FALSE(std::filesystem::exists(into)) << "a failed download leaves nothing";
    // The update only over HTTPS (loopback excepted, for tests like this one).
    EXPECT_EQ(app::DownloadToFile("http://updates.example.invalid/update.zip", into, {1 << 20, 10, true}),
              "only an https:// address is used for this download");
}

// A ZIP archive made with python3's zipfile: `entries` are name/content pairs.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    // The script first creates an empty archive, then reopens it in append mode once per entry, so
    // an empty entry list still yields a readable ZIP with no entries. Names and contents are
    // pasted between single quotes unescaped, so they must hold no quote; a "\\n" here reaches
    // Python as \n and becomes a newline.
    std::string script =
        "import zipfile\nwith zipfile.ZipFile('" + path + "', 'w', zipfile.ZIP_DEFLATED) as z:\n    pass\n";
    for (const auto& [name, content] : entries)
        script += "with zipfile.ZipFile('" + path + "', 'a', zipfile.ZIP_DEFLATED) as z:\n    z.writestr('" +
                  name + "', '" + content + "' * 1)\n";
    const std::string file = path + ".py";
    WriteFile(file, script);
    // An ASSERT in a void helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(std::system(("python3 '" + file + "'").c_str()), 0);
}

TEST(UpdateArchive, TheFirstEntryIsTheUpdateAndBadArchivesGiveNothing) {
    TempFolder folder;
    const std::string good = folder.path() + "/good.zip", empty = folder.path() + "/empty.zip";
    const std::string corrupt = folder.path() + "/corrupt.zip", target = folder.path() + "/Update.exe";
    MakeZip(good, {{"Update.exe", "#!/bin/sh\\necho updated\\n"}, {"readme.txt", "second"}});
    MakeZip(empty, {});
    // The file starts with the bytes a ZIP entry header starts with, but nothing after them is an
    // archive.
    WriteFile(corrupt, "PK\x03\x04 this is no archive at all");

    EXPECT_EQ(app::ExtractFirstEntry(good, target, 1 << 20), "");
    EXPECT_EQ(ReadFile(target), "#!/bin/sh\necho updated\n");
    // The extracted update is readable, writable and executable by its owner only.
    EXPECT_EQ(StatOf(target).st_mode & 0777, 0700u);
    std::filesystem::remove(target);
    // A cap of 8 bytes is smaller than the first entry's 23 bytes, so extraction fails.
    EXPECT_NE(app::ExtractFirstEntry(good, target, 8), "") << "over the size cap";
    EXPECT_NE(app::ExtractFirstEntry(empty, target, 1 << 20), "");
    EXPECT_NE(app::ExtractFirstEntry(corrupt, target, 1 << 20), "");
    EXPECT_NE(app::ExtractFirstEntry(folder.path() + "/missing.zip", target, 1 << 20), "");
    // The target was removed after the good extraction, so this covers every failed call in
    // between.
    EXPECT_FALSE(std::filesystem::exists(target)) << "a bad archive leaves no update behind";
}

}  // namespace
