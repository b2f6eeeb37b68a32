#pragma once

// The stored configuration a method form stands for: its provider method, input bindings, output
// path, first-run row count, key choice and run condition. The column save and the live
// run-condition check both build it here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/table/enrichment/method_form/method_form.hpp"
#include "zevadev/model/enrichment_config.hpp"

namespace zevadev::app {

inline constexpr std::uint32_t kMaxTrialRows = 100'000;

// The first run's row count typed by the user: an unsigned decimal with an optional "+", held
// to 1..100000; anything else (empty, a sign "-", other characters, above 2^32-1) counts as 1.
std::uint32_t trial_row_count(std::string_view text);

struct MethodConfigParts {
    std::string provider_id, method_id;
    std::string output_path;
    std::string trial_rows_text;
    CredentialChoice credential;
    model::InputMap input_map;
    // The edited column's configuration: its further keys are kept as they were.
    const model::EnrichmentConfig* stored = nullptr;
};

// A run condition of the typed expression alone.
model::RecordPredicate typed_run_condition(std::string expression);

model::EnrichmentConfig build_enrichment_config(const MethodConfigParts& parts,
                                                std::optional<model::RecordPredicate> condition);

}  // namespace zevadev::app
