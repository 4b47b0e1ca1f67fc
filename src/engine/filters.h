#pragma once
// Include and exclude filters: lists of wildcard terms ("?" one character, "*" any run),
// separated by TAB, turned into one case-insensitive PCRE2 pattern each and searched anywhere
// in a bare file or folder name.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/job.h"

namespace vantrel::engine {

// The pattern of a filter text: with option "AND" a lookahead per term, else alternatives.
std::string BuildFilterPattern(std::string_view terms, std::string_view option);

// A compiled pattern and what matching it needs. Used by one thread at a time.
class CompiledFilter {
  public:
    // Empty (nullptr) when the pattern does not compile.
    static std::unique_ptr<CompiledFilter> Compile(const std::string& pattern);
    ~CompiledFilter();
    CompiledFilter(const CompiledFilter&) = delete;
    CompiledFilter& operator=(const CompiledFilter&) = delete;

    // True when the pattern is found anywhere in the name. A name that is not valid UTF-8 is
    // searched in its lossy form; a search that exceeds the match limits finds nothing.
    bool Matches(std::string_view name) const;

  private:
    CompiledFilter() = default;
    pcre2_code* code_ = nullptr;
    pcre2_match_data* matchData_ = nullptr;
    pcre2_match_context* matchContext_ = nullptr;
};

// The two filters of a running job.
class JobFilters {
  public:
    // Sets the active flags and compiles the active filters' patterns.
    void Build(const JobSettings& settings);
    // Frees the compiled patterns.
    void Release();

    bool IncludeRejects(std::string_view name) const;
    bool ExcludeRejects(std::string_view name) const;
    // A file is selected when neither filter rejects its name.
    bool RejectsFile(std::string_view name) const { return IncludeRejects(name) || ExcludeRejects(name); }

    bool IncludeActive = false;
    bool ExcludeActive = false;

  private:
    std::unique_ptr<CompiledFilter> IncludeRegex;
    std::unique_ptr<CompiledFilter> ExcludeRegex;
};

}  // namespace vantrel::engine
