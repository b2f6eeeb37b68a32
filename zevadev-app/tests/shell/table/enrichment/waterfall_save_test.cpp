// The request a waterfall form stands for: what a new waterfall sends, and which changes an edit
// of an existing one carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/save.hpp"

namespace zevadev::app {
namespace {

using Kind = CredentialChoice::Kind;
using Edit = storage::WaterfallEdit;

// Turns a fixed two-step waterfall into a form, changes fields on that form and inspects what
// build_waterfall_save_request makes of it. The second argument of build_waterfall_form decides
// the kind of request: without a result field id the tests expect a PackWaterfallRequest, with one
// a WaterfallEditRequest. An edit is the difference between the values the form was loaded with
// and the values it holds now, so changes have to be made after the form is built, while the
// loaded state is prepared on the model before.
WaterfallStepRow row(std::string provider, CredentialChoice key,
                     std::optional<std::string> column = std::nullopt) {
    WaterfallStepRow r;
    r.provider_id = std::move(provider);
    r.method_id = "find";
    r.credential = std::move(key);
    r.step_field_id = std::move(column);
    return r;
}

// An existing waterfall of two steps with a condition over "Domain".
WaterfallModel existing() {
    WaterfallModel m;
    m.name = "Work email";
    m.pack_inputs = {{"domain", "Company domain"}, {"full_name", "Full name"}};
    m.input_choices = {{"fld_dom", "Domain"}, {"fld_name", "Name"}};
    // Slot i of the mapping belongs to pack_inputs[i], so full_name starts unbound. The chained
    // assignment gives the current and the loaded mapping the same value, so an untouched form
    // shows no input change.
    m.input_mapping = m.loaded_mapping = {std::string("fld_dom"), std::nullopt};
    // One step on a saved key and one on the managed key, so a test can switch each in the
    // opposite direction. The column ids are what later identify a step as existing.
    m.steps = {row("a", {Kind::SavedKey, "k1"}, "fld_a"), row("b", {Kind::Managed, ""}, "fld_b")};
    // The stored condition refers to columns by id, while the form's text uses their labels.
    m.run_condition = "{fld_dom} != \"\"";
    return m;
}

void set(const ui::Entity<ui::TextInput>& input, std::string text) {
    input.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(std::move(text), true, cx); });
}

TEST(WaterfallSave, ANewWaterfallSendsEveryStepAsNew) {
    WaterfallModel m = existing();
    // Without a column id a step does not count as existing.
    m.steps[0].step_field_id.reset();
    m.steps[1].step_field_id.reset();
    m.run_condition.reset();
    m.valid_only = true;
    auto form = build_waterfall_form(m, std::nullopt);
    set(form->name, "  Found email ");
    const auto request = build_waterfall_save_request(*form);
    const auto* create = std::get_if<storage::PackWaterfallRequest>(&request);
    ASSERT_NE(create, nullptr);
    // The spaces around the typed name are trimmed.
    EXPECT_EQ(create->spec.label, "Found email");
    ASSERT_EQ(create->spec.steps.size(), 2u);
    EXPECT_EQ(create->spec.steps[0].credential_choice, storage::CredentialChoice::own_key);
    EXPECT_EQ(create->spec.steps[0].credential_id, std::optional<std::string>("k1"));
    EXPECT_EQ(create->spec.steps[1].credential_choice, storage::CredentialChoice::managed);
    // The unbound full_name is left out, not sent with an empty column.
    EXPECT_EQ(create->spec.inputs, (storage::SharedInputs{{"domain", "fld_dom"}}));
    // The form's valid_only travels as strict.
    EXPECT_TRUE(create->spec.strict);
}

TEST(WaterfallSave, AnEditCarriesOnlyWhatChanged) {
    // Only the condition typed anew, with labels: Set with ids; nothing else sent.
    auto form = build_waterfall_form(existing(), std::string("fld_result"));
    set(form->condition, "{Name} != \"\"");
    // std::get throws if the variant holds a create request, so this line also proves that the
    // form was taken as an edit.
    auto request = std::get<storage::WaterfallEditRequest>(build_waterfall_save_request(*form));
    EXPECT_EQ(request.result_field_id, "fld_result");
    // An empty optional, or an empty map for the keys, means "leave as it is".
    EXPECT_FALSE(request.edit.label.has_value());
    EXPECT_FALSE(request.edit.inputs.has_value());
    EXPECT_FALSE(request.edit.strict.has_value());
    EXPECT_TRUE(request.edit.key_choices.empty());
    ASSERT_TRUE(std::holds_alternative<std::string>(request.edit.run_condition));
    // The label Name is looked up in input_choices and replaced by its id, fld_name.
    EXPECT_EQ(std::get<std::string>(request.edit.run_condition), "{fld_name} != \"\"");
    // The step list goes along whole even when no step changed, with each existing step named by
    // its column id.
    ASSERT_EQ(request.edit.steps.size(), 2u);
    EXPECT_EQ(std::get<Edit::ExistingStep>(request.edit.steps[1]).field_id, "fld_b");

    // One state of the condition input against a waterfall that did or did not have a condition
    // before.
    struct Condition {
        bool enabled;
        std::string text;
        bool had_one;
        std::size_t want;  // variant index: keep, clear, set
    };
    // In order: the stored condition spelled with its label resolves to the same ids, so it is
    // kept; switching it off clears it whatever text is left; blank text counts as no condition
    // and clears too; with no condition before and none now there is nothing to clear, so the
    // answer is keep.
    for (const Condition& c : {Condition{true, "{Domain} != \"\"", true, 0}, Condition{false, "x", true, 1},
                               Condition{true, "   ", true, 1}, Condition{false, "", false, 0}}) {
        auto m = existing();
        if (!c.had_one) m.run_condition.reset();
        auto f = build_waterfall_form(m, std::string("fld_result"));
        f->condition_enabled = c.enabled;
        set(f->condition, c.text);
        auto r = std::get<storage::WaterfallEditRequest>(build_waterfall_save_request(*f));
        EXPECT_EQ(r.edit.run_condition.index(), c.want) << c.enabled << " '" << c.text << "'";
    }
}

TEST(WaterfallSave, KeyLabelInputAndStepChanges) {
    auto form = build_waterfall_form(existing(), std::string("fld_result"));
    // Only the row's credential is changed; loaded_credential keeps the old choice to compare
    // with.
    form->steps[0].row.credential = {Kind::Managed, ""};     // own -> managed
    form->steps[1].row.credential = {Kind::SavedKey, "k2"};  // managed -> own
    // This step has no column id, so its key belongs to its own step spec. That is why key_choices
    // holds two entries below, not three.
    form->steps.push_back({row("c", {Kind::SavedKey, "k3"}), {Kind::SavedKey, "k3"}});
    form->input_mapping[1] = "fld_name";
    form->valid_only = true;
    set(form->name, "Emails");
    auto request = std::get<storage::WaterfallEditRequest>(build_waterfall_save_request(*form));
    EXPECT_EQ(request.edit.label, std::optional<std::string>("Emails"));
    // A single changed binding sends the full set of bound inputs, including the unchanged domain.
    EXPECT_EQ(request.edit.inputs,
              (std::optional<storage::SharedInputs>{{{"domain", "fld_dom"}, {"full_name", "fld_name"}}}));
    EXPECT_EQ(request.edit.strict, std::optional<bool>(true));
    ASSERT_EQ(request.edit.key_choices.size(), 2u);
    // Key changes are looked up by the step's column id, not by its position.
    EXPECT_EQ(request.edit.key_choices.at("fld_a").credential_choice, storage::CredentialChoice::managed);
    EXPECT_EQ(request.edit.key_choices.at("fld_b").credential_id, std::optional<std::string>("k2"));
    ASSERT_EQ(request.edit.steps.size(), 3u);
    const auto* added = std::get_if<storage::WaterfallStepSpec>(&request.edit.steps[2]);
    ASSERT_NE(added, nullptr) << "a step added in the form is new";
    EXPECT_EQ(added->provider_id, "c");

    // A step's key when loaded and now, and whether the pair counts as a change to send.
    struct Key {
        CredentialChoice loaded, now;
        bool sent;
    };
    // A switch to another kind or to another saved key is sent, as k1 to k9 shows. A move to
    // DefaultKey is not sent although the kind differs, and neither is an equal pair.
    for (const Key& k : {Key{{Kind::DefaultKey, ""}, {Kind::Managed, ""}, true},
                         Key{{Kind::SavedKey, "k1"}, {Kind::DefaultKey, ""}, false},
                         Key{{Kind::SavedKey, "k1"}, {Kind::SavedKey, "k1"}, false},
                         Key{{Kind::SavedKey, "k1"}, {Kind::SavedKey, "k9"}, true},
                         Key{{Kind::Managed, ""}, {Kind::Managed, ""}, false}}) {
        auto f = build_waterfall_form(existing(), std::string("fld_result"));
        // Overwrites the loaded side directly, so a case can start from a key that existing() does
        // not have.
        f->steps[0].loaded_credential = k.loaded;
        f->steps[0].row.credential = k.now;
        // Holds the second step at its loaded key, leaving the first as the only one that can
        // differ.
        f->steps[1].row.credential = f->steps[1].loaded_credential;
        auto r = std::get<storage::WaterfallEditRequest>(build_waterfall_save_request(*f));
        EXPECT_EQ(r.edit.key_choices.contains("fld_a"), k.sent)
            << int(k.loaded.kind) << " -> " << int(k.now.kind) << k.now.key_id;
    }
}

}  // namespace
}  // namespace zevadev::app
