/*
 * Turns a waterfall pack into a catalog view and makes it the installed one for as long as the
 * object lives. The constructor derives two maps from the pack, keyed by provider and method, and
 * the shape and capability queries answer from those. The listing queries search the pack itself,
 * so a method added to the pack later is listed but has no shape or capability until the maps are
 * changed too.
 */
#pragma once

// A fake provider catalog for tests of code that builds waterfalls through the store.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"

namespace zevadev::testing {

// The provider catalog as the store sees it, over a waterfall pack: the pack's methods, each
// declaring its pack capability and requiring the inputs the pack marks required. Installed for
// the object's life (the view installed before comes back after); tests change the members to
// shape the catalog.
class PackCatalog : public storage::CatalogView {
public:
    // previous_ is read in the initialiser list, before the body installs this object; read any
    // later, it would point at the object itself.
    explicit PackCatalog(storage::ProviderPack p)
        : pack(std::move(p)), previous_(storage::installed_catalog_view()) {
        for (const auto& method : pack.methods) {
            const std::string id = method.provider_id + "/" + method.method_id;
            // If a pack repeats a provider and method pair, the last entry wins, here and in
            // shapes.
            capabilities[id] = method.capability;
            storage::CatalogMethodShape shape;
            for (const auto& input : method.inputs) {
                storage::CatalogInputShape shown;
                shown.key = input.key;
                // Every input is listed in inputs, and its key also goes into exactly one of the
                // required and optional lists.
                shape.inputs.push_back(std::move(shown));
                (input.required ? shape.required_inputs : shape.optional_inputs)
                    .push_back(input.key);
            }
            shapes[id] = std::move(shape);
        }
        // Installed last, once both maps are filled.
        storage::install_catalog_view(this);
    }
    // Nested catalogs must be destroyed in reverse order of construction. If the outer one went
    // first, the inner one would reinstall a pointer to a dead object.
    ~PackCatalog() override { storage::install_catalog_view(previous_); }
    // The installed view is this object's address, so a copy would not be the installed one, and
    // its destructor would uninstall the original.
    PackCatalog(const PackCatalog&) = delete;
    PackCatalog& operator=(const PackCatalog&) = delete;

    bool built_in_installed() const override { return pack_installed; }
    bool provider_listed(std::string_view provider) const override {
        // The empty method is ignored because any_method is true.
        return find(provider, {}, true);
    }
    bool method_backs_column(std::string_view provider, std::string_view method) const override {
        return find(provider, method, false);
    }
    storage::CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return storage::CatalogGate::not_built_in;
    }
    std::optional<storage::CatalogMethodShape> method_shape(std::string_view provider,
                                                   std::string_view method) const override {
        // The key is joined exactly as in the constructor; tests that edit the maps must use the
        // same form.
        auto it = shapes.find(std::string(provider) + "/" + std::string(method));
        if (it == shapes.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view,
                                               std::string_view) const override {
        return std::nullopt;
    }
    std::optional<storage::ResultCapability> method_capability(std::string_view provider,
                                                      std::string_view method) const override {
        auto it = capabilities.find(std::string(provider) + "/" + std::string(method));
        if (it == capabilities.end()) return std::nullopt;
        return it->second;
    }
    const storage::ProviderPack* waterfall_tables() const override {
        // Points into this object, so it is valid only during its life. Clearing pack_installed
        // turns this null and built_in_installed false, while the lookups by provider and method
        // go on answering.
        return pack_installed ? &pack : nullptr;
    }

    storage::ProviderPack pack;
    bool pack_installed = true;
    std::map<std::string, storage::ResultCapability> capabilities;  // "provider/method"
    std::map<std::string, storage::CatalogMethodShape> shapes;

private:
    const storage::CatalogView* previous_;
    bool find(std::string_view provider, std::string_view method, bool any_method) const {
        for (const auto& m : pack.methods)
            if (m.provider_id == provider && (any_method || m.method_id == method)) return true;
        return false;
    }
};

}  // namespace zevadev::testing
