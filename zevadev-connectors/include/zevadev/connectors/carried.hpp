#pragma once

// The definitions the program carries, one text per provider compiled into the library, and the
// one-time cells through which they are read.
//
// A cell starts empty; the first request runs the validation pass on the requesting thread while
// any other thread asking for the same cell waits; the cell then holds the definition or nothing
// for the rest of the process and is read without a lock. A text that fails is not parsed again:
// its fault is logged once and the provider simply has no definition.

#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "zevadev/connectors/definition.hpp"

namespace zevadev::connectors {

struct DefinitionCell {
    std::once_flag once;
    std::optional<ConnectorDefinition> definition;
};

using DefinitionParser = std::expected<ConnectorDefinition, DefinitionFault> (*)(std::string_view);

// Fills the cell from the text unless it is already filled; `parse` is the validation pass
// (tests count its calls). A refused text is logged once, naming `provider`, to the diagnostic
// log: the provider is then unavailable for the life of the process.
void load_definition_once(DefinitionCell& cell, std::string_view text,
                          DefinitionParser parse = parse_connector_definition,
                          std::string_view provider = {});

// The ids of the carried providers, in byte order.
std::span<const std::string_view> carried_provider_ids();
// The carried text of a provider, or nothing.
std::optional<std::string_view> carried_definition_text(std::string_view provider);
// The provider's definition, parsed on first use; null when it has none or failed.
const ConnectorDefinition* connector_definition(std::string_view provider);
// The method lock text, carried as it was made and never read here.
std::string_view method_locks_text();
// The built-in provider's methods in a definition's method vocabulary (no request side).
std::string_view builtin_methods_text();

}  // namespace zevadev::connectors
