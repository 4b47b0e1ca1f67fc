#pragma once
// Include and exclude filters: lists of wildcard terms ("?" one character, "*" any run),
// separated by TAB, each found anywhere in a bare file or folder name, upper and lower case
// alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/job.h"

namespace vantrel::engine {

// The terms of one filter, ready to match. A wildcard term needs no backtracking: the runs
// between its stars have fixed lengths, so finding each run at its first place after the one
// before decides the term. A name of n characters costs at most n times the term's length,
// and every name gets a true answer.
class WildcardTerms {
  public:
    // `all`: a name must contain every term (option "AND"); else any of them. Without "AND",
    // empty terms at the end are dropped; any other empty term is contained in every name.
    WildcardTerms(std::string_view terms, bool all);

    bool Matches(std::string_view name) const;

  private:
    // A term's runs between its stars, case folded; kAnyOne stands for "?". A term without
    // runs ("", "*") is contained in every name.
    using Run = std::u32string;
    using Term = std::vector<Run>;
    static constexpr char32_t kAnyOne = 0xFFFFFFFF;

    // Where `run` first stands in `name` at or after `from`; npos when nowhere.
    static std::size_t Find(const std::u32string& name, const Run& run, std::size_t from);
    static bool Contains(const std::u32string& name, const Term& term);

    std::vector<Term> terms_;
    bool all_;
};

// The two filters of a running job.
class JobFilters {
  public:
    // Sets the active flags and builds the active filters' terms.
    void Build(const JobSettings& settings);
    // Frees the terms.
    void Release();

    bool IncludeRejects(std::string_view name) const;
    bool ExcludeRejects(std::string_view name) const;
    // A file is selected when neither filter rejects its name.
    bool RejectsFile(std::string_view name) const { return IncludeRejects(name) || ExcludeRejects(name); }

    bool IncludeActive = false;
    bool ExcludeActive = false;

  private:
    std::optional<WildcardTerms> IncludeTerms;
    std::optional<WildcardTerms> ExcludeTerms;
};

}  // namespace vantrel::engine
