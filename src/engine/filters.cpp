#include "engine/filters.h"

#include "engine/utf8.h"

namespace vantrel::engine {

namespace {

// Bounds on one search (about a few milliseconds of backtracking): names are at most NAME_MAX
// bytes, so everyday term lists stay far below, while a pathological one cannot stall a job.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

constexpr std::string_view kEscaped = ".^$*+?()[{\\|";

void AppendTranslatedTerm(std::string& pattern, std::string_view term) {
    for (const char c : term) {
        if (c == '?') {
            pattern += '.';
        } else if (c == '*') {
            pattern += ".*";
        } else {
            if (kEscaped.find(c) != std::string_view::npos) {
                pattern += '\\';
            }
            pattern += c;
        }
    }
}

}  // namespace

std::string BuildFilterPattern(std::string_view terms, std::string_view option) {
    const bool all = option == "AND";
    std::string pattern;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = terms.find('\t', start);
        const std::string_view term =
            terms.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (all) {
            pattern += "(?=.*";
        }
        AppendTranslatedTerm(pattern, term);
        pattern += all ? ")" : "|";
        if (tab == std::string_view::npos) {
            break;
        }
        start = tab + 1;
    }
    while (!pattern.empty() && pattern.back() == '|') {
        pattern.pop_back();
    }
    return pattern;
}

std::unique_ptr<CompiledFilter> CompiledFilter::Compile(const std::string& pattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // PCRE2_UTF checks the pattern; a pattern that is not valid UTF-8 does not compile.
    // PCRE2_DOTALL: a Linux name may hold a line feed, and "?" and "*" must match it too.
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_CASELESS | PCRE2_UTF | PCRE2_DOTALL, &errorCode, &errorOffset, nullptr);
    if (code == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CompiledFilter> filter(new CompiledFilter);
    filter->code_ = code;
    filter->matchData_ = pcre2_match_data_create_from_pattern(code, nullptr);
    filter->matchContext_ = pcre2_match_context_create(nullptr);
    if (filter->matchData_ == nullptr || filter->matchContext_ == nullptr) {
        return nullptr;
    }
    pcre2_set_match_limit(filter->matchContext_, kMatchLimit);
    pcre2_set_depth_limit(filter->matchContext_, kDepthLimit);
    return filter;
}

CompiledFilter::~CompiledFilter() {
    pcre2_match_context_free(matchContext_);
    pcre2_match_data_free(matchData_);
    pcre2_code_free(code_);
}

bool CompiledFilter::Matches(std::string_view name) const {
    // Never hand PCRE2 invalid UTF-8 with its checks off: names that are not UTF-8 (legal on
    // Linux) are searched in a form where each bad byte is U+FFFD.
    std::string lossy;
    if (!IsValidUtf8(name)) {
        lossy = LossyUtf8(name);
        name = lossy;
    }
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0,
                               matchData_, matchContext_);
    return rc >= 0;  // no match, and every error (match limit included), selects nothing
}

void JobFilters::Build(const JobSettings& settings) {
    Release();
    IncludeActive = settings.FilterEnabled == 1 && !settings.FilterInclude.empty();
    ExcludeActive = settings.FilterEnabled == 1 && !settings.FilterExclude.empty();
    if (IncludeActive) {
        IncludeRegex =
            CompiledFilter::Compile(BuildFilterPattern(settings.FilterInclude, settings.OptionInclude));
    }
    if (ExcludeActive) {
        ExcludeRegex =
            CompiledFilter::Compile(BuildFilterPattern(settings.FilterExclude, settings.OptionExclude));
    }
}

void JobFilters::Release() {
    IncludeRegex.reset();
    ExcludeRegex.reset();
}

bool JobFilters::IncludeRejects(std::string_view name) const {
    return IncludeActive && IncludeRegex != nullptr && !IncludeRegex->Matches(name);
}

bool JobFilters::ExcludeRejects(std::string_view name) const {
    return ExcludeActive && ExcludeRegex != nullptr && ExcludeRegex->Matches(name);
}

}  // namespace vantrel::engine
