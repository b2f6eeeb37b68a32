#pragma once

// Integrations over definitions that tests write: each text is parsed once and kept for the
// whole test run, so the labels its errors refer to stay valid.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::testing {

inline std::map<std::string, ConnectorDefinition, std::less<>>& fixture_definitions() {
    static std::map<std::string, ConnectorDefinition, std::less<>> all;
    return all;
}

inline const ConnectorDefinition* fixture_definition(std::string_view provider) {
    const auto& all = fixture_definitions();
    const auto at = all.find(provider);
    return at == all.end() ? nullptr : &at->second;
}

// An integration over `text` filed under `provider` (a new provider name per distinct text).
inline DeclaredIntegration fixture_integration(std::string_view provider, std::string_view text,
                                               std::optional<std::string> base = std::nullopt) {
    static std::deque<std::string> names;
    auto& all = fixture_definitions();
    if (all.find(provider) == all.end()) {
        auto parsed = parse_connector_definition(text);
        EXPECT_TRUE(parsed) << provider << ": "
                            << (parsed ? "" : parsed.error().path + " " + parsed.error().message);
        if (parsed) all.emplace(std::string(provider), std::move(*parsed));
    }
    names.emplace_back(provider);
    return DeclaredIntegration(names.back(), std::move(base), fixture_definition);
}

inline platform::json::Value J(std::string_view text) { return *platform::json::parse(text); }

inline std::string error_text(const model::StorageError& e) {
    return e.display();
}

}  // namespace zevadev::connectors::testing
