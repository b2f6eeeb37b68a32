#pragma once

// Every rule a dashboard definition meets before it is stored, and the per-block checks a load
// reuses to report blocks that no longer fit their tables. Refusals are InvalidValue errors
// with a label; failures of the table reader and the query checks pass through.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/query/sort.hpp"

namespace zevadev::query {

// The workspace's tables and views as validation reads them; the store implements it.
class InterfaceTables {
public:
    virtual ~InterfaceTables() = default;
    // The fields of a table of the workspace; InvalidValue "table" when it is not there.
    virtual std::expected<std::vector<model::Field>, model::StorageError> table_fields(
        std::string_view table_id) = 0;
    // The filter and sort of a saved view of the table; any error when it cannot be loaded.
    struct ViewQuery {
        FilterSpec filter;
        SortSpec sort;
    };
    virtual std::expected<ViewQuery, model::StorageError> view_query(
        std::string_view table_id, std::string_view view_id) = 0;
};

// One validation run's table reads: each table is read at most once.
class TableFieldCache {
public:
    explicit TableFieldCache(InterfaceTables& tables) : tables_(tables) {}
    std::expected<FieldList, model::StorageError> table_fields_for(std::string_view table_id);
    InterfaceTables& tables() { return tables_; }

private:
    InterfaceTables& tables_;
    std::map<std::string, std::vector<model::Field>, std::less<>> fields_;
};

// `previous` is the stored copy of the same interface, or null for a new one. Blocks unchanged
// from the previous copy (same page, id and written object) keep whatever problem their load
// reports and skip the checks against the workspace; new and changed blocks get all of them.
std::expected<void, model::StorageError> validate_interface(const Interface& iface,
                                                            const Interface* previous,
                                                            TableFieldCache& cache);
// "interface identity" when the id or workspace changes, then validate_interface.
std::expected<void, model::StorageError> validate_interface_update(const Interface& iface,
                                                                   const Interface& stored,
                                                                   TableFieldCache& cache);

std::expected<void, model::StorageError> validate_block_content(const InterfaceBlock& block,
                                                                TableFieldCache& cache);
std::expected<void, model::StorageError> validate_filter_bindings(
    const InterfaceBlock& block, const std::vector<InterfaceBlock>& page_blocks);
std::expected<void, model::StorageError> validate_section_reference(
    const InterfaceBlock& block, const std::vector<InterfaceBlock>& page_blocks,
    TableFieldCache& cache);
std::expected<void, model::StorageError> validate_chart_display(
    const BlockDisplay& display, const InterfaceBlockContent::Chart& chart);
std::expected<void, model::StorageError> validate_table_source(const TableBlockSource& source,
                                                               FieldList fields);

}  // namespace zevadev::query
