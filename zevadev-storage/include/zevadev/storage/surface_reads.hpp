#pragma once

// The store reads behind the surfaces' first loads. Each runs inside the command frame's body
// (the caller holds the workspace lock) on the background executor, reads only the open
// workspace's rows and returns plain values for the view to install on the UI thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

class StoreHandle;

// One row of the workspace's interfaces.
struct InterfaceSummary {
    std::string id;
    std::string name;
    std::optional<std::string> table_id;    // none for a workspace-level interface
    std::optional<std::string> table_name;  // the table's name while the table exists
    std::int64_t updated_at_utc_ms = 0;
};

// The workspace's interfaces by name, then id (byte order of both); with a table id only that
// table's (EmptyValue "table" for a blank one).
std::expected<std::vector<InterfaceSummary>, model::StorageError> list_interface_summaries(
    const StoreHandle& store, std::optional<std::string_view> table_id = std::nullopt);

struct InterfacePageSummary {
    std::string id;
    std::string name;
};
// An interface as its dashboard first shows it: its name and its pages in order.
struct InterfaceOutline {
    std::string id;
    std::string name;
    std::vector<InterfacePageSummary> pages;
};

// EmptyValue "interface" for a blank id; InvalidValue "interface" when the workspace has no
// such interface or its stored definition does not read as a definition.
std::expected<InterfaceOutline, model::StorageError> read_interface_outline(
    const StoreHandle& store, std::string_view interface_id);

// A saved provider key as lists show it; the secret never leaves the store.
struct SavedKey {
    std::string id;
    std::string provider_id;
    std::string name;
    bool is_default = false;
};

// The workspace's saved keys by provider, default first, then by name.
std::expected<std::vector<SavedKey>, model::StorageError> list_saved_keys(const StoreHandle& store);

}  // namespace zevadev::storage
