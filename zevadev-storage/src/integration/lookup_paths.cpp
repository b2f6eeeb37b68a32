/*
 * Matches a wanted column name against the paths of a JSON shape, orders the hits, and suggests
 * labelled paths for plain values. The column name becomes a target with a normalized key and
 * perhaps a meaning; each shape path is ranked by its last one or two names, and lower sorts
 * first. Shape paths use "*" for an array position, and the paths handed out have "0" in its
 * place.
 */
#include "zevadev/storage/integration/lookup_paths.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "zevadev/formula/dedupe.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"

namespace zevadev::storage {

using model::FieldSemantic;

namespace {

// Direct aliases rank at index + 1 and compatible ones at index + 33, so a direct alias with an
// index up to 31 ranks ahead of each compatible one.
constexpr std::uint32_t kCompatibleRankBase = 33;

// The kinds a wanted kind also accepts aliases of.
bool compatible(FieldSemantic wanted, FieldSemantic other) {
    using S = FieldSemantic;
    // The relation is not always mutual: a wanted person name accepts a first name, but a wanted
    // first name accepts nothing else.
    switch (wanted) {
        case S::PersonName: return other == S::FirstName || other == S::LastName;
        case S::Domain: return other == S::Url;
        case S::Url: return other == S::Domain;
        case S::LinkedinUrl: return other == S::CompanyLinkedinUrl;
        case S::CompanyLinkedinUrl: return other == S::LinkedinUrl;
        case S::JobTitle: return other == S::Seniority;
        case S::Location: return other == S::City || other == S::State || other == S::Country;
        default: return false;
    }
}

std::vector<std::string_view> shape_segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty()) return out;
    std::string_view rest = path.substr(1);
    for (;;) {
        const std::size_t end = rest.find('/');
        out.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

bool is_container(const model::JsonShapePath& entry) {
    return entry.type == "array" || entry.type == "object";
}

}  // namespace

// The alias table is asked with the normalized key first; the classifier, used when that fails,
// gets the column name as written.
LookupTarget lookup_target_for(std::string_view column_name) {
    LookupTarget target{model::normalize_match_key(column_name), std::nullopt};
    if (auto alias = model::find_semantic_alias(target.name)) {
        target.semantic = alias->kind;
    } else {
        target.semantic = model::classify_field_semantics(column_name);
    }
    return target;
}

// Lower ranks are better: 0 for the same key, then aliases of the same meaning, then aliases of a
// compatible one. The exact test comes first, so it works for targets without a meaning.
PathKeyMatch match_path_key(const LookupTarget& target, std::string key) {
    if (key == target.name) return {true, 0};
    auto alias = model::find_semantic_alias(key);
    if (!alias || !target.semantic) return {};
    const auto index = static_cast<std::uint32_t>(alias->index);
    if (alias->kind == *target.semantic) return {true, index + 1};
    if (compatible(*target.semantic, alias->kind)) return {true, index + kCompatibleRankBase};
    return {};
}

std::string concrete_shape_path(std::string_view path) {
    std::string out(path);
    for (std::size_t at = 0; (at = out.find("/*", at)) != std::string::npos; at += 2) {
        if (at + 2 == out.size() || out[at + 2] == '/') out[at + 1] = '0';
    }
    return out;
}

std::vector<PathCandidate> lookup_path_candidates(std::span<const model::JsonShapePath> shape,
                                                  const LookupTarget& target) {
    std::vector<PathCandidate> out;
    for (const auto& entry : shape) {
        const auto segments = shape_segments(entry.path);
        std::vector<std::string_view> named;
        for (auto segment : segments) {
            if (segment != "*") named.push_back(segment);
        }
        if (named.empty()) continue;
        PathKeyMatch match = match_path_key(target, model::normalize_match_key(named.back()));
        // A last name can be too general without its parent, so for "/company/name" the two keys
        // are also tried run together. The joined match replaces the first just when its rank is
        // lower.
        if (named.size() >= 2) {
            PathKeyMatch joined = match_path_key(
                target, model::normalize_match_key(named[named.size() - 2]) +
                            model::normalize_match_key(named.back()));
            if (joined.found && (!match.found || joined.rank < match.rank)) match = joined;
        }
        if (!match.found) continue;
        PathCandidate candidate;
        candidate.segments = static_cast<std::uint32_t>(segments.size());
        candidate.path_class = segments.size() == 1 ? 0
                               : segments.size() >= 2 && segments[0] == "experiences" &&
                                         segments[1] == "*"
                                   ? 1
                                   : 2;
        candidate.container = is_container(entry);
        candidate.rank = match.rank;
        candidate.path = concrete_shape_path(entry.path);
        out.push_back(std::move(candidate));
    }
    return out;
}

// Earlier keys outweigh later ones, so a top-level alias comes before an exact name deeper down.
// false sorts before true, which puts plain values ahead of containers within a class. The path
// comes last and gives a fixed order to candidates equal in the rest.
void order_path_candidates(std::vector<PathCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PathCandidate& a, const PathCandidate& b) {
                         return std::tie(a.path_class, a.container, a.segments, a.rank, a.path) <
                                std::tie(b.path_class, b.container, b.segments, b.rank, b.path);
                     });
}

// Compares the sort keys without the path, which orders candidates but does not make one better. A
// change to the sort keys belongs here too.
bool path_candidates_tie(const PathCandidate& a, const PathCandidate& b) {
    return std::tie(a.path_class, a.container, a.segments, a.rank) ==
           std::tie(b.path_class, b.container, b.segments, b.rank);
}

std::vector<LeafPathSuggestion> leaf_path_suggestions(std::span<const model::JsonShapePath> shape) {
    std::vector<LeafPathSuggestion> out;
    for (const auto& entry : shape) {
        if (is_container(entry)) continue;
        LeafPathSuggestion suggestion;
        suggestion.path = concrete_shape_path(entry.path);
        for (auto segment : shape_segments(entry.path)) {
            if (segment.empty() || segment == "*") continue;
            if (!suggestion.label.empty()) suggestion.label += ' ';
            suggestion.label += segment;
        }
        if (entry.example && !model::is_blank(*entry.example)) {
            std::map<FieldSemantic, std::size_t> counts;
            for (FieldSemantic kind :
                 formula::infer_value_semantics(model::trim_white_space(*entry.example))) {
                ++counts[kind];
            }
            // Most often, then the lowest code.
            std::size_t best = 0;
            // The map runs in rising order of kind, so the strict comparison leaves a tie with the
            // lower one.
            for (const auto& [kind, count] : counts) {
                if (count > best) {
                    best = count;
                    suggestion.semantic = kind;
                }
            }
        }
        // Reached when the example is absent or blank, or when no kind was inferred from it.
        if (!suggestion.semantic) suggestion.semantic = model::classify_field_semantics(suggestion.label);
        out.push_back(std::move(suggestion));
    }
    return out;
}

}  // namespace zevadev::storage
