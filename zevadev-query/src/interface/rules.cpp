/*
 * Answers small questions about ids, JSON depth and a block's table. The functions keep no state
 * and report by bool or pointer, leaving the choice of error to the caller.
 */
#include "interface/rules.hpp"

#include <algorithm>
#include <vector>

#include "zevadev/model/ids.hpp"

namespace zevadev::query::interface_detail {

bool is_entity_id(std::string_view id) noexcept {
    return id.size() <= 128 && model::is_valid_identifier(id);
}

bool is_workspace_id(std::string_view id) noexcept {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

bool nesting_ok(const platform::json::Value& root, std::size_t max) {
    // An explicit stack: a tree from outside may nest deeper than ours could recurse.
    struct Frame {
        const platform::json::Value* v;
        std::size_t depth;
    };
    std::vector<Frame> stack{{&root, 1}};
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        if (!f.v->is_array() && !f.v->is_object()) continue;
        // Only arrays and objects count as levels, so scalars never fail: max = 1 accepts [1],
        // whose item is skipped, but refuses [[1]], whose inner array has depth 2.
        if (f.depth > max) return false;
        if (f.v->is_array())
            for (const auto& item : f.v->items()) stack.push_back({&item, f.depth + 1});
        else
            for (const auto& m : f.v->members()) stack.push_back({&m.value, f.depth + 1});
    }
    return true;
}

// The pointer leads into the block itself, so it is good only while the block lives and keeps its
// content.
const std::string* block_table(const InterfaceBlock& b) noexcept {
    if (const auto* chart = std::get_if<InterfaceBlockContent::Chart>(&b.content.v))
        return &chart->query.source.table_id;
    if (const auto* table = std::get_if<InterfaceBlockContent::Table>(&b.content.v))
        return &table->source.table_id;
    return nullptr;
}

}  // namespace zevadev::query::interface_detail
