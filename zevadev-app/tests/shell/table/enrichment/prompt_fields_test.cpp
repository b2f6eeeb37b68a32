// Prompts name fields by label while typed and by id when stored; a column whose prompt names
// a field must save (the store refuses labels) and must come back as it was typed.
#include "shell/table/enrichment/method_form/prompt_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/column_save.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::app {
namespace {

const std::vector<FieldChoice> kFields = {
    {"fld_co", "Company"}, {"fld_a", "Name"}, {"fld_b", "Name"}, {"fld_em", "Email"}};

TEST(PromptFields, LabelsBecomeIdsOnSaveAndBackOnDisplay) {
    struct Case {
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        {"Write to {Email} at {Company}.", "Write to {fld_em} at {fld_co}."},
        {"{Company \u2192 /address/city}", "{fld_co/address/city}"},
        {"{Company!} and {Company \u2192 /hq!}", "{fld_co!} and {fld_co/hq!}"},
        {"", ""},
        {"no fields", "no fields"},
        {"{Email}{Company}", "{fld_em}{fld_co}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prompt_template_for_save(c.typed, kFields), c.stored) << c.typed;
        EXPECT_EQ(prompt_template_for_display(c.stored, kFields), c.typed) << c.stored;
    }
    // What names no single field is left for the store to refuse.
    const Case kept[] = {
        {"{Name}", "{Name}"},    // two fields carry it
        {"{email}", "{email}"},  // case counts
        {"{Unknown}", "{Unknown}"},
        {"{Company \u2192 city}", "{Company \u2192 city}"},  // a path starts with "/"
        {"{} {", "{} {"},
    };
    for (const auto& c : kept)
        EXPECT_EQ(prompt_template_for_save(c.typed, kFields), c.stored) << c.typed;
}

TEST(PromptFields, AMethodFormSavesItsPromptWithIdsAndShowsItWithLabels) {
    ASSERT_TRUE(connectors::start_provider_pack().has_value());
    model::EnrichmentConfig stored;
    stored.provider_id = "anthropic";
    stored.method_id = "generate";
    stored.output_path = "/";
    stored.input_map.emplace("input",
                             model::InputBinding::template_text("Summarise {fld_co/about}"));
    MethodForm form = build_method_form(
        std::nullopt, std::make_pair(std::string("Summary"), stored), {}, kFields);
    ASSERT_TRUE(form.typed_inputs.contains("input"));
    EXPECT_EQ(form.text_inputs.at("input").read([](const ui::TextInput& t) { return t.text(); }),
              "Summarise {Company \u2192 /about}");
    form.text_inputs.at("input").update([](ui::TextInput& t, ui::EntityContext& cx) {
        t.set_text("Greet {Email!} from {Company}", true, cx);
    });
    const auto config = build_method_enrichment_config(form, std::nullopt);
    EXPECT_EQ(config.input_map.at("input"),
              model::InputBinding::template_text("Greet {fld_em!} from {fld_co}"));
}

}  // namespace
}  // namespace zevadev::app
