#pragma once

// What the paid-call checks and the tool list read of the workspace's agent policy: the class
// of a gateway tool, the decision a role's bundle holds for a class, and the four standard
// hints each listed tool carries.

#include <cstdint>
#include <map>
#include <string_view>

namespace zevadev::connector_kit {

enum class ToolClass : std::uint8_t {
    read_table,
    mutate_rows,
    table_admin,
    schema,
    view_layout,
    list_import,
    enrichment_paid,
    provider_write,
    fs,
    terminal,
    vc_mutate,
    external_mcp_read,
    external_mcp_write,
    web,
    unclassified,
};

enum class ToolDecision : std::uint8_t { deny, ask, allow_with_session, allow };

// The parts of one role's permissions that the paid-call checks read.
struct RolePermissionBundle {
    std::uint32_t max_rows_without_approval = 100;
    std::map<ToolClass, ToolDecision> tool_classes;
};

// Written as "readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint".
struct ToolAnnotationHints {
    bool read_only = false;
    bool destructive = false;
    bool idempotent = false;
    bool open_world = false;
    friend bool operator==(const ToolAnnotationHints&, const ToolAnnotationHints&) = default;
};

// The hints of a listed tool (its name as listed, "zevadev." prefix included) of the given
// class. A few tools are listed against their class: the stop and chat tools as closed, the
// provider list as a read.
ToolAnnotationHints tool_annotation_hints(std::string_view tool_name, ToolClass tool_class);

}  // namespace zevadev::connector_kit
