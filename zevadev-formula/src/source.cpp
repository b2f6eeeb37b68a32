/*
 * Resolves the field names written in a formula and rewrites formula source text without printing
 * it back from a parsed tree. The rewriters use lexer or parser positions to find the pieces to
 * replace and copy the text between them through a cursor, so it keeps its spelling and spacing.
 * Normalizing runs in a fixed order: names become ids, if-empty chains become FIRST_NONBLANK
 * calls, and then the referenced ids are collected again if the text changed. The same name lookup
 * serves the rewriting and the single-name query, and further helpers take FIRST_NONBLANK calls
 * apart and build them.
 */
#include "zevadev/formula/source.hpp"

#include <algorithm>

#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/token.hpp"
#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"

namespace zevadev::formula {
namespace {

using model::StorageError;

std::string braces_joined(std::span<const std::string> labels, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += sep;
        out += "{" + labels[i] + "}";
    }
    return out;
}

std::string trimmed(std::string_view s) { return std::string(model::trim_white_space(s)); }

}  // namespace

// Tries the strictest match first: the id as given, then the trimmed label, then the label
// ignoring case. An exact label wins even when another label differs from it just in case. Looser
// matches never resolve a name; they feed the suggestions in the error text.
std::expected<const model::Field*, std::string> resolve_field_name(
    std::span<const model::Field> fields, std::string_view name) {
    for (const model::Field& f : fields)
        if (f.id == name) return &f;
    const std::string t = trimmed(name);
    for (const model::Field& f : fields)
        if (f.label == t) return &f;
    const std::string lowered = model::unicode_lower(t);
    const model::Field* match = nullptr;
    for (const model::Field& f : fields) {
        if (model::unicode_lower(f.label) != lowered) continue;
        // A second case-insensitive hit is an error rather than a silent pick, so "total" with
        // fields "Total" and "TOTAL" is refused.
        if (match != nullptr)
            return std::unexpected("two fields are named \"" + t +
                                   "\"; rename one or use the exact name");
        match = &f;
    }
    if (match != nullptr) return match;

    std::vector<std::string> suggestions;
    std::vector<model::NameCandidate> candidates;
    for (const model::Field& f : fields)
        candidates.push_back({f.id, f.label, model::classify_field_semantics(f.label)});
    const model::NameMatchOutcome outcome = model::best_name_match(t, candidates);
    if (const auto* m = std::get_if<model::NameMatched>(&outcome)) {
        suggestions.push_back(m->match.name);
    } else if (const auto* a = std::get_if<model::NameAmbiguous>(&outcome)) {
        for (const model::NameMatch& c : a->matches) suggestions.push_back(c.name);
    } else {
        const std::string q = model::normalize_match_key(t);
        std::vector<std::pair<std::size_t, std::string>> close;
        // An empty key is a prefix of every label, so without this test each field would count as
        // close.
        if (!q.empty()) {
            for (const model::Field& f : fields) {
                const std::string k = model::normalize_match_key(f.label);
                const std::size_t d = model::edit_distance(q, k);
                // Accepts up to half the longer key as edits, or a prefix or containment match.
                // For keys "pric" and "price" the distance is 1, and 2 * 1 <= 5 holds.
                if (2 * d <= std::max(q.size(), k.size()) || k.starts_with(q) || q.starts_with(k) ||
                    k.find(q) != std::string::npos)
                    close.emplace_back(d, f.label);
            }
        }
        // Pairs sort by distance and then label, so equal labels end up side by side, which the
        // duplicate check against the last suggestion relies on.
        std::stable_sort(close.begin(), close.end());
        for (const auto& [d, label] : close) {
            if (!suggestions.empty() && suggestions.back() == label) continue;
            if (suggestions.size() == 3) break;
            suggestions.push_back(label);
        }
    }
    if (suggestions.empty()) return std::unexpected("no field is named \"" + t + "\"");
    return std::unexpected("no field is named \"" + t + "\"; did you mean " +
                           braces_joined(suggestions, " or ") + "?");
}

std::expected<std::string, model::StorageError> resolve_field_id_by_name(
    std::span<const model::Field> fields, std::string_view name) {
    // The detailed message from the lookup is dropped here; the caller gets the name and at most
    // 50 labels to choose from instead.
    auto f = resolve_field_name(fields, name);
    if (f) return (*f)->id;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < fields.size() && i < 50; ++i) labels.push_back(fields[i].label);
    return std::unexpected(StorageError::unresolved_name(std::string(name), std::move(labels)));
}

std::expected<std::vector<FieldRefSpan>, model::StorageError> formula_field_ref_spans(
    std::string_view text) {
    auto tokens = lex_formula(text);
    if (!tokens)
        return std::unexpected(StorageError::invalid_formula_expression(tokens.error().debug()));
    std::vector<FieldRefSpan> out;
    for (const FormulaToken& t : *tokens) {
        if (t.kind != FormulaToken::Kind::FieldRef) continue;
        // The span is half-open and includes both braces, so a caller can replace it with a
        // complete "{id}". The token's position has to be that of the opening brace.
        const std::size_t close = text.find('}', t.pos);
        out.push_back({t.pos, close + 1, t.text});
    }
    return out;
}

// Returns the trimmed source of each argument when the whole text is one FIRST_NONBLANK call, and
// nullopt for anything else, including text that does not lex or lacks the closing parenthesis.
std::optional<std::vector<std::string>> split_first_nonblank_steps(std::string_view text) {
    auto tokens = lex_formula(text);
    if (!tokens || tokens->size() < 2) return std::nullopt;
    const auto& ts = *tokens;
    if (ts[0].kind != FormulaToken::Kind::Ident ||
        !model::ascii_iequals(ts[0].text, "FIRST_NONBLANK") ||
        ts[1].kind != FormulaToken::Kind::LParen)
        return std::nullopt;
    std::vector<std::string> steps;
    std::size_t start = ts[1].pos + 1;
    // Counts parentheses opened inside the call, so commas of nested calls do not split. In
    // FIRST_NONBLANK({a}, ROUND({b}, 2)) the second comma is met at depth 1, which leaves two
    // steps: {a} and ROUND({b}, 2).
    int depth = 0;
    for (std::size_t i = 2; i < ts.size(); ++i) {
        const FormulaToken& t = ts[i];
        if (t.kind == FormulaToken::Kind::LParen) {
            ++depth;
        } else if (t.kind == FormulaToken::Kind::Comma && depth == 0) {
            steps.push_back(trimmed(text.substr(start, t.pos - start)));
            start = t.pos + 1;
        } else if (t.kind == FormulaToken::Kind::RParen) {
            if (depth > 0) {
                --depth;
                continue;
            }
            steps.push_back(trimmed(text.substr(start, t.pos - start)));
            // Anything but white space after the closing parenthesis means the call is just part
            // of a larger expression, so it cannot be split.
            if (!model::trim_white_space(text.substr(t.pos + 1)).empty()) return std::nullopt;
            return steps;
        }
    }
    return std::nullopt;
}

SplitFormula split_formula_fallback(std::string_view text) {
    auto steps = split_first_nonblank_steps(text);
    // Other step counts return the whole text as the formula, with no fallback.
    if (!steps || steps->size() != 2) return {std::string(text), std::nullopt};
    SplitFormula out{(*steps)[0], (*steps)[1]};
    // A text literal is replaced by its value, without quotes; other fallbacks stay as formula
    // source.
    if (auto e = parse_formula((*steps)[1]);
        e && e->kind == FormulaExpr::Kind::Literal && e->literal.is_text())
        out.fallback = e->literal.as_text();
    return out;
}

std::string join_first_nonblank_steps(std::span<const std::string> steps) {
    std::string out = "FIRST_NONBLANK(";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) out += ", ";
        out += steps[i];
    }
    return out + ")";
}

// Stops at the first name that fails to resolve and returns no partial text. References that
// already hold an id keep it, because ids are tried before labels.
std::expected<std::string, model::StorageError> rewrite_field_names_to_ids(
    std::string_view text, std::span<const model::Field> fields) {
    auto spans = formula_field_ref_spans(text);
    if (!spans) return std::unexpected(spans.error());
    std::string out;
    std::size_t cursor = 0;
    for (const FieldRefSpan& s : *spans) {
        out.append(text.substr(cursor, s.start - cursor));
        auto f = resolve_field_name(fields, s.field_ref);
        if (!f) return std::unexpected(StorageError::invalid_formula_expression(f.error()));
        out += "{" + (*f)->id + "}";
        cursor = s.end;
    }
    out.append(text.substr(cursor));
    return out;
}

// Text that does not lex or parse, or has no if-empty token, comes back unchanged, so errors are
// left for a later parse to report.
std::string rewrite_if_empty_chains(std::string_view text) {
    auto tokens = lex_formula(text);
    if (!tokens || std::none_of(tokens->begin(), tokens->end(), [](const FormulaToken& t) {
            return t.kind == FormulaToken::Kind::IfEmpty;
        }))
        return std::string(text);
    auto parsed = parse_formula_chains(text);
    if (!parsed) return std::string(text);
    using Range = std::pair<std::size_t, std::size_t>;
    auto range = [](const IfEmptyChain& c) {
        return Range{c.operands.front().first, c.operands.back().second};
    };
    auto inside = [](Range a, Range b) { return a.first >= b.first && a.second <= b.second; };
    std::vector<const IfEmptyChain*> kept;
    for (const IfEmptyChain& c : parsed->chains) {
        const Range r = range(c);
        // Keeps just the outermost chains: a new chain drops those it encloses and is skipped if
        // one already kept encloses it. Nested chains are handled by the recursive call on each
        // operand, and overlapping ranges would break the cursor copy below.
        std::erase_if(kept, [&](const IfEmptyChain* k) { return inside(range(*k), r); });
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const IfEmptyChain* k) { return inside(r, range(*k)); }))
            kept.push_back(&c);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const IfEmptyChain* a, const IfEmptyChain* b) {
        return a->operands.front().first < b->operands.front().first;
    });
    std::string out;
    std::size_t cursor = 0;
    for (const IfEmptyChain* c : kept) {
        std::vector<std::string> ops;
        for (const auto& [from, to] : c->operands)
            ops.push_back(
                rewrite_if_empty_chains(model::trim_white_space(text.substr(from, to - from))));
        out.append(text.substr(cursor, c->operands.front().first - cursor));
        // Folds the leading operands into one nested call until the rest fit, which keeps the
        // left-to-right order of evaluation. With a limit of 3, operands a to e become
        // FIRST_NONBLANK(FIRST_NONBLANK(a, b, c), d, e). The limit must exceed 1 for the list to
        // shrink.
        while (ops.size() > kMaxFirstNonblankSteps) {
            std::vector<std::string> head(ops.begin(), ops.begin() + kMaxFirstNonblankSteps);
            ops.erase(ops.begin(), ops.begin() + kMaxFirstNonblankSteps);
            ops.insert(ops.begin(), join_first_nonblank_steps(head));
        }
        out += join_first_nonblank_steps(ops);
        const auto& [from, to] = c->operands.back();
        // Resumes right after the last operand's visible text, so its trailing white space is
        // copied along with what follows.
        cursor = from + model::trim_white_space_end(text.substr(from, to - from)).size();
    }
    out.append(text.substr(cursor));
    return out;
}

std::expected<NormalizedFormula, model::StorageError> normalize_formula_source(
    std::string_view text, std::span<const std::string> referenced_field_ids,
    std::span<const model::Field> fields) {
    auto ids = rewrite_field_names_to_ids(text, fields);
    if (!ids) return std::unexpected(ids.error());
    NormalizedFormula out;
    out.text = rewrite_if_empty_chains(*ids);
    // Unchanged text keeps the caller's id list without parsing. Changed text is parsed again, and
    // if that fails the list stays empty while the text is still returned.
    if (out.text == text) {
        out.referenced_field_ids.assign(referenced_field_ids.begin(), referenced_field_ids.end());
    } else if (auto tree = parse_formula(out.text)) {
        const auto refs = formula_field_refs(*tree);
        out.referenced_field_ids.assign(refs.begin(), refs.end());
    }
    return out;
}

FormulaIssue unknown_field_issue(std::string_view formula_text, std::string_view field_id,
                                 std::span<const std::string> field_names) {
    const std::string reference = model::unicode_lower(model::trim_white_space(field_id));
    const std::size_t n = model::count_code_points(reference);
    // The allowed distance grows with length: 2 up to 11 code points, 3 at 12, 5 at 20.
    const std::size_t accepted = n < 12 ? 2 : n / 4;
    const std::string* best = nullptr;
    std::size_t best_distance = 0;
    for (const std::string& name : field_names) {
        const std::size_t d = name_edit_distance(model::unicode_lower(name), reference);
        // The strict comparison lets the earlier name win a tie.
        if (d <= accepted && (best == nullptr || d < best_distance)) {
            best = &name;
            best_distance = d;
        }
    }
    std::string suggestion;
    if (best != nullptr) {
        suggestion = "Did you mean {";
        suggestion += *best;
        suggestion += "}? ";
    }
    // Caps the list in the message: 45 names give 40 followed by ", and 5 more".
    const std::size_t listed = std::min<std::size_t>(field_names.size(), 40);
    std::string list = braces_joined(field_names.first(listed), ", ");
    if (field_names.size() > 40)
        list += ", and " + std::to_string(field_names.size() - 40) + " more";
    FormulaIssue issue{"unknown_field", "this table has no field '" + std::string(field_id) + "'",
                       suggestion + "Fields: " + list + ".", std::nullopt};
    // Searches for the id exactly as passed, so a reference spelled differently in the text leaves
    // the issue without a position.
    const std::size_t at = formula_text.find("{" + std::string(field_id) + "}");
    if (at != std::string_view::npos) issue.position = at;
    return issue;
}

}  // namespace zevadev::formula
