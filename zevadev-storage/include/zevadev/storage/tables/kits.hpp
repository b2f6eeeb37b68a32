#pragma once

// Kits: ready-made sets of computed columns attached to a table.
//
// A definition (table `kits`, one JSON document per kit and workspace) declares the inputs it
// reads from the table, the steps (formula or enrichment columns) it adds and which steps are
// its results. An instance (tables `kit_instances`, `kit_instance_fields`) attaches one kit to
// one table: its mapping names the field that feeds each input, its field rows the field that
// realises each step. The store only reads both; the status of an instance lists its fields and
// the mapping problems that keep it from running.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/kit_input.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxKitSteps = 20;
inline constexpr std::size_t kMaxKitInputs = 20;

struct KitInput {
    std::string id;
    std::string name;
    model::KitValueType value_type = model::KitValueType::Any;
};

struct KitStep {
    std::string id;
    std::string label;
    model::FieldType field_type;
};

struct Kit {
    std::string id;
    std::string name;
    std::string description;
    std::uint32_t version = 0;
    std::vector<KitInput> inputs;
    std::vector<KitStep> steps;
    std::vector<std::string> outputs;  // step ids
};

// The JSON form of a definition, without checks beyond it; nothing when it does not read (not
// an object, a key missing or repeated, a value of the wrong type, a version out of range, an
// unknown value type, a field type the reader refuses). Unknown keys are skipped.
std::optional<Kit> read_kit_definition(std::string_view text);

// The definition's rules, the first that fails as InvalidValue "kit", "kit name", "kit input",
// "kit input name", "kit step" or "kit step label".
std::expected<void, model::StorageError> validate_kit(const Kit& kit);

// The workspace's definition of the kit, or none. InvalidValue "kit" for an id that breaks the
// identifier rule (before any read), StorageFailed for an unreadable document, then
// validate_kit's errors.
std::expected<std::optional<Kit>, model::StorageError> load_kit(const StoreHandle& store,
                                                                std::string_view kit_id);

struct KitInstance {
    std::string id;
    std::string table_id;
    std::string kit_id;
    std::uint32_t kit_version = 0;
    std::map<std::string, std::string> mapping;  // input id → field id
    std::map<std::string, std::string> fields;   // step id → field id
};

struct KitInstanceField {
    std::string step_id;
    std::string field_id;
    bool is_output = false;
    friend bool operator==(const KitInstanceField&, const KitInstanceField&) = default;
};

// KitMissing, Unmapped, MissingField, TypeMismatch.
using KitProblem = model::KitInputProblem;

struct KitInstanceStatus {
    KitInstance instance;
    std::string kit_name;  // empty when the kit has no definition
    std::vector<KitInstanceField> fields;
    std::optional<std::vector<KitProblem>> problems;  // absent, or at least one
};

// The statuses of the table's instances that still have fields, oldest first (then by id).
// `fields` are the table's fields in table order. StorageFailed for database failures and
// unreadable mappings or definitions; load_kit's errors for a kit that fails its checks.
std::expected<std::vector<KitInstanceStatus>, model::StorageError> load_kit_instance_statuses(
    const StoreHandle& store, std::string_view table_id, const std::vector<Field>& fields);

}  // namespace zevadev::storage
