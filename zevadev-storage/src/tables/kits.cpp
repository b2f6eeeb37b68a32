/*
 * Parses, validates and loads kit definitions stored as JSON, and reports the state of the kit
 * instances attached to a table. A definition passes through two stages: read_kit_definition
 * checks the JSON shape and builds a Kit, then validate_kit applies limits and cross-references,
 * and load_kit runs both on what it reads from the database. load_kit_instance_statuses reads the
 * instance rows, then their field links and input mappings, and finally compares each instance
 * with its current kit. A kit that no longer exists becomes a problem in the status, while
 * unreadable stored data fails the whole call.
 */
#include "zevadev/storage/tables/kits.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "sql.hpp"
#include "zevadev/model/field_type_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::StorageError;

namespace {

// Both limits count bytes, not characters, so a name made of two-byte UTF-8 characters reaches 80
// after 40 of them.
constexpr std::size_t kMaxNameBytes = 80;
constexpr std::size_t kMaxDescriptionBytes = 500;

const json::Value* member(const json::Value& object, std::string_view key) {
    return object.find(key);
}

// A missing key and a value of another type both give nullopt, so callers cannot tell them apart.
// Where that difference matters, as for the optional description, the code calls member directly.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
    const json::Value* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
}

// The pointer refers into the parsed document, so it must not be used after that document is gone.
const json::Value* array_member(const json::Value& object, std::string_view key) {
    const json::Value* v = member(object, key);
    return v != nullptr && v->is_array() ? v : nullptr;
}

// Only the shape is checked here: three strings, with a value type that the model recognises.
// Identifier syntax, name length and uniqueness are left to validate_kit.
std::optional<KitInput> read_input(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = string_member(v, "id");
    auto name = string_member(v, "name");
    auto type_name = string_member(v, "value_type");
    if (!id || !name || !type_name) return std::nullopt;
    auto type = model::kit_value_type_from_name(*type_name);
    if (!type) return std::nullopt;
    return KitInput{std::move(*id), std::move(*name), *type};
}

// Unlike the value type of an input, field_type is passed on as a whole JSON value, so it need not
// be a plain string. Which kinds a step may have is decided later, in validate_kit.
std::optional<KitStep> read_step(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = string_member(v, "id");
    auto label = string_member(v, "label");
    const json::Value* type = member(v, "field_type");
    if (!id || !label || type == nullptr) return std::nullopt;
    auto field_type = model::read_field_type_value(*type);
    if (!field_type) return std::nullopt;
    return KitStep{std::move(*id), std::move(*label), std::move(*field_type)};
}

// The size test comes first and reports the same label the caller passed, so an overlong name and
// one the model rejects can both be traced to the same item.
std::expected<void, StorageError> check_name(std::string_view name, const char* label) {
    if (name.size() > kMaxNameBytes) return std::unexpected(StorageError::invalid_value(label));
    return model::validate_display_name(label, name);
}

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

}  // namespace

// Returns nullopt for every failure without saying which part was wrong. Success means the shape
// is right, not that the kit is usable: version 0 or an empty steps array passes here and is
// refused by validate_kit.
std::optional<Kit> read_kit_definition(std::string_view text) {
    json::ParseOptions options;
    // With a repeated key, the parser would otherwise have to pick one of two values, and the
    // definition would be ambiguous.
    options.duplicate_keys = json::DuplicateKeys::Reject;
    auto parsed = json::parse(text, options);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& root = *parsed;
    Kit kit;
    auto id = string_member(root, "id");
    auto name = string_member(root, "name");
    if (!id || !name) return std::nullopt;
    kit.id = std::move(*id);
    kit.name = std::move(*name);
    // The description may be absent, which leaves it empty, but a present value of another type,
    // including null, rejects the definition.
    if (const json::Value* d = member(root, "description")) {
        if (!d->is_string()) return std::nullopt;
        kit.description = d->as_string();
    }
    const json::Value* version = member(root, "version");
    if (version == nullptr || !version->is_number() || !version->is_integer()) return std::nullopt;
    auto number = version->as_u64();
    // The range check has to precede the cast, which would wrap silently: 4294967295 is kept,
    // while 4294967296 would turn into 0.
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    kit.version = static_cast<std::uint32_t>(*number);
    const json::Value* inputs = array_member(root, "inputs");
    const json::Value* steps = array_member(root, "steps");
    const json::Value* outputs = array_member(root, "outputs");
    // All three arrays must be present even when empty; whether empty is acceptable is a separate
    // question for validate_kit.
    if (inputs == nullptr || steps == nullptr || outputs == nullptr) return std::nullopt;
    for (const auto& v : inputs->items()) {
        auto input = read_input(v);
        if (!input) return std::nullopt;
        kit.inputs.push_back(std::move(*input));
    }
    for (const auto& v : steps->items()) {
        auto step = read_step(v);
        if (!step) return std::nullopt;
        kit.steps.push_back(std::move(*step));
    }
    for (const auto& v : outputs->items()) {
        if (!v.is_string()) return std::nullopt;
        kit.outputs.push_back(v.as_string());
    }
    return kit;
}

// Stops at the first broken rule, and the label in the error names the kind of item, not its id.
// The sets below hold views into the strings of the kit, so the kit must stay unchanged while this
// runs.
std::expected<void, StorageError> validate_kit(const Kit& kit) {
    if (!model::is_valid_identifier(kit.id)) return invalid("kit");
    if (auto ok = check_name(kit.name, "kit name"); !ok) return ok;
    if (kit.description.size() > kMaxDescriptionBytes || model::has_control_character(kit.description)) {
        return invalid("kit");
    }
    // A kit may have no inputs, but it needs at least one step, at least one output and a version
    // of 1 or more.
    if (kit.version == 0 || kit.steps.empty() || kit.steps.size() > kMaxKitSteps ||
        kit.inputs.size() > kMaxKitInputs || kit.outputs.empty()) {
        return invalid("kit");
    }
    // Inputs and steps share one id space.
    std::set<std::string_view> ids;
    for (const auto& input : kit.inputs) {
        if (!model::is_valid_identifier(input.id)) return invalid("kit input");
        if (auto ok = check_name(input.name, "kit input name"); !ok) return ok;
        // insert reports false for an id already in the set. An input "a" followed by a step "a"
        // is therefore refused in the step loop, just like two inputs named "a".
        if (!ids.insert(input.id).second) return invalid("kit");
    }
    // Kept apart from the shared id set because outputs are checked against steps alone; an output
    // that names an input is not in this list.
    std::set<std::string_view> steps;
    for (const auto& step : kit.steps) {
        if (!model::is_valid_identifier(step.id)) return invalid("kit step");
        if (auto ok = check_name(step.label, "kit step label"); !ok) return ok;
        const auto kind = step.field_type.kind();
        // A step has to be a formula or an enrichment. Any other field kind is refused even when
        // its id is new.
        if (!ids.insert(step.id).second ||
            (kind != model::FieldType::Kind::Formula && kind != model::FieldType::Kind::Enrichment)) {
            return invalid("kit");
        }
        steps.insert(step.id);
    }
    if (model::has_unlisted_or_repeated_name(kit.outputs, steps)) return invalid("kit");
    return {};
}

// Three outcomes must be kept apart: an error, a successful empty optional when the workspace has
// no such kit, and a kit that passed validation. The query is bound to the workspace of the store,
// so a kit with the same id in another workspace is not found.
std::expected<std::optional<Kit>, StorageError> load_kit(const StoreHandle& store,
                                                         std::string_view kit_id) {
    if (!model::is_valid_identifier(kit_id)) return invalid("kit");
    auto st = Statement::prepare(
        store.connection(), "SELECT definition_json FROM kits WHERE workspace_id = ?1 AND id = ?2");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, store.workspace_id()); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, kit_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Kit>{};
    auto kit = read_kit_definition(st->text(0));
    // Stored text that cannot be read counts as a storage failure, whereas a readable definition
    // that breaks a rule returns the validation error below.
    if (!kit) return std::unexpected(StorageError::storage_failed());
    if (auto ok = validate_kit(*kit); !ok) return std::unexpected(ok.error());
    return std::optional<Kit>{std::move(*kit)};
}

namespace {

// Holds one row of kit_instances with the mapping still as raw JSON text, so that parsing it can
// wait until all rows have been read.
struct KitInstanceRow {
    std::string id;
    std::string table_id;
    std::string kit_id;
    std::uint32_t kit_version = 0;
    std::string mapping_json;
};

// The column numbers follow the SELECT list in load_kit_instance_statuses, so changing that list
// means changing them here too. A version outside the 32-bit range is an error instead of being
// cut down by the cast.
std::expected<KitInstanceRow, StorageError> read_kit_instance_row(const Statement& st) {
    const std::int64_t version = st.int64(3);
    if (version < 0 || version > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(StorageError::storage_failed());
    }
    return KitInstanceRow{st.text(0), st.text(1), st.text(2), static_cast<std::uint32_t>(version),
                          st.text(4)};
}

std::expected<KitInstance, StorageError> load_kit_instance_fields(const KitInstanceRow& row,
                                                                  Statement& fields) {
    KitInstance instance{row.id, row.table_id, row.kit_id, row.kit_version, {}, {}};
    // The statement is shared by all instances and was stepped to its end for the previous one.
    // SQLite refuses new bindings until it has been reset.
    fields.reset();
    if (auto ok = fields.bind_text(1, row.id); !ok) return std::unexpected(ok.error());
    for (;;) {
        auto next = fields.step();
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        instance.fields.emplace(fields.text(0), fields.text(1));
    }
    auto mapping = json::parse(row.mapping_json);
    if (!mapping || !mapping->is_object()) return std::unexpected(StorageError::storage_failed());
    for (const auto& m : mapping->members()) {
        // One mapping value that is not a string fails the instance, and with it the whole status
        // call.
        if (!m.value.is_string()) return std::unexpected(StorageError::storage_failed());
        instance.mapping.emplace(m.key, m.value.as_string());
    }
    return instance;
}

// Takes the instance by value and moves it into the status as the last step, since both branches
// still read its fields before that.
std::expected<KitInstanceStatus, StorageError> resolve_kit_instance_status(
    const StoreHandle& store, KitInstance instance, const std::vector<Field>& table_fields) {
    auto kit = load_kit(store, instance.kit_id);
    if (!kit) return std::unexpected(kit.error());
    KitInstanceStatus status;
    // A missing kit is a reportable state, not an error, so the other instances of the table can
    // still be listed.
    if (!*kit) {
        status.problems = std::vector<KitProblem>{KitProblem{KitProblem::KitMissing{}}};
        // Without a kit there is no step order to follow, so the links are listed in table field
        // order. Links to fields that are not in the table are left out, and none is marked as an
        // output.
        for (const auto& field : table_fields) {
            for (const auto& [step_id, field_id] : instance.fields) {
                if (field_id == field.id) status.fields.push_back({step_id, field_id, false});
            }
        }
        status.instance = std::move(instance);
        return status;
    }
    status.kit_name = (*kit)->name;
    std::vector<model::KitInput> inputs;
    for (const auto& input : (*kit)->inputs) inputs.push_back({input.id, input.value_type});
    std::vector<model::KitTableField> fields;
    for (const auto& field : table_fields) fields.push_back({field.id, field.field_type});
    model::KitMapping mapping(instance.mapping.begin(), instance.mapping.end());
    auto problems = model::kit_input_problems(inputs, mapping, fields).collect();
    // Assigned only when there is something to report, so a status without problems keeps the
    // default value.
    if (!problems.empty()) status.problems = std::move(problems);
    const auto& outputs = (*kit)->outputs;
    // Follows the step order of the kit as it is now. A step the instance has no field for is
    // skipped; with steps a and b, outputs holding b, and fields for both, a is listed with false
    // and b with true.
    for (const auto& step : (*kit)->steps) {
        auto it = instance.fields.find(step.id);
        if (it == instance.fields.end()) continue;
        status.fields.push_back({step.id, it->second,
                                 std::find(outputs.begin(), outputs.end(), step.id) !=
                                     outputs.end()});
    }
    status.instance = std::move(instance);
    return status;
}

}  // namespace

// Instances without a single field row are filtered out by the EXISTS clause. The result is
// ordered by creation time, with the id breaking ties so that the order is stable.
std::expected<std::vector<KitInstanceStatus>, StorageError> load_kit_instance_statuses(
    const StoreHandle& store, std::string_view table_id, const std::vector<Field>& fields) {
    sqlite3* db = store.connection();
    auto instances = Statement::prepare(
        db,
        "SELECT id, table_id, kit_id, kit_version, mapping_json FROM kit_instances AS i "
        "WHERE (table_id = ?1 OR id = ?2) AND EXISTS (SELECT 1 FROM kit_instance_fields AS f "
        "WHERE f.instance_id = i.id) ORDER BY created_at_utc_ms, id");
    if (!instances) return std::unexpected(instances.error());
    // Prepared once here and rebound for each instance in the second pass.
    auto field_rows =
        Statement::prepare(db, "SELECT step_id, field_id FROM kit_instance_fields WHERE "
                               "instance_id = ?1");
    if (!field_rows) return std::unexpected(field_rows.error());
    if (auto ok = instances->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    if (auto ok = instances->bind_text(2, ""); !ok) return std::unexpected(ok.error());
    // Three passes in query order, so that an unreadable mapping of a later instance is
    // reported before a bad definition of an earlier one.
    std::vector<KitInstanceRow> rows;
    for (;;) {
        auto next = instances->step();
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        auto row = read_kit_instance_row(*instances);
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    std::vector<KitInstance> loaded;
    for (const auto& row : rows) {
        auto instance = load_kit_instance_fields(row, *field_rows);
        if (!instance) return std::unexpected(instance.error());
        loaded.push_back(std::move(*instance));
    }
    std::vector<KitInstanceStatus> statuses;
    for (auto& instance : loaded) {
        // The instance is moved out, so the entries of loaded must not be read after this loop.
        auto status = resolve_kit_instance_status(store, std::move(instance), fields);
        if (!status) return std::unexpected(status.error());
        statuses.push_back(std::move(*status));
    }
    return statuses;
}

}  // namespace zevadev::storage
