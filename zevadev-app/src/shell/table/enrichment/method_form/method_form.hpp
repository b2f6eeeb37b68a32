#pragma once

// The method form of the enrichment sidebar: the provider method a column runs, the provider's
// saved keys and which of them the column uses. The HTTP request form holds the saved requests
// and keys of a custom HTTP column.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "shell/table/enrichment/ai_schema.hpp"
#include "shell/table/enrichment/condition_section.hpp"
#include "shell/table/enrichment/picks.hpp"
#include "zevadev/connector_kit/integration/object_options.hpp"
#include "zevadev/desktop_runtime/command/custom_http_commands.hpp"
#include "zevadev/desktop_runtime/enrichment/json_sources.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::app {

class Shell;

// One saved key of a provider as the vault lists it: never its secret.
struct SavedKey {
    std::string id, name;
    bool is_default = false;
    friend bool operator==(const SavedKey&, const SavedKey&) = default;
};

// Which key a method column or a waterfall step uses.
struct CredentialChoice {
    enum class Kind : std::uint8_t { Managed, SavedKey, DefaultKey } kind = Kind::DefaultKey;
    std::string key_id;  // SavedKey
    friend bool operator==(const CredentialChoice&, const CredentialChoice&) = default;
};

// One line of a key picker; no id for the managed key.
struct CredentialChoiceEntry {
    std::optional<std::string> key_id;
    std::string label;
    friend bool operator==(const CredentialChoiceEntry&, const CredentialChoiceEntry&) = default;
};

inline constexpr const char* kManagedKeyLabel = "Zevadev key";

// Default keys first, otherwise in the vault's order (stable).
void order_saved_keys(std::vector<SavedKey>& keys);
// The ordered keys, then the managed key when offered.
std::vector<CredentialChoiceEntry> provider_credential_choices(bool managed_offered,
                                                               const std::vector<SavedKey>& keys);

// A single-line input of a form, with its element id and placeholder.
ui::Entity<ui::TextInput> make_form_input(std::string id, std::string placeholder);

// The options of one method input: loading, loaded, or the sentence of the failed load.
using InputOptionsEntry =
    std::variant<std::monostate, std::vector<connector_kit::OptionItem>, std::string>;

// A field of the table a form can read from.
struct FieldChoice {
    std::string id, label;
    friend bool operator==(const FieldChoice&, const FieldChoice&) = default;
};

// Field id → the icon its column shows in the grid (a toolkit icon name); shared by the forms.
using FieldIcons = std::map<std::string, std::string>;
// The field's icon, or "" when there is none.
std::string field_icon(const FieldIcons* icons, const std::string& field_id);
// The icons of the open table's fields as its grid shows them; empty without a grid.
std::shared_ptr<const FieldIcons> table_field_icons(const Shell& shell);

// A path known inside a JSON field's values, as the sidebar's load finds them.
using JsonPathNode = desktop_runtime::JsonPathNode;

// The open mention popup of a prompt input: what was typed after the trigger character, which
// sits at byte `start` of the input's text.
struct MentionMenu {
    std::string input, query;
    std::size_t start = 0;
    friend bool operator==(const MentionMenu&, const MentionMenu&) = default;
};

struct MethodForm {
    std::string provider_id, method_id;
    std::string title;                        // the method's label, or the column's
    std::string provider_label;               // the provider's display name
    std::optional<std::string> column_label;  // of the column being edited
    std::vector<SavedKey> saved_keys;         // ordered
    bool has_saved_keys = false;              // only ever set
    bool managed_available = false;
    CredentialChoice credential;
    std::uint64_t options_generation = 0;
    // By input key: loading (none), the loaded options, or the sentence of a failed load.
    std::map<std::string, InputOptionsEntry> input_options;

    // What the settings body edits. The inputs are made with the form and live as long as it.
    std::string icon_key;         // the provider's logo
    std::string suggested_label;  // the column name proposed for the method, may be empty
    ui::Entity<ui::TextInput> label_input = make_form_input("enrichment-label-input", "Column name");
    ui::Entity<ui::TextInput> output_path_input =
        make_form_input("enrichment-output-path", "/value");
    ui::Entity<ui::TextInput> first_n_input = make_form_input("enrichment-first-n", "All rows");
    ui::Entity<ui::TextInput> condition_input =
        make_form_input("enrichment-condition-formula", "{Email} != \"\"");
    bool condition_enabled = false;
    ConditionPreview condition;
    ui::Task condition_check_task;  // the pending check of `condition_input`; dropping cancels it
    bool advanced_open = false;

    // The method's inputs, as the catalog declares them; `method_available` is false for a
    // method the catalog does not offer for enrichment columns.
    bool method_available = false;
    std::vector<std::string> required_inputs, further_inputs;
    std::vector<std::vector<std::string>> alternative_input_sets;
    std::vector<FieldChoice> field_choices;  // the table's fields that can feed an input
    model::InputMap bindings;                // by input name; an input without one is unbound
    std::set<std::string> typed_inputs;      // typed into `text_inputs` instead of bound
    std::map<std::string, ui::Entity<ui::TextInput>> text_inputs;
    bool web_search_inputs_shown = false;
    // Paths known inside the values of the table's JSON fields, by field id.
    desktop_runtime::JsonSourceMap json_paths;
    std::optional<MentionMenu> mention_menu;
    // The trigger of a mention closed with Escape: typing on after it does not reopen the popup.
    std::optional<std::pair<std::string, std::size_t>> mention_dismissed;

    // The output fields editor, present only for a method with a "schema" input.
    std::optional<std::vector<SchemaRow>> schema_rows;
    bool schema_json_mode = false;
    std::optional<ui::Entity<ui::TextInput>> schema_text;
    std::optional<std::string> schema_error;  // the last refused switch to Fields
    // The stored configuration of the column being edited: what the form does not edit stays.
    std::optional<model::EnrichmentConfig> loaded_config;
};

// The method's inputs from the catalog: required and further inputs, the alternative sets, and
// a text input for typing each input's value.
void fill_method_inputs(MethodForm& form);

// The form for a pick (a new column) or for a stored configuration (an existing column); the
// stored credential wins over the provider's default.
MethodForm build_method_form(
    const std::optional<EnrichmentPick>& pick,
    const std::optional<std::pair<std::string, model::EnrichmentConfig>>& existing,
    std::vector<SavedKey> saved_keys, std::vector<FieldChoice> field_choices = {});

}  // namespace zevadev::app
