// A structured-answer column as a new user makes it on the harness over a real store: a prompt
// that mentions a field through the "{" popup, a chip made required with a click, output fields
// as rows and as JSON, Create; and the prompt and rows back when the column is edited again
// after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../table_flow_fixture.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/grid_columns.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::app {
namespace {

class AiColumnFlowTest : public TableFlowTest {
protected:
    void SetUp() override {
        TableFlowTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
    }
    std::string input_text(const std::string& id) {
        std::string out;
        shell_.read([&](const Shell& s) {
            if (!s.enrichment_sidebar) return;
            s.enrichment_sidebar->read([&](const EnrichmentSidebar& sb) {
                const auto* form = std::get_if<std::unique_ptr<MethodForm>>(&sb.form);
                if (!form) return;
                if (id == "input")
                    out = (*form)->text_inputs.at("input").read(
                        [](const ui::TextInput& t) { return t.text(); });
                else if (id == "schema")
                    out =
                        (*form)->schema_text->read([](const ui::TextInput& t) { return t.text(); });
                else
                    out = (*form)
                              ->schema_rows->at(std::stoul(id))
                              .name_input.read([](const ui::TextInput& t) { return t.text(); });
            });
        });
        return out;
    }
};

TEST_F(AiColumnFlowTest, MentionAFieldListOutputFieldsCreateAndReopen) {
    make_leads({"Ada Lovelace"});
    open();
    const auto before = grid_fields();
    ASSERT_FALSE(before.empty());
    const model::Field& name = before.front();

    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-enrichment");
    h_->type("extract");
    settle();
    pick("enrichment-pick-anthropic:extract");
    ASSERT_TRUE(h_->find("enrichment-rail"));
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    h_->type("sk-ant-test");
    h_->keystroke("enter");
    settle();
    ASSERT_FALSE(h_->find("enrichment-connect"));

    // Menus, mention rows and chips show each field with its grid column's icon.
    std::string icon;
    shell_.read([&](const Shell& s) {
        s.enrichment_sidebar->read([&](const EnrichmentSidebar& sb) {
            icon = field_icon(sb.table_fields.get(), name.id);
        });
    });
    EXPECT_EQ(icon, field_type_icon(name.label, name.field_type));
    EXPECT_FALSE(icon.empty());

    // The schema input is the output fields section: no rows, no error, "Add field".
    ASSERT_TRUE(h_->find("enrichment-input-schema"));
    EXPECT_FALSE(h_->find("enrichment-schema-head-name"));
    EXPECT_FALSE(h_->find("enrichment-schema-error"));

    // "{" opens the popup; the typed query narrows it; a row writes the placeholder.
    ASSERT_TRUE(h_->click("enrichment-typed-input-input"));
    h_->type("Where does {");
    settle();
    ASSERT_TRUE(h_->find("enrichment-mention-input"));
    h_->type(name.label.substr(0, 2));
    settle();
    pick("enrichment-mention-input-" + name.id);
    EXPECT_FALSE(h_->find("enrichment-mention-input"));
    EXPECT_EQ(input_text("input"), "Where does {" + name.label + "}");
    h_->type(" live?");
    settle();
    // Its chip makes it required.
    pick("field-chip-0");
    EXPECT_EQ(input_text("input"), "Where does {" + name.label + "!} live?");

    pick("enrichment-source-model");
    pick("enrichment-source-model-claude-haiku-4-5");

    // Two output fields, the second optional and a whole number.
    pick("enrichment-schema-add");
    ASSERT_TRUE(h_->find("enrichment-schema-head-name"));
    ASSERT_TRUE(h_->click("enrichment-schema-name-0"));
    h_->type("city");
    pick("enrichment-schema-add");
    ASSERT_TRUE(h_->find("enrichment-schema-name-1"));
    EXPECT_FALSE(h_->find("enrichment-schema-error-1")) << "a fresh blank row shows no error";
    ASSERT_TRUE(h_->click("enrichment-schema-name-1"));
    h_->type("population");
    settle();
    pick("enrichment-schema-type-1");
    pick("enrichment-schema-type-1-integer");
    pick("enrichment-schema-required-1");
    EXPECT_EQ(text("enrichment-schema-type-1"), "Whole number");

    // As JSON and back: the same rows.
    pick("enrichment-schema-view-1");
    EXPECT_FALSE(h_->find("enrichment-schema-add"));
    EXPECT_NE(input_text("schema").find("\"population\""), std::string::npos);
    pick("enrichment-schema-view-0");
    EXPECT_EQ(input_text("1"), "population");

    ASSERT_FALSE(h_->find("enrichment-save")->disabled);
    pick("enrichment-save");
    settle();
    EXPECT_FALSE(h_->find("enrichment-rail"));
    const auto after = grid_fields();
    ASSERT_EQ(after.size(), before.size() + 1);
    const auto& config = after.back().field_type.enrichment_config();
    EXPECT_EQ(config.method_id, "extract");
    EXPECT_EQ(config.input_map.at("input"),
              model::InputBinding::template_text("Where does {" + name.id + "!} live?"));
    const auto* schema = config.input_map.at("schema").if_value();
    ASSERT_TRUE(schema && schema->value.is_string());
    EXPECT_NE(std::string(schema->value.as_string()).find("\"population\""), std::string::npos);

    open();  // quit and start again
    menu_on(after.back().label);
    pick("column-edit-enrichment");
    EXPECT_EQ(input_text("input"), "Where does {" + name.label + "!} live?");
    EXPECT_EQ(input_text("0"), "city");
    EXPECT_EQ(input_text("1"), "population");
    EXPECT_EQ(text("enrichment-schema-type-1"), "Whole number");
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// A JSON field's paths in a source menu: the field opens a submenu, a path binds the input to
// that part of the value, and the trigger and the marks follow the binding.
TEST_F(AiColumnFlowTest, AnInputBoundToAPathInsideAJsonValue) {
    make_leads({"Ada"});
    open();
    const model::Field name = grid_fields().front();
    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-enrichment");
    h_->type("extract");
    settle();
    pick("enrichment-pick-anthropic:extract");
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    h_->type("sk-ant-test");
    h_->keystroke("enter");
    settle();
    // Escape closes the popup for the mention being typed; a new "{" opens it again.
    ASSERT_TRUE(h_->click("enrichment-typed-input-input"));
    h_->type("Ask {x");
    settle();
    ASSERT_TRUE(h_->find("enrichment-mention-input"));
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(h_->find("enrichment-mention-input"));
    EXPECT_TRUE(h_->find("enrichment-rail")) << "Escape in the prompt keeps the sidebar";
    h_->type("y");
    settle();
    EXPECT_FALSE(h_->find("enrichment-mention-input"));
    h_->type("} {");
    settle();
    EXPECT_TRUE(h_->find("enrichment-mention-input"));
    EXPECT_EQ(input_text("input"), "Ask {xy} {");
    // Enter takes the popup's first row, as a click would.
    h_->type(name.label.substr(0, 2));
    settle();
    ASSERT_TRUE(h_->find("enrichment-mention-input-" + name.id));
    EXPECT_TRUE(h_->find("enrichment-mention-input-" + name.id)->selected);
    h_->keystroke("enter");
    settle();
    EXPECT_FALSE(h_->find("enrichment-mention-input"));
    EXPECT_EQ(input_text("input"), "Ask {xy} {" + name.label + "}");

    // What the load finds in a JSON field's values.
    shell_.update([&](Shell& s, ui::EntityContext&) {
        s.enrichment_sidebar->update([&](EnrichmentSidebar& sb, ui::EntityContext& cx) {
            auto& form = *std::get<std::unique_ptr<MethodForm>>(sb.form);
            form.json_paths[name.id] = {{"address",
                                         "/address",
                                         {{"city", "/address/city", {}, std::nullopt}},
                                         std::nullopt}};
            cx.notify();
        });
    });
    settle();
    const std::string menu = "enrichment-source-max_tokens";
    pick(menu);
    pick(menu + "-" + name.id);               // the field's submenu
    pick(menu + "-" + name.id + "/address");  // the object's submenu
    ASSERT_TRUE(h_->find(menu + "-whole-" + name.id + "/address"));
    pick(menu + "-" + name.id + "/address/city");  // the path
    EXPECT_EQ(text(menu), name.label + " \u2192 /address/city");
    std::optional<model::InputBinding> bound;
    shell_.read([&](const Shell& s) {
        s.enrichment_sidebar->read([&](const EnrichmentSidebar& sb) {
            const auto& form = *std::get<std::unique_ptr<MethodForm>>(sb.form);
            if (auto it = form.bindings.find("max_tokens"); it != form.bindings.end())
                bound = it->second;
        });
    });
    EXPECT_EQ(bound, model::InputBinding::json_path(name.id, "/address/city"));

    // "Whole value" binds the field itself.
    pick(menu);
    pick(menu + "-" + name.id);
    pick(menu + "-whole-" + name.id);
    EXPECT_EQ(text(menu), name.label);
}

}  // namespace
}  // namespace zevadev::app
