#pragma once

// Piecewise changes to a dashboard definition in memory. Each operation works on a copy and
// replaces the caller's definition only when the whole change succeeded; none writes to the
// store. Refusals are InvalidValue errors with the labels given at each operation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/interface.hpp"

namespace zevadev::query {

inline constexpr std::size_t kMaxPageBlocks = 24;
inline constexpr std::size_t kMaxInterfacePages = 8;

struct BlockChange {
    struct Add {
        InterfaceBlock block;  // its position is the index it is inserted at
    };
    struct Replace {
        std::string replaced_id;
        InterfaceBlock block;
    };
    struct Move {
        std::string block_id;
        std::int64_t position = 0;
    };
    struct Remove {
        std::string block_id;
    };
    std::variant<Add, Replace, Move, Remove> v;
};

struct PageChange {
    struct Add {
        InterfacePage page;
    };
    struct Replace {
        std::string replaced_id;
        InterfacePage page;
    };
    struct Move {
        std::string page_id;
        std::int64_t position = 0;
    };
    struct Remove {
        std::string page_id;
    };
    std::variant<Add, Replace, Move, Remove> v;
};

// Not blank after trimming, at most 64 characters, no C0 or C1 control character.
std::expected<void, model::StorageError> check_dashboard_name(std::string_view name);

// A new definition; without a name "Untitled interface", without pages one empty "Overview".
// "workspace", "table", "interface name", "interface pages".
std::expected<Interface, model::StorageError> new_interface(
    std::string_view workspace_id, const std::optional<std::string>& table_id,
    const std::optional<std::string>& name, std::optional<std::vector<InterfacePage>> pages);

// Changes one page's blocks, renumbers their positions and reflows the page.
std::expected<void, model::StorageError> apply_block_change(Interface& iface,
                                                            std::string_view page_id,
                                                            const BlockChange& change);
std::expected<void, model::StorageError> apply_page_change(Interface& iface,
                                                           const PageChange& change);
// Appends the block to the target page, without its section.
std::expected<void, model::StorageError> move_block_to_page(Interface& iface,
                                                            std::string_view source_page_id,
                                                            std::string_view block_id,
                                                            std::string_view target_page_id);
// The copy's id; it lands right after its source, named with " copy".
std::expected<std::string, model::StorageError> duplicate_page(Interface& iface,
                                                               std::string_view page_id);
// New page and block ids, with sections and bindings inside the page following them.
std::expected<void, model::StorageError> assign_fresh_page_ids(InterfacePage& page);
// The first 59 characters, trailing white space removed, then " copy".
std::string copy_name(std::string_view name);
// "interface pages" when it is the last page.
std::expected<void, model::StorageError> delete_page(Interface& iface, std::string_view page_id);
std::expected<void, model::StorageError> rename_page(Interface& iface, std::string_view page_id,
                                                     std::string_view name);

}  // namespace zevadev::query
