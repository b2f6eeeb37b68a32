#pragma once

// The runtime's side of a method input's options in the enrichment editor: which declared object
// listing supplies an input, whether the open workspace's provider calls go through the cloud,
// one listing of the provider's objects with the user's key, and the sentence the editor shows
// for a refused run or listing.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/connector_kit/integration/objects_contract.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

// The listing behind the method input: the input names an object (its `object` key) and the
// provider declares an object of that name. None without a provider pack in force, for an
// unknown provider, method or input, or an input that names no object.
std::optional<connector_kit::ObjectDeclaration> find_object_source(std::string_view provider_id,
                                                                   std::string_view method_id,
                                                                   std::string_view input_key);

// True when the workspace's provider calls go through the cloud (any recorded data mode but
// local_only); false without a recorded mode. AuthorizationRevoked when the recorded workspace
// is another one than the store's.
std::expected<bool, model::StorageError> workspace_uses_cloud(const storage::StoreHandle& store);

// One listing of the object's items at the provider with `secret`, through the process's
// catalog. `depends_on` is an object of the form's other inputs. The kit's errors as they are.
std::expected<connector_kit::InputOptions, model::StorageError> load_options_from_provider(
    const connector_kit::Integration& integration, connector_kit::ProviderHttpTransport& transport,
    const platform::SecretBytes& secret, const connector_kit::ObjectDeclaration& object,
    const platform::json::Value& depends_on, const std::optional<std::string>& search);

// The user's sentence for a refused run or options load: by the label of an InvalidValue, by
// the kind of the other variants, else "Could not run this enrichment.".
std::string enrichment_refusal_message(const model::StorageError& error);

}  // namespace zevadev::desktop_runtime
