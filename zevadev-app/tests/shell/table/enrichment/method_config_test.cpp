// The configuration a method form stands for: the first run's rows, the key choice and what an
// edited column keeps.
#include <gtest/gtest.h>

#include <string>

#include "shell/table/enrichment/method_config.hpp"

namespace zevadev::app {
namespace {

// Checks how the texts and choices of a method form become an EnrichmentConfig, without a window
// or a store. trial_row_count turns the rows text into a count from 1 to 100000, and
// build_enrichment_config joins the form's parts, an optional run condition and whatever an
// already stored column must keep.
TEST(MethodConfig, TrialRowTexts) {
    struct Case {
        std::string text;
        std::uint32_t n;
    };
    // Too large has two outcomes. "4294967295" still fits 32 bits and is cut to 100000, but
    // "4294967296" does not fit, counts as unreadable and gives 1. Unlike read_number, a leading
    // space is refused: " 12" gives 1.
    for (const Case& c : {Case{"10", 10}, Case{"+250", 250}, Case{"250000", 100000},
                          Case{"100000", 100000}, Case{"0", 1}, Case{"-5", 1}, Case{"abc", 1},
                          Case{"", 1}, Case{"+", 1}, Case{"12a", 1}, Case{" 12", 1},
                          Case{"4294967295", 100000}, Case{"4294967296", 1},
                          Case{"99999999999", 1}, Case{"++3", 1}}) {
        EXPECT_EQ(trial_row_count(c.text), c.n) << '"' << c.text << '"';
    }
}

TEST(MethodConfig, ANewColumnHasTheFirstTenRowsAndNoKeyFields) {
    // The credential choice and the stored config are left at their defaults, which is why the key
    // fields and further_keys must come out empty.
    MethodConfigParts parts;
    parts.provider_id = "acme";
    parts.method_id = "find";
    parts.output_path = "/";
    parts.trial_rows_text = "10";
    parts.input_map.emplace("domain", model::InputBinding::field_id("fld_domain"));
    const auto config = build_enrichment_config(parts, std::nullopt);
    EXPECT_EQ(config.provider_id, "acme");
    EXPECT_EQ(config.method_id, "find");
    EXPECT_EQ(config.output_path, "/");
    EXPECT_EQ(config.scope.first_n.n, 10u);
    EXPECT_EQ(config.scope.first_n.cap, 100000u);
    EXPECT_FALSE(config.credential_id.has_value());
    EXPECT_FALSE(config.credential_source.has_value());
    EXPECT_FALSE(config.custom_http.has_value());
    EXPECT_FALSE(config.max_credits_per_row.has_value());
    EXPECT_FALSE(config.run_condition.has_value());
    EXPECT_EQ(config.input_map, parts.input_map);
    EXPECT_TRUE(config.further_keys.empty());
}

TEST(MethodConfig, KeyChoicesConditionAndStoredKeys) {
    // The parts hold only a pointer to this config, so it has to outlive each build call below.
    model::EnrichmentConfig stored;
    stored.further_keys.emplace("web_research", platform::json::Value::boolean(true));
    struct Case {
        CredentialChoice choice;
        std::optional<std::string> id;
        std::optional<model::CredentialSource> source;
    };
    // A saved key sets both the id and the source, Managed sets the source alone, and the default
    // key leaves both empty.
    for (const Case& c :
         {Case{{CredentialChoice::Kind::SavedKey, "key_1"}, "key_1", model::CredentialSource::Byok},
          Case{{CredentialChoice::Kind::Managed, ""}, std::nullopt, model::CredentialSource::Managed},
          Case{{CredentialChoice::Kind::DefaultKey, ""}, std::nullopt, std::nullopt}}) {
        MethodConfigParts parts;
        parts.credential = c.choice;
        parts.stored = &stored;
        const auto config =
            build_enrichment_config(parts, typed_run_condition("ISBLANK({Email})"));
        EXPECT_EQ(config.credential_id, c.id);
        EXPECT_EQ(config.credential_source, c.source);
        ASSERT_TRUE(config.run_condition.has_value());
        EXPECT_EQ(config.run_condition->expression, "ISBLANK({Email})");
        // The typed condition carries only its expression at this stage; no field map is filled
        // in.
        EXPECT_TRUE(config.run_condition->field_map.empty());
        EXPECT_EQ(config.further_keys, stored.further_keys);
    }
}

}  // namespace
}  // namespace zevadev::app
