/*
 * Works out the provider, logo and method labels of an enrichment column, and offers two small
 * tests on cell content that defer to the model's own rules.
 */
#include "zevadev/storage/integration/column_labels.hpp"

#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/type_inference.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/cell_enrichment_state.hpp"

namespace zevadev::storage {

namespace {

// Compared with the config's provider id. The failure texts test the same literal separately, so
// both must change together.
constexpr std::string_view kCustomHttpProvider = "custom_http";
constexpr std::string_view kCustomHttpName = "HTTP request";
constexpr std::string_view kOwnLogoKey = "zevadev";

}  // namespace

EnrichmentColumnLabels enrichment_column_labels(const model::EnrichmentConfig& config) {
    if (config.provider_id == kCustomHttpProvider) {
        std::string method(kCustomHttpName);
        // A missing or blank label keeps "HTTP request" as the method name.
        if (config.custom_http && !model::is_blank(config.custom_http->label)) method = config.custom_http->label;
        return {std::string(kCustomHttpProvider), std::string(kCustomHttpName), std::string(kOwnLogoKey),
                std::move(method)};
    }
    auto [name, logo] = provider_name_and_logo(config.provider_id);
    std::string method = config.method_id;
    // The method id stays as the label when the catalog has no entry or an empty label.
    if (auto entry = catalog_find_method(config.provider_id, config.method_id); entry && !entry->label.empty())
        method = std::move(entry->label);
    return {config.provider_id, std::move(name), std::move(logo), std::move(method)};
}

bool is_json_container_text(std::string_view text) {
    return model::is_json_container_text(model::trim_white_space_start(text));
}

// Passes the value on unchanged if it reads as an override; anything else becomes empty.
std::optional<model::CellValue> keep_override_cell(const std::optional<model::CellValue>& value) {
    if (!value || !model::read_cell_override(*value)) return std::nullopt;
    return value;
}

}  // namespace zevadev::storage
