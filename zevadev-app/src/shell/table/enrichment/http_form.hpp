#pragma once

// The HTTP request form of the enrichment sidebar: an HTTPS endpoint called once per row, its
// method, a new or saved key made of request headers, the bindings of row values into the
// request, limits, and the saved requests that can be reused or saved anew.
//
// Header values are secrets: their inputs are masked, and every copy read out of them for a
// save sits in a wiping buffer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/enrichment/method_form/method_form.hpp"
#include "zevadev/desktop_runtime/command/custom_http_commands.hpp"
#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class EnrichmentSidebar;

inline constexpr const char* kHttpMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
inline constexpr std::size_t kMaxHeaderRows = 8;
inline constexpr std::size_t kMaxBindingRows = 32;
inline constexpr std::uint64_t kDefaultTimeoutMs = 30000;

enum class BindingPlace : std::uint8_t { Query, Body, Header };
enum class BindingSourceKind : std::uint8_t { Field, JsonPath, Literal };

struct BindingRow {
    std::optional<std::string> field_id;
    std::optional<platform::json::Value> loaded_literal;  // as a saved request held it
    ui::Entity<ui::TextInput> key_input = make_form_input("http-binding-key", "Key");
    ui::Entity<ui::TextInput> value_input =
        make_form_input("http-binding-value", "Value, or /path in the field");
    bool required = true;
    BindingPlace place = BindingPlace::Body;
    BindingSourceKind source_kind = BindingSourceKind::Field;
};

struct HeaderRow {
    ui::Entity<ui::TextInput> name_input;
    ui::Entity<ui::TextInput> value_input;  // masked
};

struct HttpForm {
    std::vector<FieldChoice> field_choices;
    std::vector<BindingRow> binding_rows;
    std::vector<HeaderRow> header_rows;
    std::vector<desktop_runtime::ListedCustomHttpRequest> saved_requests;  // with their key names
    std::vector<desktop_runtime::ListedCustomHttpKey> saved_keys;
    std::optional<desktop_runtime::ListedCustomHttpKey> chosen_key;  // none: a new key
    std::optional<desktop_runtime::ListedCustomHttpRequest> reused_request;
    ui::Entity<ui::TextInput> label_input =
        make_form_input("http-label-input", "e.g. Company lookup");
    ui::Entity<ui::TextInput> description_input =
        make_form_input("http-description", "What it does, for whoever reuses it");
    ui::Entity<ui::TextInput> endpoint_input = make_form_input("http-endpoint", "https://");
    ui::Entity<ui::TextInput> key_name_input =
        make_form_input("http-key-name", "Key name, e.g. Production");
    ui::Entity<ui::TextInput> timeout_input = make_form_input("http-timeout", "");
    ui::Entity<ui::TextInput> max_requests_input = make_form_input("http-max-requests", "");
    ui::Entity<ui::TextInput> per_ms_input = make_form_input("http-per-ms", "");
    ui::Entity<ui::TextInput> first_n_input = make_form_input("http-first-n", "");
    bool save_as_template = false;
    bool saved_lists_loaded = false;
    std::uint8_t http_method = 1;  // index into kHttpMethods
    // The stored custom HTTP method of the column being edited: an update keeps it whole.
    std::optional<model::EnrichmentConfig> loaded_config;
};

// A new form: POST, one Body binding "email" from the first field, one empty header row, the
// limits 30000 ms, 5 per 1000 ms and first 10.
HttpForm build_http_form(std::vector<FieldChoice> field_choices);

// The form of a stored HTTP request column: its label, request and limits; the update keeps the
// stored method (id, key) whole.
HttpForm build_http_form_for_column(std::vector<FieldChoice> field_choices,
                                    const std::string& label,
                                    const model::EnrichmentConfig& config);

// A row as the form adds one: Body, Field from the first field choice, required, empty inputs.
BindingRow new_binding_row(const std::vector<FieldChoice>& field_choices);
HeaderRow new_header_row();

// The row as a binding of the request, or none (blank key, or no field for a field source).
std::optional<model::Binding> binding_from_row(const BindingRow& row);

// An https endpoint, at least one binding with every row converting, and for a new key header
// rows each with both name and value or neither.
bool can_create_http_column(const HttpForm& form);
// The same and a label.
bool can_save_http_template(const HttpForm& form);

// The header rows with a name, as key fields (trimmed; the values in wiping buffers).
std::vector<desktop_runtime::SecretKeyField> header_pairs_from_rows(const HttpForm& form);

// The configuration of the column, from the form's inputs; the limits read with their
// defaults (an empty or 0 timeout gives the form's 30000 ms).
model::EnrichmentConfig build_http_enrichment_config(const HttpForm& form);

ui::Element http_form_body(EnrichmentSidebar& sidebar, HttpForm& form,
                           ui::ViewContext<EnrichmentSidebar>& cx);

// Redraws the sidebar when one of the form's inputs changes.
void watch_http_form_inputs(EnrichmentSidebar& sidebar,
                            const ui::WeakEntity<EnrichmentSidebar>& self);

}  // namespace zevadev::app
