/*
 * Resolves provider and method ids against a catalog and turns the entries into labels, titles and
 * yes-or-no answers. Lookups go through the catalog's find functions, and a null result becomes a
 * fallback here: an empty optional, false, or the raw id or key. No state is kept between calls.
 */
#include "zevadev/connector_kit/integration/catalog_access.hpp"

namespace zevadev::connector_kit {

// An unknown method id of the custom HTTP provider resolves to its "request" entry, while for
// other providers it stays null. The result can still be null if "request" is not listed, so
// callers must check it.
const CatalogMethod* catalog_method_entry(const ProviderCatalog& catalog,
                                          std::string_view provider_id,
                                          std::string_view method_id) {
    const CatalogMethod* method = catalog.find_method(provider_id, method_id);
    if (method == nullptr && provider_id == kCustomHttpProviderId) {
        method = catalog.find_method(provider_id, "request");
    }
    return method;
}

std::optional<MethodKind> own_provider_method_kind(const ProviderCatalog& catalog,
                                                   std::string_view method_id) {
    const CatalogMethod* method = catalog.find_method(kOwnProviderId, method_id);
    if (method == nullptr) return std::nullopt;
    return method->kind;
}

std::optional<std::string> catalog_method_label(const ProviderCatalog& catalog,
                                                std::string_view provider_id,
                                                std::string_view method_id) {
    const CatalogMethod* method = catalog.find_method(provider_id, method_id);
    if (method == nullptr) return std::nullopt;
    return method->label;
}

// An unknown provider counts as not using a key. The custom HTTP provider and built_in credentials
// are excluded even when auth_mode is 0.
bool catalog_provider_uses_key(const ProviderCatalog& catalog, std::string_view provider_id) {
    const CatalogProvider* provider = catalog.find_provider(provider_id);
    return provider != nullptr && provider->auth_mode == 0 &&
           provider->id != kCustomHttpProviderId &&
           provider->credential_shape != CredentialShape::built_in;
}

// Both halves fall back separately, so an unknown provider "p" with an unknown method "m" gives "p
// · m".
std::string provider_method_title(const ProviderCatalog& catalog, std::string_view provider_id,
                                  std::string_view method_id) {
    const CatalogProvider* provider = catalog.find_provider(provider_id);
    std::string title = provider != nullptr ? provider->name : std::string(provider_id);
    title += " \u00b7 ";
    title += catalog_method_label(catalog, provider_id, method_id).value_or(std::string(method_id));
    return title;
}

// Only keys listed in the method's output_fields get label wording; an unknown method or an
// unlisted key comes back unchanged.
std::string output_key_label(const ProviderCatalog& catalog, std::string_view provider_id,
                             std::string_view method_id, std::string_view key) {
    const CatalogMethod* method = catalog.find_method(provider_id, method_id);
    if (method == nullptr) return std::string(key);
    for (const std::string& output : method->output_fields) {
        if (output == key) {
            CatalogInput unlabelled;  // the same words an input without a label shows
            unlabelled.key = output;
            return catalog_input_label(unlabelled);
        }
    }
    return std::string(key);
}

}  // namespace zevadev::connector_kit
