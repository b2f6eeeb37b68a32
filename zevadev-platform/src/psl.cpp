#include "zevadev/platform/psl.hpp"

#include <libpsl.h>

namespace zevadev::platform {
namespace {

const psl_ctx_t* context() {
    // Loaded once and kept for the life of the process.
    static const psl_ctx_t* const ctx = []() -> const psl_ctx_t* {
        if (const psl_ctx_t* latest = psl_latest(nullptr)) return latest;
        return psl_builtin();
    }();
    return ctx;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool lookup(const std::string& lower) {
    const psl_ctx_t* ctx = context();
    if (ctx == nullptr || lower.empty()) return false;
    return psl_is_public_suffix2(ctx, lower.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

}  // namespace

bool is_public_suffix(std::string_view domain) {
    return lookup(ascii_lower(domain));
}

std::optional<std::string> public_suffix(std::string_view domain) {
    const std::string lower = ascii_lower(domain);
    // An empty label (leading, trailing or doubled dot) names no host; libpsl would skip it.
    if (lower.empty() || lower.front() == '.' || lower.back() == '.' ||
        lower.find("..") != std::string::npos)
        return std::nullopt;
    // Suffixes from the longest down: the first that is listed is the longest match. Exception
    // rules make "city.kawasaki.jp" unlisted while "kawasaki.jp" is listed, which this order
    // handles without further cases.
    for (std::size_t start = 0; start < lower.size();) {
        const std::string suffix = lower.substr(start);
        if (lookup(suffix)) return suffix;
        const std::size_t dot = lower.find('.', start);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return std::nullopt;
}

std::optional<std::string> registrable_domain_under_suffix(std::string_view domain) {
    const std::string lower = ascii_lower(domain);
    auto suffix = public_suffix(lower);
    if (!suffix || suffix->size() + 2 > lower.size()) return std::nullopt;
    const std::size_t suffix_start = lower.size() - suffix->size();
    if (lower[suffix_start - 1] != '.') return std::nullopt;
    const std::size_t label_end = suffix_start - 1;
    const std::size_t previous_dot = lower.rfind('.', label_end - 1);
    const std::size_t label_start = previous_dot == std::string::npos ? 0 : previous_dot + 1;
    if (label_start >= label_end) return std::nullopt;
    return lower.substr(label_start);
}

}  // namespace zevadev::platform
