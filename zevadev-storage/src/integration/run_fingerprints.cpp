#include "zevadev/storage/integration/run_fingerprints.hpp"

namespace zevadev::storage {

namespace json = platform::json;

model::Fingerprint config_fingerprint(const model::EnrichmentConfig& config,
                                      const std::optional<std::string>& binding) {
    json::Value value = json::Value::object();
    value.append("config", config.to_json_value());
    value.append("credential_id", binding ? json::Value::string(*binding) : json::Value::null());
    return model::fingerprint_json(value, model::kEnrichmentConfigTag);
}

}  // namespace zevadev::storage
