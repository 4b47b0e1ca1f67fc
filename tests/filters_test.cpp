#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "engine/filters.h"
#include "temp_folder.h"

using namespace vantrel::engine;

namespace {

TEST(BuildFilterPattern, ExactPatterns) {
    struct Case {
        std::string terms, option, pattern;
    };
    const Case cases[] = {
        {"*.jpg\t*.png", "OR", ".*\\.jpg|.*\\.png"},
        {"2020\tholiday", "AND", "(?=.*2020)(?=.*holiday)"},
        {"~*", "OR", "~.*"},
        {"IMG_????.jpg", "", "IMG_....\\.jpg"},
        {"a\t", "OR", "a"},               // trailing TAB: its empty alternative goes
        {"a\t", "AND", "(?=.*a)(?=.*)"},  // with AND it is a lookahead every name passes
        {"a\t\tb", "OR", "a||b"},         // an empty alternative in the middle stays
        {"x|", "OR", "x\\"},              // the trailing-bar rule eats the escaped bar too
        {".^$+()[{\\|x", "OR", "\\.\\^\\$\\+\\(\\)\\[\\{\\\\\\|x"},
        {"]} a", "OR", "]} a"},  // copied as they stand
        {"x", "and", "x"},       // only "AND" exactly means all terms
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildFilterPattern(c.terms, c.option), c.pattern) << c.terms << " / " << c.option;
    }
}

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
    // A name that is not UTF-8 is still listed and matched (through its lossy form).
    EXPECT_EQ(SelectedNames(Filters("*.jpg", "OR"), names), (std::set<std::string>{latin1Name, "naïve.JPG"}));
    EXPECT_EQ(SelectedNames(Filters("caf?.jpg", "OR"), names), (std::set<std::string>{latin1Name}));
    EXPECT_EQ(SelectedNames(Filters("", "OR", "caf"), names),
              (std::set<std::string>{"Ärger.txt", "ärger.txt", "Straße.txt", "naïve.JPG"}));
    // Truncated and overlong sequences do not reach PCRE2 either.
    const JobFilters any = Filters("x", "OR");
    for (const std::string bad : {"x\xc3", "\xc0\xafx", "\xed\xa0\x80x", "x\xf4\x90\x80\x80", "\xffx"}) {
        EXPECT_FALSE(any.IncludeRejects(bad)) << "bad name is still searched";
    }
}

TEST(JobFilters, InactiveOrBrokenFiltersRejectNothing) {
    // Switched off, whatever the texts say.
    const JobFilters off = Filters("*.jpg", "OR", "*", "OR", 0);
    EXPECT_FALSE(off.IncludeActive || off.ExcludeActive);
    EXPECT_FALSE(off.RejectsFile("a.gif"));
    // Empty texts: inactive.
    const JobFilters empty = Filters("", "OR", "", "OR");
    EXPECT_FALSE(empty.IncludeActive || empty.ExcludeActive);
    // A term ending in "|" leaves a lone backslash: the pattern does not compile, the filter is
    // active (the log shows it) but rejects nothing.
    const JobFilters broken = Filters("x|", "OR", "y|", "OR");
    EXPECT_TRUE(broken.IncludeActive && broken.ExcludeActive);
    EXPECT_FALSE(broken.RejectsFile("abc"));
    EXPECT_FALSE(broken.RejectsFile("y|"));
    // Invalid UTF-8 in the filter text itself does not compile either.
    const JobFilters badText = Filters("\xff", "OR");
    EXPECT_FALSE(badText.RejectsFile("anything"));
    // Two TABs in a row without AND: the empty alternative matches every name.
    EXPECT_FALSE(Filters("a\t\tb", "OR").RejectsFile("zzz"));
    // Released filters reject nothing, and folders are tested with the exclude filter alone.
    JobFilters released = Filters("*.jpg", "OR", "tmp");
    EXPECT_TRUE(released.IncludeRejects("Folder"));
    EXPECT_FALSE(released.ExcludeRejects("Folder"));
    released.Release();
    EXPECT_FALSE(released.RejectsFile("a.gif"));
}

TEST(JobFilters, MatchCostIsBounded) {
    // Four wildcard a's before a b: the name has its b early and forty a's after it, so the
    // search tries every way of placing the a's behind the b before it finds the match in
    // front of it. PCRE2's own default budget finds that match; the filter's tighter budget
    // gives up first, and a search that gave up selects nothing.
    const std::string terms = "*a*a*a*a*b";
    const std::string name = "aaaab" + std::string(40, 'a');
    const std::string pattern = BuildFilterPattern(terms, "OR");
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_CASELESS | PCRE2_UTF, &error, &offset, nullptr);
    ASSERT_NE(code, nullptr);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    EXPECT_GE(pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, data, nullptr),
              0)
        << "the name does match the terms, given PCRE2's default budget";
    pcre2_match_data_free(data);
    pcre2_code_free(code);

    EXPECT_TRUE(Filters(terms, "OR").IncludeRejects(name)) << "past the limit: not selected";
    EXPECT_FALSE(Filters("", "OR", terms).ExcludeRejects(name)) << "past the limit: not left out";
    // Everyday wildcards still find their match.
    EXPECT_FALSE(Filters("*a*a*a*a*b", "OR").IncludeRejects("aaaab"));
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
