/*
 * Decides which file and folder names a job's filters let through. JobFilters::Build reads the job
 * settings and makes a WildcardTerms for each active filter. WildcardTerms splits the filter text
 * at TABs into terms, and each term into case-folded runs between stars. Matches case-folds the
 * name and looks for each term's runs from left to right.
 */
#include "engine/filters.h"

#include "engine/name_order.h"

namespace vantrel::engine {

namespace {

// "a\tb\t" gives "a", "b" and "", and an empty text gives one empty field, so a filter always has
// at least one term.
std::vector<std::string_view> SplitAtTabs(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = text.find('\t', start);
        fields.push_back(
            text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

}  // namespace

WildcardTerms::WildcardTerms(std::string_view text, bool all) : all_(all) {
    std::vector<std::string_view> fields = SplitAtTabs(text);
    // At least one field is kept, so "\t\t" without AND leaves one empty term, which every name
    // contains.
    if (!all) {
        while (fields.size() > 1 && fields.back().empty()) fields.pop_back();
    }
    for (const std::string_view field : fields) {
        Term term;
        Run run;
        // CaseFoldedAt sets length to the bytes one character takes, so a multibyte character
        // advances as one; "ab*?c" gives the runs "ab" and kAnyOne followed by "c".
        for (std::size_t at = 0, length = 0; at < field.size(); at += length) {
            if (field[at] == '*') {
                length = 1;
                if (!run.empty())
                    term.push_back(std::move(run));
                run.clear();
            } else if (field[at] == '?') {
                length = 1;
                run += kAnyOne;
            } else {
                run += CaseFoldedAt(field, at, &length);
            }
        }
        if (!run.empty())
            term.push_back(std::move(run));
        terms_.push_back(std::move(term));
    }
}

std::size_t WildcardTerms::Find(const std::u32string& name, const Run& run, std::size_t from) {
    // At each start the run is compared character by character, and kAnyOne matches any character.
    for (; from + run.size() <= name.size(); ++from) {
        std::size_t i = 0;
        while (i < run.size() && (run[i] == kAnyOne || run[i] == name[from + i])) ++i;
        if (i == run.size())
            return from;
    }
    return std::u32string::npos;
}

bool WildcardTerms::Contains(const std::u32string& name, const Term& term) {
    std::size_t from = 0;
    for (const Run& run : term) {
        const std::size_t at = Find(name, run, from);
        if (at == std::u32string::npos)
            return false;
        // The next run is looked for only after this one ends, so "a*b" is contained in "xaxb" but
        // not in "bxa".
        from = at + run.size();
    }
    return true;
}

bool WildcardTerms::Matches(std::string_view name) const {
    const std::u32string folded = FoldCase(name);
    for (const Term& term : terms_) {
        const bool contained = Contains(folded, term);
        if (contained != all_)
            return contained;  // any: the first term found decides; all: the first one missing
    }
    return all_;
}

void JobFilters::Build(const JobSettings& settings) {
    // Frees the terms of an earlier build, so a filter that the new settings switch off keeps no
    // terms.
    Release();
    IncludeActive = settings.FilterEnabled == 1 && !settings.FilterInclude.empty();
    ExcludeActive = settings.FilterEnabled == 1 && !settings.FilterExclude.empty();
    if (IncludeActive)
        IncludeTerms.emplace(settings.FilterInclude, settings.OptionInclude == "AND");
    if (ExcludeActive)
        ExcludeTerms.emplace(settings.FilterExclude, settings.OptionExclude == "AND");
}

void JobFilters::Release() {
    IncludeTerms.reset();
    ExcludeTerms.reset();
}

bool JobFilters::IncludeRejects(std::string_view name) const {
    // The include filter rejects names that no term matches; the exclude filter below rejects
    // names that do match.
    return IncludeActive && IncludeTerms && !IncludeTerms->Matches(name);
}

bool JobFilters::ExcludeRejects(std::string_view name) const {
    return ExcludeActive && ExcludeTerms && ExcludeTerms->Matches(name);
}

}  // namespace vantrel::engine
