#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "engine/filters.h"
#include "file_helpers.h"
#include "job_runner.h"
#include "temp_folder.h"

using namespace vantrel::engine;

namespace {

JobFilters Filters(const std::string& include, const std::string& includeOption,
                   const std::string& exclude = "", const std::string& excludeOption = "OR",
                   int enabled = 1) {
    JobSettings settings;
    settings.FilterEnabled = enabled;
    settings.FilterInclude = include;
    settings.OptionInclude = includeOption;
    settings.FilterExclude = exclude;
    settings.OptionExclude = excludeOption;
    JobFilters filters;
    filters.Build(settings);
    return filters;
}

// What a term list selects, name by name: the wildcards, "anywhere", AND and OR, empty terms,
// and characters that meant something to a pattern language and mean nothing here.
TEST(WildcardTerms, WhatEachTermListSelects) {
    struct Case {
        std::string terms, option, name;
        bool selected;
    };
    const Case cases[] = {
        {"*.jpg\t*.png", "OR", "a.JPG", true},
        {"*.jpg\t*.png", "OR", "b.png", true},
        {"*.jpg\t*.png", "OR", "c.gif", false},
        {"*.jpg", "OR", "a.jpg.bak", true},  // found anywhere in the name
        {"2020\tholiday", "AND", "Holiday 2020.jpg", true},
        {"2020\tholiday", "AND", "holiday.jpg", false},
        {"2020\tholiday", "and", "holiday.jpg", true},  // only "AND" exactly means all terms
        {"IMG_????.jpg", "OR", "xIMG_0001.jpgx", true},
        {"IMG_????.jpg", "OR", "IMG_01.jpg", false},
        {"a*b*c", "OR", "xaxxbxxcx", true},
        {"a*b*c", "OR", "cba", false},
        {"a**b", "OR", "ab", true},     // a star may stand for nothing
        {"?", "OR", "", false},         // "?" is exactly one character
        {"a\t", "OR", "zzz", false},    // a trailing empty term goes
        {"a\t", "AND", "xa", true},     // with AND it is a term every name contains
        {"a\t\tb", "OR", "zzz", true},  // an empty term in the middle is in every name
        {"x|", "OR", "ax|b", true},     // characters of regular expressions are plain here
        {"x|", "OR", "x", false},
        {".^$+()[{\\", "OR", "a.^$+()[{\\b", true},
        {"(a", "OR", "a", false},
        {"]} a", "OR", "x]} a", true},
    };
    for (const Case& c : cases) {
        const WildcardTerms terms(c.terms, c.option == "AND");
        EXPECT_EQ(terms.Matches(c.name), c.selected) << c.terms << " / " << c.option << " / " << c.name;
    }
}

// Names as the file system returns them: made as real files, read back with readdir.
std::set<std::string> SelectedNames(const JobFilters& filters, const std::vector<std::string>& names) {
    vantrel::test::TempFolder folder;
    for (const auto& name : names) {
        std::ofstream(folder.path() + "/" + name) << "x";
    }
    std::set<std::string> selected;
    DIR* dir = opendir(folder.path().c_str());
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !filters.RejectsFile(name)) {
            selected.insert(name);
        }
    }
    closedir(dir);
    return selected;
}

TEST(JobFilters, IncludeTermsOnRealNames) {
    const std::vector<std::string> names = {
        "a.JPG",       "b.png",          "c.gif",        "Holiday 2020.jpg",
        "holiday.jpg", "xIMG_0001.jpgx", "IMG_0001.jpg", "IMG_01.jpg"};
    EXPECT_EQ(SelectedNames(Filters("*.jpg\t*.png", "OR"), names),
              (std::set<std::string>{"a.JPG", "b.png", "Holiday 2020.jpg", "holiday.jpg", "xIMG_0001.jpgx",
                                     "IMG_0001.jpg", "IMG_01.jpg"}));
    EXPECT_EQ(SelectedNames(Filters("2020\tholiday", "AND"), names),
              (std::set<std::string>{"Holiday 2020.jpg"}));
    EXPECT_EQ(SelectedNames(Filters("IMG_????.jpg", "OR"), names),
              (std::set<std::string>{"IMG_0001.jpg", "xIMG_0001.jpgx"}));
}

TEST(JobFilters, ExcludeAndBothTogether) {
    const std::vector<std::string> names = {"report.doc", "~report.doc", "notes~.txt", "photo.jpg",
                                            "photo.JPG.tmp"};
    EXPECT_EQ(SelectedNames(Filters("", "OR", "~*"), names),
              (std::set<std::string>{"report.doc", "photo.jpg", "photo.JPG.tmp"}));
    EXPECT_EQ(SelectedNames(Filters("*.jpg", "OR", "*.tmp"), names), (std::set<std::string>{"photo.jpg"}));
}

TEST(JobFilters, NonAsciiAndInvalidUtf8Names) {
    const std::string latin1Name = "caf\xe9.jpg";  // "café" in Latin-1: not valid UTF-8
    const std::vector<std::string> names = {"Ärger.txt", "ärger.txt", "Straße.txt", latin1Name, "naïve.JPG"};
    // Case folding of non-ASCII letters as well as ASCII ones.
    EXPECT_EQ(SelectedNames(Filters("ärger", "OR"), names),
              (std::set<std::string>{"Ärger.txt", "ärger.txt"}));
    // A name that is not UTF-8 is still listed and matched; "?" stands for its odd byte, and a
    // term holding that byte matches it byte for byte (not the UTF-8 "é").
    EXPECT_EQ(SelectedNames(Filters("*.jpg", "OR"), names), (std::set<std::string>{latin1Name, "naïve.JPG"}));
    EXPECT_EQ(SelectedNames(Filters("caf?.jpg", "OR"), names), (std::set<std::string>{latin1Name}));
    EXPECT_EQ(SelectedNames(Filters("", "OR", "caf"), names),
              (std::set<std::string>{"Ärger.txt", "ärger.txt", "Straße.txt", "naïve.JPG"}));
    EXPECT_FALSE(Filters("CAF\xe9", "OR").IncludeRejects(latin1Name));
    EXPECT_TRUE(Filters("caf\xe9", "OR").IncludeRejects("café.jpg"));
    EXPECT_TRUE(Filters("café", "OR").IncludeRejects(latin1Name));
    // Truncated and overlong sequences are searched like any other name.
    const JobFilters any = Filters("x", "OR");
    for (const std::string bad : {"x\xc3", "\xc0\xafx", "\xed\xa0\x80x", "x\xf4\x90\x80\x80", "\xffx"}) {
        EXPECT_FALSE(any.IncludeRejects(bad)) << "bad name is still searched";
    }
}

TEST(JobFilters, InactiveFiltersRejectNothing) {
    // Switched off, whatever the texts say.
    const JobFilters off = Filters("*.jpg", "OR", "*", "OR", 0);
    EXPECT_FALSE(off.IncludeActive || off.ExcludeActive);
    EXPECT_FALSE(off.RejectsFile("a.gif"));
    // Empty texts: inactive.
    const JobFilters empty = Filters("", "OR", "", "OR");
    EXPECT_FALSE(empty.IncludeActive || empty.ExcludeActive);
    // Two TABs in a row without AND: the empty alternative matches every name.
    EXPECT_FALSE(Filters("a\t\tb", "OR").RejectsFile("zzz"));
    // Released filters reject nothing.
    JobFilters released = Filters("*.jpg", "OR", "tmp");
    EXPECT_TRUE(released.RejectsFile("a.gif"));
    released.Release();
    EXPECT_FALSE(released.RejectsFile("a.gif"));
}

// In a job, a folder is tested with the exclude filter alone: one the include terms do not
// select ("Holiday" for "*.jpg") is still entered, one the exclude terms name is not, and the
// files in both are filtered as any.
TEST(JobFilters, AJobEntersFoldersTheIncludeTermsDoNotNameAndSkipsExcludedOnes) {
    vantrel::test::JobFixture f;
    f.settings.Recurse = 1;
    f.settings.FilterEnabled = 1;
    f.settings.FilterInclude = "*.jpg";
    f.settings.FilterExclude = "tmp";
    for (const char* folder : {"Holiday", "Holiday/tmp-cache", "photos.jpg"})
        std::filesystem::create_directories(f.Src(folder));
    for (const char* file : {"Holiday/beach.jpg", "Holiday/notes.txt", "Holiday/tmp-cache/thumb.jpg",
                             "photos.jpg/inside.jpg", "top.jpg", "top.gif"})
        vantrel::test::WriteFile(f.Src(file), "x");
    f.Run();
    EXPECT_EQ(vantrel::test::TreeOf(f.target),
              (std::set<std::string>{"Holiday", "Holiday/beach.jpg", "photos.jpg", "photos.jpg/inside.jpg",
                                     "top.jpg"}));
}

TEST(JobFilters, EveryNameGetsATrueAnswerWhateverTheTermsCost) {
    // Terms with many stars against long names that almost match: a backtracking matcher
    // tries every way of placing the stars; these get their true answer.
    const std::string manyStars = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
    const std::string lateMatch = std::string(254, 'a') + "b";
    const std::string noMatch(255, 'a');
    const std::string earlyB = "aaaab" + std::string(40, 'a');  // its a's behind the b do not count
    EXPECT_FALSE(Filters(manyStars, "OR").IncludeRejects(lateMatch));
    EXPECT_TRUE(Filters(manyStars, "OR").IncludeRejects(noMatch));
    EXPECT_TRUE(Filters(manyStars, "OR").IncludeRejects(earlyB));
    EXPECT_FALSE(Filters("*a*a*a*a*b", "OR").IncludeRejects(earlyB));
    EXPECT_TRUE(Filters("", "OR", "*a*a*a*a*b").ExcludeRejects(earlyB));
    EXPECT_FALSE(Filters("", "OR", manyStars).ExcludeRejects(noMatch));
    // "?" runs that slide over a long name.
    const std::string questions = "a" + std::string(100, '?') + "b";
    EXPECT_FALSE(Filters(questions, "OR").IncludeRejects(std::string(150, 'a') + "b"));
    EXPECT_TRUE(Filters(questions, "OR").IncludeRejects(std::string(100, 'a') + "b"));
}

TEST(JobFilters, WildcardsMatchALineFeedInAName) {
    // Linux names may hold a line feed; "?" and "*" stand for any character, that one too.
    const std::vector<std::string> names = {"two\nlines.jpg", "one line.jpg"};
    const std::string withLineFeed = "two\nlines.jpg";
    EXPECT_FALSE(Filters("two*lines", "OR").IncludeRejects(withLineFeed));
    EXPECT_FALSE(Filters("two?lines", "OR").IncludeRejects(withLineFeed));
    EXPECT_TRUE(Filters("", "OR", "o*l").ExcludeRejects(withLineFeed));
    EXPECT_EQ(SelectedNames(Filters("two*.jpg", "OR"), names), (std::set<std::string>{withLineFeed}));
}

}  // namespace
