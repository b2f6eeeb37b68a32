/*
 * Applies edits to an existing waterfall, a group of enrichment step fields feeding one result
 * field, and reads back the reorder markers kept in the metadata table. An edit is first checked
 * against the loaded table, then turned into a list of step ids with a parallel list of accept
 * rules. The planner turns those into field records, which are saved as one batch. Only after that
 * save are the steps laid out in the default view and a reorder marked, because both work from the
 * stored result.
 */
#include "zevadev/storage/tables/waterfall_edits.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/waterfall_queries.hpp"

namespace zevadev::storage {

using model::EnrichmentConfig;
using model::FieldType;
using model::StorageError;

namespace {

// Returns the bare unexpected value, so functions with different success types can all return it
// directly.
std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Gives the places the waterfall's steps hold in the default view to the steps in step order.
std::expected<void, StorageError> place_steps(const StoreHandle& store, std::string_view table_id,
                                              const std::vector<std::string>& step_ids) {
    // The table is loaded again here because the caller has just saved new step fields, which its
    // own earlier copy lacks.
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return invalid("table");
    sqlite3* db = store.connection();
    auto columns = load_view_columns_or_default(db, table_id, default_view_id(table_id));
    if (!columns) return std::unexpected(columns.error());
    auto order = field_display_positions(**table, *columns);
    // Only the slots matter, not which step held them. With the display order name, s1, note, s2
    // and step_ids s2, s1, the walk yields name, s2, note, s1, so fields that are not steps stay
    // put.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::string> ids;
    std::size_t next = 0;
    for (const auto& [field_id, position] : order) {
        // The bound on next keeps the index inside step_ids. Once the list is used up, a field
        // keeps its own slot.
        ids.push_back(contains(step_ids, field_id) && next < step_ids.size() ? step_ids[next++]
                                                                             : field_id);
    }
    auto mutations = field_order_mutations(**table, *columns, ids);
    if (!mutations) return std::unexpected(mutations.error());
    return set_column_layout(db, store.workspace_id(), *mutations);
}

}  // namespace

// Validates the whole request before save_field_batch, so an edit rejected by these checks saves
// no batch. Steps in the edit are either specs for new fields or ids of existing enrichment
// fields. A current step that the edit does not list is released from the waterfall.
std::expected<CreatedWaterfall, StorageError> apply_waterfall_edit(
    const StoreHandle& store, std::string_view table_id, const WaterfallEditRequest& request,
    const std::optional<std::vector<std::string>>& managed_providers) {
    const WaterfallEdit& edit = request.edit;
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    // The result has two layers: the outer one carries a storage error, the inner one is empty
    // when there is no such table.
    auto loaded = load_table(store, table_id);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return invalid("table");
    const std::vector<Field>& fields = (**loaded).fields;

    // Set by a new step or a key choice that asks for a managed credential. It makes a credit cap
    // mandatory further down.
    bool any_managed = false;
    for (const auto& step : edit.steps) {
        const auto* spec = std::get_if<WaterfallStepSpec>(&step);
        if (spec == nullptr || spec->credential_choice != CredentialChoice::managed) continue;
        any_managed = true;
        if (auto ok = check_waterfall_step_key(*spec, managed_providers); !ok)
            return std::unexpected(ok.error());
    }
    if (!model::is_valid_identifier(request.result_field_id)) return invalid("field");
    // Counts new and existing steps together, so two to eight must remain after the edit.
    if (edit.steps.size() < 2 || edit.steps.size() > 8) return invalid("waterfall steps");
    std::optional<WaterfallGroup> group;
    for (auto& candidate : waterfall_groups_of_fields(fields)) {
        if (candidate.result_field_id == request.result_field_id) {
            group = std::move(candidate);
            break;
        }
    }
    if (!group) return invalid("waterfall");
    // Without a cap in the edit, the value comes from the current steps and may still be absent.
    // Only a cap given by the edit needs the range check below.
    const std::optional<std::uint32_t> cap = edit.max_credits_per_row
                                                 ? edit.max_credits_per_row
                                                 : waterfall_min_credit_cap(fields, group->step_field_ids);

    if (edit.max_credits_per_row && !is_storable_credit_cap(*edit.max_credits_per_row)) {
        return invalid("credit price");
    }
    // A key choice must point at an existing enrichment field that the edit also lists as a step.
    // New steps carry their credential in their own spec, so they can't be named here.
    for (const auto& [field_id, choice] : edit.key_choices) {
        const Field* field = find_field_by_id(fields, field_id);
        bool named = std::any_of(edit.steps.begin(), edit.steps.end(), [&](const auto& step) {
            const auto* existing = std::get_if<WaterfallEdit::ExistingStep>(&step);
            return existing && existing->field_id == field_id;
        });
        if (field == nullptr || field->field_type.if_enrichment() == nullptr || !named) {
            return invalid("waterfall step");
        }
        if (choice.credential_choice != CredentialChoice::managed) continue;
        // A managed choice and an explicit credential id exclude each other.
        if (choice.credential_id) return invalid("waterfall key");
        const auto& config = field->field_type.enrichment_config();
        if (auto ok = check_waterfall_step_key({config.provider_id, config.method_id, std::nullopt,
                                                std::nullopt, CredentialChoice::managed},
                                               managed_providers);
            !ok)
            return std::unexpected(ok.error());
        any_managed = true;
    }
    if (any_managed && !cap) {
        return std::unexpected(StorageError::invalid_argument(std::string("max_credits_per_row"),
                                                              "max_credits_per_row_required"));
    }
    const Field* result = find_field_by_id(fields, request.result_field_id);
    if (result == nullptr) return invalid("waterfall");
    if (edit.label) {
        if (auto ok = check_field_label(*edit.label); !ok) return std::unexpected(ok.error());
    }
    // value_or returns a temporary, so the trimmed text is copied into an owned string within the
    // same expression.
    const std::string label(model::trim_white_space(edit.label.value_or(result->label)));
    auto installed = installed_waterfall_pack();
    if (!installed) return std::unexpected(installed.error());
    const ProviderPack& pack = **installed;
    SharedInputs inputs;
    if (edit.inputs) {
        inputs = *edit.inputs;
    } else {
        // With no inputs in the edit, new steps are bound to the inputs that the current steps
        // share.
        auto current = waterfall_shared_inputs(fields, *group);
        if (!current) return std::unexpected(current.error());
        inputs = std::move(*current);
    }
    const bool strict = edit.strict.value_or(group->valid_only);
    std::optional<std::string> run_condition;
    // Keeping the condition means reading it from the current first step. Text is trimmed and
    // blank text counts as no condition, and any other alternative also leaves it empty.
    if (std::holds_alternative<WaterfallEdit::KeepCondition>(edit.run_condition)) {
        const Field* first = find_field_by_id(fields, group->step_field_ids.front());
        const auto* config = first ? first->field_type.if_enrichment() : nullptr;
        if (config && config->run_condition) run_condition = config->run_condition->expression;
    } else if (const auto* text = std::get_if<std::string>(&edit.run_condition)) {
        std::string trimmed(model::trim_white_space(*text));
        if (!trimmed.empty()) run_condition = std::move(trimmed);
    }
    auto found = provider_pack_for_capability(group->capability);
    if (!found) return std::unexpected(found.error());
    const CapabilityPack* capability = *found;

    const std::set<std::string> ids = field_id_set(fields);
    std::vector<std::string> keys = field_keys_of(fields);
    std::vector<Field> new_fields;
    std::vector<std::string> step_ids;
    std::vector<AcceptList> accept;
    std::vector<std::pair<std::string, std::string>> methods;
    // Builds step_ids, accept and methods in lockstep, one entry per step in edit order. Later
    // code relies on equal indexes in step_ids and accept.
    for (const auto& step : edit.steps) {
        const Field* field = nullptr;
        if (const auto* spec = std::get_if<WaterfallStepSpec>(&step)) {
            auto list = resolve_waterfall_accept(*capability, strict, spec->accept);
            if (!list) return std::unexpected(list.error());
            // The number passed is the new field's one-based place in the table. With 10 fields
            // and one new step already built, it is 10 + 1 + 1 = 12.
            auto built =
                build_waterfall_step_field(*spec, group->capability, label, inputs, ids, keys,
                                           fields.size() + new_fields.size() + 1, cap);
            if (!built) return std::unexpected(built.error());
            accept.push_back(std::move(*list));
            new_fields.push_back(std::move(*built));
            // Valid only until the next push_back, which may move the vector's storage. It is used
            // only within this pass of the loop.
            field = &new_fields.back();
        } else {
            // The id need not belong to the waterfall yet. An enrichment field elsewhere in the
            // table can join, provided that its method is in the pack and has the group's
            // capability.
            const std::string& id = std::get<WaterfallEdit::ExistingStep>(step).field_id;
            if (!model::is_valid_identifier(id)) return invalid("field");
            field = find_field_by_id(fields, id);
            const auto* config = field ? field->field_type.if_enrichment() : nullptr;
            if (config == nullptr) return invalid("waterfall step");
            if (find_waterfall_method(pack, config->provider_id, config->method_id) == nullptr ||
                installed_catalog_view()->method_capability(config->provider_id,
                                                            config->method_id) !=
                    group->capability) {
                return invalid("waterfall step");
            }
            auto old = std::find(group->step_field_ids.begin(), group->step_field_ids.end(), id);
            // This tests whether the edit mentions strict, not its value. If it does, even as
            // false, or if the field is joining, the accept list is resolved afresh. Otherwise the
            // step keeps its current list, found by its index in the group.
            if (!edit.strict && old != group->step_field_ids.end()) {
                accept.push_back(group->step_accept[old - group->step_field_ids.begin()]);
            } else {
                auto list = resolve_waterfall_accept(*capability, strict, std::nullopt);
                if (!list) return std::unexpected(list.error());
                accept.push_back(std::move(*list));
            }
        }
        const auto& config = field->field_type.enrichment_config();
        std::pair<std::string, std::string> method{config.provider_id, config.method_id};
        // Rejects the same field listed twice and also two different fields with the same provider
        // and method, whether new or existing.
        if (contains(step_ids, field->id) ||
            std::find(methods.begin(), methods.end(), method) != methods.end()) {
            return invalid("waterfall steps");
        }
        methods.push_back(std::move(method));
        step_ids.push_back(field->id);
    }

    // Each kept step takes the edit's keys, inputs, label and cap; the plan then gives every
    // step its condition and takes it from the steps that left.
    auto restep = [&](Field field) -> std::expected<Field, StorageError> {
        EnrichmentConfig config = field.field_type.enrichment_config();
        // Written even when the edit gives no cap, so the fallback value reaches every listed
        // existing step.
        if (cap) config.max_credits_per_row = model::CreditPrice{*cap};
        // A step without an entry here keeps its current credential. Any choice other than managed
        // is stored as Byok.
        if (auto choice = edit.key_choices.find(field.id); choice != edit.key_choices.end()) {
            config.credential_id = choice->second.credential_id;
            config.credential_source =
                choice->second.credential_choice == CredentialChoice::managed
                    ? model::CredentialSource::Managed
                    : model::CredentialSource::Byok;
        }
        // Only provider and method identify the step for binding, so the spec's other parts stay
        // unset. If the edit has no inputs, the step's input map is left alone.
        if (edit.inputs) {
            WaterfallStepSpec spec{config.provider_id, config.method_id, std::nullopt,
                                   std::nullopt, CredentialChoice::unstated};
            auto bound = bind_waterfall_step_inputs(spec, group->capability, *edit.inputs, ids);
            if (!bound) return std::unexpected(bound.error());
            config.input_map = std::move(*bound);
        }
        if (edit.label) field.label = waterfall_step_label(pack, label, config.provider_id);
        field.field_type = FieldType::enrichment(std::move(config));
        return field;
    };

    WaterfallPlanInput input;
    input.table_fields = fields;
    // The records hold just the fields this edit touches, each with its zero-based index in the
    // table. Unrelated fields are skipped here but are still visible to the planner through
    // table_fields.
    for (std::size_t index = 0; index < fields.size(); ++index) {
        const Field& field = fields[index];
        const auto position = static_cast<std::int64_t>(index);
        if (field.id == request.result_field_id) {
            input.records.emplace_back(Field{field.id, field.key, label, field.field_type},
                                       position);
        } else if (contains(step_ids, field.id)) {
            auto stepped = restep(field);
            if (!stepped) return std::unexpected(stepped.error());
            input.records.emplace_back(std::move(*stepped), position);
        } else if (contains(group->step_field_ids, field.id)) {
            // A step that left the waterfall goes in unchanged, and its id is also listed in
            // released_step_ids, so that the planner can take its condition away.
            input.records.emplace_back(field, position);
        }
    }
    // New fields are numbered from the end of the table, so the first one follows the last
    // existing field.
    for (auto& positioned :
         number_new_fields(std::move(new_fields), static_cast<std::int64_t>(fields.size())))
        input.records.push_back(std::move(positioned));
    input.result_field_id = request.result_field_id;
    // Copied rather than moved, as are the accept lists, because both are needed again for the
    // returned group.
    input.step_field_ids = step_ids;
    input.step_accept = accept;
    input.released_step_ids = strings_not_in_set(
        group->step_field_ids, std::set<std::string>(step_ids.begin(), step_ids.end()));
    input.run_condition = run_condition;
    input.capability = group->capability;
    auto plan = plan_waterfall_columns(std::move(input));
    if (!plan) return std::unexpected(plan.error());

    FieldBatch batch;
    batch.entries = std::move(plan->records);
    batch.message = "Edit " + capability->label + " waterfall";
    batch.added_count = plan->new_column_count;
    // An edit that adds no column is recorded as field_renamed, even if it changed only step
    // order, keys or inputs.
    batch.kind = plan->new_column_count == 0 ? CommitKind::field_renamed : CommitKind::field_added;
    if (auto saved = save_field_batch(store, table_id, std::move(batch)); !saved) {
        return std::unexpected(saved.error());
    }
    // Read after the save, so that the id reported and stored in the marker comes from the head as
    // it stands once the batch is in.
    auto head = read_head_commit(store.connection(), store.workspace_id());
    if (!head) return std::unexpected(head.error());
    const std::string commit_id = head->value_or("");

    if (auto placed = place_steps(store, table_id, step_ids); !placed) {
        return std::unexpected(placed.error());
    }
    // Compares only the steps present both before and after. From a, b, c to c, x, a the lists are
    // a, c and c, a, so a reorder is marked. From a, b, c to a, x, c both are a, c, so adding or
    // dropping steps alone marks nothing.
    if (managed_providers) {
        std::vector<std::string> kept_old;
        for (const auto& id : group->step_field_ids)
            if (contains(step_ids, id)) kept_old.push_back(id);
        std::vector<std::string> kept_new;
        for (const auto& id : step_ids)
            if (contains(group->step_field_ids, id)) kept_new.push_back(id);
        if (kept_old != kept_new) {
            if (auto marked = mark_waterfall_reordered(store.connection(), table_id,
                                                       request.result_field_id, commit_id);
                !marked) {
                return std::unexpected(marked.error());
            }
        }
    }
    return CreatedWaterfall{WaterfallGroup{request.result_field_id, step_ids, accept,
                                           plan->valid_only, group->capability},
        commit_id};
}

// Expects the result field id in column 0 and the commit id in column 1, and rejects a row in
// which either is not a valid identifier.
std::expected<WaterfallReorderMarker, StorageError> read_reorder_marker_row(sqlite3_stmt* row) {
    // The types are checked before any text is read, since sqlite3_column_text would convert other
    // types silently.
    if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 1) != SQLITE_TEXT)
        return std::unexpected(StorageError::storage_failed());
    // Copies by byte count, because SQLite's pointer is valid only until the statement moves on.
    const auto text = [&](int column) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, column)),
                           static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
    };
    WaterfallReorderMarker marker{text(0), text(1)};
    if (!model::is_valid_identifier(marker.result_field_id)) return std::unexpected(StorageError::invalid_value("field"));
    if (!model::is_valid_identifier(marker.commit_id)) return std::unexpected(StorageError::invalid_value("commit"));
    return marker;
}

// Returns markers in key order, which within one table means by result field id. One unreadable
// row fails the whole call instead of being skipped.
std::expected<std::vector<WaterfallReorderMarker>, StorageError> list_waterfall_reorder_markers(
    sqlite3* db, std::string_view table_id, std::int64_t limit) {
    // The closing colon keeps table t1 from matching keys of t10.
    const std::string prefix = "cloud_waterfall_reordered:" + std::string(table_id) + ":";
    // The prefix is compared with substr because the underscores in it would be wildcards in LIKE.
    // For table t1 the prefix has 29 characters, so the result field id is read from character 30
    // on. SQLite treats a negative limit as no limit.
    auto st = detail::Statement::prepare(db,
                                         "SELECT substr(key, length(?1) + 1), value FROM storage_metadata "
                                         "WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key LIMIT ?2");
    if (!st || !st->bind_text(1, prefix) || !st->bind_int64(2, limit))
        return std::unexpected(StorageError::storage_failed());
    std::vector<WaterfallReorderMarker> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(StorageError::storage_failed());
        if (!*row) return out;
        auto marker = read_reorder_marker_row(st->get());
        if (!marker) return std::unexpected(marker.error());
        out.push_back(std::move(*marker));
    }
}

}  // namespace zevadev::storage
