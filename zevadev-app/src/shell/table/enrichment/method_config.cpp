/*
 * Turns the raw parts of a method form into an enrichment configuration. build_enrichment_config
 * copies the parts over, has trial_row_count bring the typed row count into range, and takes a
 * finished run condition, which typed_run_condition can make from a bare expression.
 */
#include "shell/table/enrichment/method_config.hpp"

#include <charconv>
#include <utility>

namespace zevadev::app {

std::uint32_t trial_row_count(std::string_view text) {
    // from_chars accepts no leading plus, so one is removed by hand: "+25" gives 25, while "++25"
    // fails to parse and gives 1.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint32_t n = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, n);
    // The number must use up the whole text: "12a" stops at the "a" and counts as 1, not 12.
    if (text.empty() || ec != std::errc() || at != end) return 1;
    if (n == 0) return 1;
    return n > kMaxTrialRows ? kMaxTrialRows : n;
}

model::RecordPredicate typed_run_condition(std::string expression) {
    model::RecordPredicate out;
    out.expression = std::move(expression);
    return out;
}

model::EnrichmentConfig build_enrichment_config(const MethodConfigParts& parts,
                                                std::optional<model::RecordPredicate> condition) {
    model::EnrichmentConfig config;
    config.provider_id = parts.provider_id;
    config.method_id = parts.method_id;
    config.output_path = parts.output_path;
    config.scope.first_n = {trial_row_count(parts.trial_rows_text), kMaxTrialRows};
    switch (parts.credential.kind) {
        case CredentialChoice::Kind::SavedKey:
            config.credential_id = parts.credential.key_id;
            config.credential_source = model::CredentialSource::Byok;
            break;
        case CredentialChoice::Kind::Managed:
            config.credential_source = model::CredentialSource::Managed;
            break;
        // Leaves the credential id and source as a new configuration has them.
        case CredentialChoice::Kind::DefaultKey: break;
    }
    config.run_condition = std::move(condition);
    config.input_map = parts.input_map;
    if (parts.stored) config.further_keys = parts.stored->further_keys;
    return config;
}

}  // namespace zevadev::app
