#pragma once

// The lookups runs, tools and views make in the provider catalog, over the current provider list
// (built-in, or merged with the served one). Ids compare byte for byte; a provider or method the
// catalog lacks gives none or false, and the caller decides what that means.

#include <optional>
#include <string>
#include <string_view>

#include "zevadev/connector_kit/integration/catalog.hpp"

namespace zevadev::connector_kit {

inline constexpr std::string_view kCustomHttpProviderId = "custom_http";
inline constexpr std::string_view kOwnProviderId = "zevadev";

// The method; for the custom HTTP provider any id it lacks resolves to its "request" method.
const CatalogMethod* catalog_method_entry(const ProviderCatalog& catalog,
                                          std::string_view provider_id,
                                          std::string_view method_id);
// The kind of a method of the product's own provider.
std::optional<MethodKind> own_provider_method_kind(const ProviderCatalog& catalog,
                                                   std::string_view method_id);
// The method's label, without the custom HTTP fallback.
std::optional<std::string> catalog_method_label(const ProviderCatalog& catalog,
                                                std::string_view provider_id,
                                                std::string_view method_id);
// Whether a user key may be stored for the provider: listed, connected by key (not a sign-in),
// not custom HTTP and not supplied by the product.
bool catalog_provider_uses_key(const ProviderCatalog& catalog, std::string_view provider_id);
// "<provider name> · <method label>", each falling back to its id.
std::string provider_method_title(const ProviderCatalog& catalog, std::string_view provider_id,
                                  std::string_view method_id);

// The display label of a declared output of the method; the key itself when the catalog lacks
// the provider, the method or the output. Outputs carry no labels of their own, so a declared
// output is shown as its key's words.
std::string output_key_label(const ProviderCatalog& catalog, std::string_view provider_id,
                             std::string_view method_id, std::string_view key);

}  // namespace zevadev::connector_kit
