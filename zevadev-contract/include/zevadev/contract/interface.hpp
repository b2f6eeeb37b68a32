#pragma once

// The contract form of a dashboard's blocks as agents receive it: each block written as the
// stored definition writes it, and the camelCase key form of written page and block objects.

#include <expected>
#include <vector>

#include "zevadev/platform/json.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/query/interface_json.hpp"

namespace zevadev::contract {

// The contents' writers are the stored definition's, one set for both forms.
using query::write_aggregate_expression;
using query::write_aggregate_spec;
using query::write_display_member;
using query::write_filter_group;
using query::write_filter_member;
using query::write_filter_spec;
using query::write_page_size_member;
using query::write_required_filter_member;
using query::write_sort_member;

// The block object of the stored definition (one writer for both forms).
std::expected<platform::json::Value, platform::json::Error> block_contract_value(
    const query::InterfaceBlock& block);

// Appends "blocks" to the page object; on the first failing block adds nothing and returns its
// error.
std::expected<void, platform::json::Error> write_blocks_member(
    platform::json::Value& page, const std::vector<query::InterfaceBlock>& blocks);

// Every object key at every depth from snake_case to camelCase, per character: "_" is dropped
// and upper-cases the next character by the full Unicode mapping ("ß" gives "SS"). When two keys
// of an object come out equal, the later value replaces the earlier in its place. String values
// are never changed.
void camel_case_keys(platform::json::Value& value);

// Null, or a value that reads as a block layout.
bool stored_layout_is_readable(const platform::json::Value& value);

}  // namespace zevadev::contract
