/*
 * Checks a formula definition before it is accepted and finds reference cycles between formula
 * fields. Validation covers the language version, the display format, the syntax and the declared
 * references, and stops at the first problem. Cycle detection is a separate step that works on a
 * graph of field ids, so a definition that validates can still close a loop.
 */
#include "zevadev/formula/definition.hpp"

#include <algorithm>

#include "zevadev/formula/parser.hpp"
#include "zevadev/model/time_zone.hpp"

namespace zevadev::formula {
namespace {

using model::StorageError;

// Depth-first search in which path holds the current chain and visited holds each node ever
// entered. For A to B, B to C and C to B, the result is B, C: the lead-in A is left out and B
// isn't repeated at the end.
bool cycle_search(const std::string& node, const FormulaRefGraph& graph,
                  std::set<std::string>& visited, std::vector<std::string>& path,
                  std::vector<std::string>& cycle) {
    // Must come before the visited test, because nodes on the path are visited too and the cycle
    // would be missed.
    if (const auto at = std::find(path.begin(), path.end(), node); at != path.end()) {
        cycle.assign(at, path.end());
        return true;
    }
    if (visited.contains(node)) return false;
    visited.insert(node);
    path.push_back(node);
    if (const auto it = graph.find(node); it != graph.end())
        for (const std::string& next : it->second)
            if (cycle_search(next, graph, visited, path, cycle)) return true;
    path.pop_back();
    return false;
}

// Allows 1 to 8 bytes, not characters, without digits or control characters. A pound sign, C2 A3,
// passes because A3 lies above the C1 range.
bool currency_ok(const std::string& c) {
    if (c.empty() || c.size() > 8) return false;
    std::size_t pos = 0;
    while (pos < c.size()) {
        const unsigned char b = static_cast<unsigned char>(c[pos]);
        if ((b >= '0' && b <= '9') || b < 0x20 || b == 0x7f) return false;
        // C1 controls are U+0080..U+009F, written C2 80..C2 9F.
        if (b == 0xC2 && pos + 1 < c.size() && static_cast<unsigned char>(c[pos + 1]) <= 0x9F)
            return false;
        ++pos;
    }
    return true;
}

}  // namespace

std::expected<void, model::StorageError> validate_formula_definition(
    const model::FormulaDefinition& d) {
    if (d.language_version != 1)
        return std::unexpected(StorageError::invalid_value("formula language_version"));
    if (d.format) {
        if (const model::DateOptions* o = d.format->if_date()) {
            if (o->time_zone && !model::is_known_time_zone(*o->time_zone))
                return std::unexpected(StorageError::invalid_value("time zone"));
        } else if (const model::NumberFormat* n = d.format->if_number()) {
            if ((n->currency && !currency_ok(*n->currency)) || (n->decimals && *n->decimals > 8))
                return std::unexpected(StorageError::invalid_value("number format"));
        }
    }
    auto tree = parse_formula(d.expression);
    if (!tree)
        return std::unexpected(
            StorageError::invalid_formula_expression(formula_error_message(tree.error())));
    // Comparing sets ignores order and repeats but demands equality both ways: an undeclared
    // reference fails, and so does a declared one that the expression doesn't use.
    const std::set<std::string> used = formula_field_refs(*tree);
    const std::set<std::string> declared(d.referenced_field_ids.begin(),
                                         d.referenced_field_ids.end());
    if (used != declared) return std::unexpected(StorageError::invalid_value("formula references"));
    return {};
}

// Text that doesn't parse gives an empty set, just like a formula without references.
std::set<std::string> formula_text_field_refs(std::string_view text) {
    auto tree = parse_formula(text);
    if (!tree) return {};
    return formula_field_refs(*tree);
}

// Tests a proposed change without touching the caller's graph: in the copy, the field's old
// references are replaced by the new ones. The first element returned is the field asked about,
// which need not be part of the cycle in the second.
std::optional<std::pair<std::string, std::vector<std::string>>> find_formula_cycle(
    std::string_view field_id, const std::set<std::string>& references,
    const FormulaRefGraph& graph) {
    FormulaRefGraph copy = graph;
    copy.insert_or_assign(std::string(field_id), references);
    std::set<std::string> visited;
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    if (!cycle_search(std::string(field_id), copy, visited, path, cycle)) return std::nullopt;
    return std::make_pair(std::string(field_id), std::move(cycle));
}

}  // namespace zevadev::formula
