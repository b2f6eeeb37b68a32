#pragma once

// A catalog view that lists every provider and method and knows nothing else; tests override
// what they need.

#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage::testing {

class StubCatalog : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view) const override { return true; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return CatalogGate::not_built_in;
    }
    std::optional<CatalogMethodShape> method_shape(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view, std::string_view) const override {
        return std::nullopt;
    }
};

}  // namespace zevadev::storage::testing
