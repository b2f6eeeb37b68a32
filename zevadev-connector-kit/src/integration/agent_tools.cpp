/*
 * Works out the annotation hints of an agent tool from its name and class. The "zevadev." prefix
 * is dropped first, so both spellings get the same answer. Fixed answers come next, then the
 * general rule.
 */
#include "zevadev/connector_kit/integration/agent_tools.hpp"

namespace zevadev::connector_kit {

namespace {

constexpr std::string_view kToolPrefix = "zevadev.";

constexpr ToolAnnotationHints kReadHints{true, false, true, false};

bool is_open_world(ToolClass c) {
    return c == ToolClass::list_import || c == ToolClass::enrichment_paid ||
           c == ToolClass::provider_write || c == ToolClass::external_mcp_write;
}

}  // namespace

ToolAnnotationHints tool_annotation_hints(std::string_view tool_name, ToolClass tool_class) {
    const std::string_view name =
        tool_name.starts_with(kToolPrefix) ? tool_name.substr(kToolPrefix.size()) : tool_name;
    // These three names skip the fixed answers below, so even a read_table class would not give
    // them kReadHints.
    const bool listed_as_closed = name == "message_bot" || name == "save_progress" ||
                                  name == "integration.list_import_stop";
    if (!listed_as_closed) {
        if (name == "integration.list_providers") return kReadHints;
        if (tool_class == ToolClass::read_table) return kReadHints;
        if (name == "integration.list_import_preview") return {};
    }
    ToolAnnotationHints hints;
    hints.open_world = is_open_world(tool_class);
    // Open-world tools are destructive whatever their name.
    hints.destructive =
        name.starts_with("delete_") || name.starts_with("dedupe_") || hints.open_world;
    return hints;
}

}  // namespace zevadev::connector_kit
