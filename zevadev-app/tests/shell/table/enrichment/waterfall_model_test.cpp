// The waterfall editor's model over the built-in provider pack: step rows and their keys, a new
// waterfall, an existing one read back from a real store, and the sidebar's form of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../grid_test_store.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_model.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/waterfall_queries.hpp"

namespace zevadev::app {
namespace {

using Kind = CredentialChoice::Kind;
using Summary = storage::credentials::ProviderCredentialSummary;

// Only the id, provider, name and default flag are set, the name being derived from the id:
// key("a", "acme", true) is called "Key a". Everything else in the summary keeps its default.
Summary key(std::string id, std::string provider, bool is_default = false) {
    Summary s;
    s.id = std::move(id);
    s.provider_id = std::move(provider);
    s.name = "Key " + s.id;
    s.is_default = is_default;
    return s;
}

// A catalog of one provider with two methods: "find" has no icon of its own and "verify" has one,
// so both ways of choosing an icon can be tested. The context carries no store, so the keys a test
// needs must come in through the argument. Leaving out the managed list means no managed access.
StepRowContext context_with(std::vector<Summary> keys,
                            std::optional<std::vector<std::string>> managed = std::nullopt) {
    StepRowContext context;
    PickSourceProvider provider;
    provider.id = "acme";
    provider.label = "Acme Data";
    provider.icon_key = "acme_logo";
    PickSourceMethod plain;
    plain.id = "find";
    PickSourceMethod drawn;
    drawn.id = "verify";
    drawn.icon_key = "acme_verify";
    provider.methods = {plain, drawn};
    context.catalog.push_back(provider);
    // Set even when the list is empty. An empty list says there are no keys, while an unset one
    // sends the lookup to a store this context does not have.
    context.preloaded_keys = std::move(keys);
    context.managed_providers = std::move(managed);
    return context;
}

// Each case builds one row for acme's "find" method and compares the whole credential, kind and
// key id together. Without a hint the choice comes from the saved keys and managed access; with
// one, the stored choice is kept only while it can still be met.
TEST(WaterfallStepRow, KeyChoiceFollowsTheHintTheSavedKeysAndManagedAccess) {
    // The default key stands second in the list, so a result of "a" shows that the default flag
    // decides and not the position.
    const std::vector<Summary> three = {key("b", "acme"), key("a", "acme", true), key("c", "acme")};
    struct Case {
        const char* what;
        std::vector<Summary> keys;
        bool managed;
        std::optional<StepCredentialHint> hint;
        CredentialChoice want;
    };
    // A stored choice that can no longer be met falls back to DefaultKey with an empty id, and not
    // to another key or to managed access. The deleted key "gone" gives DefaultKey although three
    // keys and managed access are at hand. Only a hint that names a source without an id, or no
    // hint at all, lets a saved key be picked for the step.
    const std::vector<Case> cases = {
        {"a new step takes the default key first", three, false, std::nullopt, {Kind::SavedKey, "a"}},
        {"a new step without keys and no managed access", {}, false, std::nullopt, {Kind::DefaultKey, ""}},
        {"a new step without keys on managed access", {}, true, std::nullopt, {Kind::Managed, ""}},
        {"a stored managed step keeps it", three, true,
         StepCredentialHint{model::CredentialSource::Managed, std::nullopt}, {Kind::Managed, ""}},
        {"a stored managed step without managed access", three, false,
         StepCredentialHint{model::CredentialSource::Managed, std::nullopt}, {Kind::DefaultKey, ""}},
        {"a stored key that still exists", three, false,
         StepCredentialHint{model::CredentialSource::Byok, std::string("c")}, {Kind::SavedKey, "c"}},
        {"a stored key deleted since", three, true,
         StepCredentialHint{model::CredentialSource::Byok, std::string("gone")}, {Kind::DefaultKey, ""}},
        {"own key without an id takes the first key", three, false,
         StepCredentialHint{model::CredentialSource::Byok, std::nullopt}, {Kind::SavedKey, "a"}},
        {"own key without an id and no keys", {}, true,
         StepCredentialHint{model::CredentialSource::Byok, std::nullopt}, {Kind::DefaultKey, ""}},
        {"an empty hint is a new step", {}, true, StepCredentialHint{}, {Kind::Managed, ""}},
    };
    for (const auto& c : cases) {
        auto context = c.managed ? context_with(c.keys, std::vector<std::string>{"acme"})
                                 : context_with(c.keys);
        // No field id is passed, as for a step that has no column yet; the hint alone stands for
        // what was stored.
        auto row = build_step_row(context, std::nullopt, {"acme", "find"}, c.hint);
        ASSERT_TRUE(row.has_value()) << c.what;
        EXPECT_EQ(row->credential, c.want) << c.what;
    }
}

TEST(WaterfallStepRow, TextsKeysAndIconsOfKnownAndUnknownProviders) {
    // The keys go in as b, x, a. The row must hold a, then b: x belongs to another provider and is
    // dropped, and the default key a comes ahead of b.
    auto context = context_with({key("b", "acme"), key("x", "other"), key("a", "acme", true)});
    auto row = build_step_row(context, std::string("fld_step"), {"acme", "verify"}, std::nullopt);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->provider_label, "Acme Data");
    EXPECT_EQ(row->icon_key, "acme_verify") << "the method's own icon";
    EXPECT_EQ(row->step_field_id, std::optional<std::string>("fld_step"));
    ASSERT_EQ(row->saved_keys.size(), 2u) << "only the provider's keys";
    EXPECT_EQ(row->saved_keys[0].id, "a");
    EXPECT_EQ(row->saved_keys[1].id, "b");

    auto plain = build_step_row(context, std::nullopt, {"acme", "find"}, std::nullopt);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->icon_key, "acme_logo") << "the provider's icon";

    // One pair has a known provider with an unknown method, the other an unknown provider. Both
    // still give a row, so a step missing from the catalog does not make the build fail. Both also
    // get the general "zevadev" icon: acme's own logo is not used when the method is unknown.
    for (const auto& pair : {std::pair<std::string, std::string>{"acme", "no_such_method"},
                             std::pair<std::string, std::string>{"nobody", "find"}}) {
        auto unknown = build_step_row(context, std::nullopt, pair, std::nullopt);
        ASSERT_TRUE(unknown.has_value()) << pair.first << ":" << pair.second;
        EXPECT_EQ(unknown->icon_key, "zevadev") << pair.first << ":" << pair.second;
    }
    // With no catalog entry to take a label from, the provider's id serves as the label.
    auto nobody = build_step_row(context, std::nullopt, {"nobody", "find"}, std::nullopt);
    EXPECT_EQ(nobody->provider_label, "nobody");
}

TEST(WaterfallStepRow, PreloadedKeysOfOtherProvidersGiveNoneWithoutAStoreRead) {
    // The context has no store: a read would fail.
    auto context = context_with({key("x", "other")});
    // The preloaded list holds a key, but none of acme's. That counts as a full answer, an empty
    // result, and not as a reason to ask the store.
    auto keys = provider_saved_keys(context, "acme");
    ASSERT_TRUE(keys.has_value()) << keys.error();
    EXPECT_TRUE(keys->empty());
    // With the list unset the keys have to be read, and without a store that ends in an error
    // instead of an empty list.
    context.preloaded_keys.reset();
    EXPECT_FALSE(provider_saved_keys(context, "acme").has_value());
}

// SetUp copies the e-mail finder pack's inputs and candidate methods, which the helpers then
// index. A test must call make_store before access, fields or make_waterfall, since all three
// dereference store_, which is null until then.
class WaterfallModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
        auto pack = storage::provider_pack_for_capability(storage::ResultCapability::email_finder);
        ASSERT_TRUE(pack.has_value());
        ASSERT_FALSE((*pack)->inputs.empty());
        pack_inputs_ = (*pack)->inputs;
        auto candidates =
            storage::waterfall_methods_for_capability(storage::ResultCapability::email_finder);
        ASSERT_TRUE(candidates.has_value());
        // make_waterfall takes candidates 0 and 1 without checking, so the fixture stops here if
        // the pack has fewer than two.
        ASSERT_GE(candidates->size(), 2u);
        candidates_ = *candidates;
    }
    // A table with a text field per pack input, labelled as the pack labels it, and a JSON field.
    void make_store() {
        // The position of an input is part of its field's id: input 0 is read from "fld_in0",
        // input 1 from "fld_in1". The tests rebuild the ids from the index in the same way, so the
        // two must change together.
        std::vector<model::Field> extra;
        for (std::size_t i = 0; i < pack_inputs_.size(); ++i)
            extra.push_back({"fld_in" + std::to_string(i), "in" + std::to_string(i),
                             pack_inputs_[i].second, model::FieldType::text()});
        extra.push_back({"fld_json", "payload", "Payload", model::FieldType::json()});
        auto made = testing::make_grid_test_store(0, std::move(extra));
        ASSERT_TRUE(made.has_value()) << made.error();
        store_ = std::move(*made);
    }
    WorkspaceStoreAccess access() { return local_store_access(store_->workspace, store_->access); }
    // Read from the store on each call, so columns added by make_waterfall are included. A failed
    // read or a missing table gives an empty list and no test failure of its own.
    std::vector<model::Field> fields() {
        auto table = storage::load_table(store_->store(), store_->table.id);
        return table && *table ? (**table).fields : std::vector<model::Field>{};
    }
    // A waterfall of the first two candidates, every pack input bound to its field.
    storage::CreatedWaterfall make_waterfall() {
        // The steps are bound to the providers' own keys without naming one, and no key is saved.
        // This is why the model read back later shows DefaultKey for them.
        storage::PackWaterfallRequest request;
        request.spec.label = "Found email";
        for (std::size_t i = 0; i < 2; ++i)
            request.spec.steps.push_back({candidates_[i].first, candidates_[i].second, std::nullopt,
                                          std::nullopt, storage::CredentialChoice::own_key});
        for (std::size_t i = 0; i < pack_inputs_.size(); ++i)
            request.spec.inputs[pack_inputs_[i].first] = "fld_in" + std::to_string(i);
        // A fatal gtest assertion cannot be used in a function that returns a value, so a failure
        // is recorded here and an empty waterfall returned. Callers that go on to index its step
        // ids should first check that the result field id is not empty.
        auto made = storage::create_pack_waterfall(store_->store(), store_->table.id, request);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().display());
        return made ? *made : storage::CreatedWaterfall{};
    }
    std::vector<std::pair<std::string, std::string>> pack_inputs_;
    std::vector<std::pair<std::string, std::string>> candidates_;
    std::unique_ptr<testing::GridTestStore> store_;
};

// Reduces rows to provider and method in their given order, so that they compare directly with
// candidates_ and a wrong order fails as well as a wrong member.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::vector<WaterfallStepRow>& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) out.emplace_back(r.provider_id, r.method_id);
    return out;
}

TEST_F(WaterfallModelTest, ANewWaterfallStartsWithTheStepsTheUserHasKeysFor) {
    make_store();
    StepRowContext context;
    // An empty list, not an unset one: the context has no store to read keys from.
    context.preloaded_keys = std::vector<Summary>{};
    // No result field is given, which asks for a new waterfall instead of reading one back.
    auto bare = build_waterfall_model_from(fields(), std::nullopt, context);
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(bare->name, "Work email");
    EXPECT_EQ(bare->capability, storage::ResultCapability::email_finder);
    EXPECT_FALSE(bare->valid_only);
    EXPECT_FALSE(bare->run_condition.has_value());
    EXPECT_TRUE(bare->steps.empty()) << "no keys and no managed access";
    // With no steps taken, every candidate of the pack is left to recommend.
    EXPECT_EQ(pairs_of(bare->recommended_steps), candidates_) << "in pack order";

    // A key for the second candidate makes it a step; managed access for the first one too.
    context.preloaded_keys = std::vector<Summary>{key("k1", candidates_[1].first)};
    // The first candidate's provider gets managed access and the second's a saved key, so the two
    // steps must differ in credential and still come out in pack order.
    context.managed_providers = std::vector<std::string>{candidates_[0].first};
    auto keyed = build_waterfall_model_from(fields(), std::nullopt, context);
    ASSERT_TRUE(keyed.has_value()) << keyed.error();
    // There may be more than two steps, because a key or managed access counts for the provider
    // and a provider can have several methods in the pack.
    ASSERT_GE(keyed->steps.size(), 2u);
    EXPECT_EQ(keyed->steps[0].credential.kind, Kind::Managed);
    EXPECT_EQ(keyed->steps[1].credential, (CredentialChoice{Kind::SavedKey, "k1"}));
    // What remains to recommend belongs to providers with neither a key nor managed access, hence
    // DefaultKey throughout.
    for (const auto& r : keyed->recommended_steps)
        EXPECT_EQ(r.credential.kind, Kind::DefaultKey) << r.provider_id;

    // Inputs: each matched to the field carrying its label; the JSON field is not offered.
    ASSERT_EQ(keyed->input_mapping.size(), pack_inputs_.size());
    // The loaded mapping records only what stored steps read. A new waterfall has none, so each
    // entry is unset, even where input_mapping already proposes a field.
    EXPECT_EQ(keyed->loaded_mapping,
              std::vector<std::optional<std::string>>(pack_inputs_.size(), std::nullopt));
    for (const auto& c : keyed->input_choices) EXPECT_NE(c.id, "fld_json");
}

// The waterfall is made in a real store and read back through it. Only the result column leads to
// it; a step column or one of its input fields is refused.
TEST_F(WaterfallModelTest, AnExistingWaterfallIsReadBackByItsResultColumnOnly) {
    make_store();
    auto made = make_waterfall();
    // Guards the indexing of step ids below, since make_waterfall returns an empty value when it
    // fails.
    ASSERT_FALSE(made.group.result_field_id.empty());
    auto model = build_waterfall_model(access(), store_->table.id, made.group.result_field_id,
                                       std::nullopt);
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_EQ(model->name, "Found email");
    ASSERT_EQ(model->steps.size(), 2u);
    // A row read from the store carries the id of its column, in step order. Recommended rows have
    // no column yet, so theirs is unset.
    EXPECT_EQ(model->steps[0].step_field_id, std::optional(made.group.step_field_ids[0]));
    EXPECT_EQ(model->steps[1].step_field_id, std::optional(made.group.step_field_ids[1]));
    EXPECT_EQ(model->steps[0].credential.kind, Kind::DefaultKey) << "own key, none saved";
    for (const auto& r : model->recommended_steps) {
        EXPECT_FALSE(r.step_field_id.has_value());
        EXPECT_NE(std::make_pair(r.provider_id, r.method_id), candidates_[0]) << "already a step";
    }
    // The mapping holds what the steps read, each input at its own field; the inputs no step
    // reads stay unbound.
    ASSERT_EQ(model->loaded_mapping.size(), pack_inputs_.size());
    std::size_t bound = 0;
    // Unbound inputs are skipped, and a bound one must point at the field of its own index: input
    // 1 at "fld_in1" and no other. This catches a mapping that is complete but shifted.
    for (std::size_t i = 0; i < pack_inputs_.size(); ++i) {
        if (!model->loaded_mapping[i]) continue;
        ++bound;
        EXPECT_EQ(*model->loaded_mapping[i], "fld_in" + std::to_string(i)) << pack_inputs_[i].first;
    }
    // Both bounds depend on the pack: the first two candidates together must read at least one
    // input but not all of them. A change to the pack's order or inputs can fail these checks with
    // the model code unchanged.
    EXPECT_GT(bound, 0u);
    EXPECT_LT(bound, pack_inputs_.size());

    struct Failure {
        std::optional<std::string> field_id;
        std::string table_id, message;
    };
    // The first two name existing columns that are not a waterfall's result: a step and a plain
    // text input. The last names no field at all, so it shows that the table is checked for a new
    // waterfall too.
    for (const Failure& f : {Failure{made.group.step_field_ids[0], store_->table.id, "invalid waterfall"},
                             Failure{std::string("fld_in0"), store_->table.id, "invalid waterfall"},
                             Failure{std::nullopt, "tbl_missing", "invalid table"}}) {
        auto failed = build_waterfall_model(access(), f.table_id, f.field_id, std::nullopt);
        ASSERT_FALSE(failed.has_value()) << f.message;
        EXPECT_EQ(failed.error(), f.message);
    }
}

TEST_F(WaterfallModelTest, AStepColumnTurnedIntoTextEndsTheWaterfall) {
    make_store();
    auto made = make_waterfall();
    // A copy of the stored fields. Changing a type here leaves the store as it was, and
    // build_waterfall_model_from sees the change because it works from the list it is given.
    auto all = fields();
    // Only the second of the two steps is changed. One remaining enrichment step is not enough for
    // the result column to count as a waterfall.
    for (auto& f : all)
        if (f.id == made.group.step_field_ids[1]) f.field_type = model::FieldType::text();
    StepRowContext context;
    context.preloaded_keys = std::vector<Summary>{};
    // The result formula no longer reads enrichment steps: it is no waterfall to edit.
    auto model = build_waterfall_model_from(all, made.group.result_field_id, context);
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error(), "invalid waterfall");
}

// Follows one waterfall from the store through run_sidebar_load to the form that
// apply_sidebar_load puts in the sidebar, then loads one of its steps as an ordinary column for
// contrast.
TEST_F(WaterfallModelTest, TheSidebarBuildsItsWaterfallFormFromTheLoad) {
    make_store();
    auto made = make_waterfall();
    SidebarLoadRequest request;
    request.table_id = store_->table.id;
    request.field_id = made.group.result_field_id;
    // The flag makes the load fill the waterfall and leave existing_column unset. The step request
    // further down does not set it and gets an existing column instead.
    request.edit_as_waterfall = true;
    auto load = run_sidebar_load(access(), request);
    ASSERT_TRUE(load.has_value()) << load.error();
    ASSERT_TRUE(load->waterfall.has_value());
    EXPECT_FALSE(load->existing_column.has_value());
    EXPECT_FALSE(load->cloud_linked);

    EnrichmentSidebar sidebar;
    sidebar.key_entry = make_key_entry_state();
    sidebar.field_id = made.group.result_field_id;
    // The load is moved from here and must not be read afterwards; the checks on it come before.
    apply_sidebar_load(sidebar, std::move(load));
    auto* form = std::get_if<std::unique_ptr<WaterfallForm>>(&sidebar.form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(sidebar_form_kind(sidebar.form), "Waterfall");
    EXPECT_EQ((*form)->name.read([](const ui::TextInput& t) { return t.text(); }),
              "Found email");
    EXPECT_EQ((*form)->field_id, made.group.result_field_id);
    ASSERT_EQ((*form)->steps.size(), 2u);
    // The form keeps the loaded credential beside the editable one, and the two start out equal.
    EXPECT_EQ((*form)->steps[0].loaded_credential, (*form)->steps[0].row.credential);

    // One step opened on its own is a method column with the waterfall's note.
    SidebarLoadRequest step;
    step.table_id = store_->table.id;
    step.field_id = made.group.step_field_ids[1];
    auto step_load = run_sidebar_load(access(), step);
    ASSERT_TRUE(step_load.has_value()) << step_load.error();
    EXPECT_TRUE(step_load->existing_column.has_value());
    // The note depends on the step's place: this is the second step, so there is an earlier one
    // that may already have answered a row.
    EXPECT_EQ(step_load->step_note, std::optional<std::string>(
                                        "Runs only for rows the earlier steps didn't answer."));
}

// The provider id "waterfall" is matched whole. With a model it gives the waterfall form, without
// one no form at all, which shows as an empty kind. "waterfalls" is treated as any other provider
// and gets a method form.
TEST(SidebarForms, OnlyALoadedModelMakesAWaterfallForm) {
    struct Case {
        const char* provider;
        bool with_model;
        std::string_view kind;
    };
    for (const Case& c : {Case{"waterfall", true, "Waterfall"}, Case{"waterfall", false, ""},
                          Case{"waterfalls", false, "Method"}}) {
        EnrichmentSidebar sidebar;
        sidebar.key_entry = make_key_entry_state();
        EnrichmentPick pick;
        pick.provider_id = c.provider;
        pick.method_id = "m";
        sidebar.pick = pick;
        SidebarLoadRecord record;
        // A default model is enough: what counts is that the record has one, not what it holds.
        if (c.with_model) record.waterfall = WaterfallModel{};
        apply_sidebar_load(sidebar, record);
        EXPECT_EQ(sidebar_form_kind(sidebar.form), c.kind) << c.provider << " " << c.with_model;
    }
}

TEST(SidebarForms, AnEmptyWaterfallNameShowsItsPlaceholder) {
    // No name and no field id, as for a new waterfall with nothing filled in. The placeholder is
    // shown while the text itself stays empty, so the two are checked apart.
    auto form = build_waterfall_form(WaterfallModel{}, std::nullopt);
    form->name.read([](const ui::TextInput& t) {
        EXPECT_TRUE(t.text().empty());
        EXPECT_EQ(t.options().placeholder, "Email Finder waterfall");
    });
    // A model without a run condition leaves the condition switched off.
    EXPECT_FALSE(form->condition_enabled);
}

TEST(SidebarForms, ASavedConditionIsShownWithFieldLabels) {
    WaterfallModel model;
    // The choice pairs a field id with its label, and the form uses it to turn "{fld_dom}" into
    // "{Domain}" for display.
    model.input_choices = {{"fld_dom", "Domain"}};
    model.run_condition = "{fld_dom} != \"\"";
    auto form = build_waterfall_form(model, std::string("fld_result"));
    EXPECT_TRUE(form->condition_enabled);
    EXPECT_EQ(form->condition.read([](const ui::TextInput& t) { return t.text(); }),
              "{Domain} != \"\"");
    // The loaded condition stays in its stored form, with "{fld_dom}" and not the label, so it
    // must not be compared directly with the text in the input.
    EXPECT_EQ(form->loaded_condition, model.run_condition);
}

// The same pick is loaded with and without managed access. The record is empty both times, so the
// managed list is the only thing that can change the outcome.
TEST(SidebarForms, ManagedAccessMarksTheMethodFormAndSparesTheKeyEntry) {
    for (const bool managed : {false, true}) {
        EnrichmentSidebar sidebar;
        sidebar.key_entry = make_key_entry_state();
        EnrichmentPick pick;
        pick.provider_id = "acme";
        pick.method_id = "find";
        sidebar.pick = pick;
        // Without managed access the list stays unset, which must read the same as a list that
        // does not name the provider.
        if (managed) sidebar.managed_providers = std::vector<std::string>{"acme"};
        apply_sidebar_load(sidebar, SidebarLoadRecord{});
        auto* form = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ((*form)->managed_available, managed);
        // The key entry is given a provider only when the user has to supply a key. With managed
        // access it stays without one.
        EXPECT_EQ(sidebar.key_entry.provider.has_value(), !managed);
    }
}

}  // namespace
}  // namespace zevadev::app
