/*
 * Turns the enrichment sidebar's form into a stored column. start_column_save checks the form and
 * copies what it needs into a ColumnSaveRequest, column_save_job writes that request by the kind
 * of workspace it holds, and apply_column_save_result brings the outcome back to the sidebar or,
 * once that is gone, to the shell. The request's kind steers the write of a new column: 0 is a
 * plain HTTP request, 1 an HTTP request also saved as a template, 2 a reused saved request and 3 a
 * catalog method. The job works from the request alone and never reads the form.
 */
#include "shell/table/enrichment/column_save.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/condition_refs.hpp"
#include "shell/table/enrichment/http_form.hpp"
#include "shell/table/enrichment/method_form/input_rows.hpp"
#include "shell/table/enrichment/method_form/method_body.hpp"
#include "shell/table/enrichment/method_form/prompt_fields.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_cloud/cloud_http_vault.hpp"
#include "zevadev/desktop_cloud/push_wake_signal.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_runtime/command/attributed_commands.hpp"
#include "zevadev/desktop_runtime/command/table_column_commands.hpp"
#include "zevadev/desktop_runtime/services/store_custom_http_services.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace dr = desktop_runtime;
namespace kit = connector_kit;
namespace json = platform::json;

namespace {

// Both the clamp for the typed row count and the upper value stored beside it in the scope. It
// fits in 32 bits, which the narrowing cast in build_method_enrichment_config relies on.
inline constexpr std::uint32_t kMethodFirstNMax = 100000;
// Returned when a new key has to be stored for a cloud workspace but the request carries no vault.
inline constexpr std::string_view kCloudVaultUnavailable =
    "Keys for HTTP requests in a cloud workspace aren't available in this version yet.";

std::string read_text(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& t) { return t.text(); });
}

// Returns an owned string because callers pass temporaries such as read_text's result, and a view
// into one would dangle.
std::string trimmed(const std::string& text) { return std::string(model::trim_white_space(text)); }

// The inputs a save uses: bindings, and the typed text of inputs in typed mode as a string.
model::InputMap method_input_values(const MethodForm& form) {
    // Starts from the stored bindings and lets typed text override them. Clearing a typed field
    // removes its binding, so a required input counts as unmapped again instead of keeping its
    // earlier value.
    model::InputMap out = form.bindings;
    for (const auto& name : form.typed_inputs) {
        auto it = form.text_inputs.find(name);
        if (it == form.text_inputs.end()) continue;
        std::string text = read_text(it->second);
        if (model::is_blank(text))
            out.erase(name);
        else if (input_row_kind(form, name) == InputRowKind::Prompt)
            // Typed with labels, stored with ids (the store refuses a label as a source field).
            out.insert_or_assign(name, model::InputBinding::template_text(
                                           prompt_template_for_save(text, form.field_choices)));
        else
            out.insert_or_assign(name,
                                 model::InputBinding::value(json::Value::string(trimmed(text))));
    }
    // Runs after the loop, so it works on a map that already holds the typed inputs.
    schema_input_value(form, out);
    return out;
}

// True for an empty list, so a method without required inputs passes.
bool all_bound(const std::vector<std::string>& inputs, const model::InputMap& values) {
    return std::all_of(inputs.begin(), inputs.end(),
                       [&](const std::string& n) { return values.contains(n); });
}

// The catalog's label for an input, or the raw key when the catalog lacks the method or the input,
// so that a note still names something.
std::string input_label(const MethodForm& form, const std::string& name) {
    if (const auto* method = kit::catalog_find_method(form.provider_id, form.method_id))
        for (const auto& input : method->inputs)
            if (input.key == name) return kit::catalog_input_label(input);
    return name;
}

// One storage error gets its own wording because the user can act on it by entering the key again;
// all others show their own display text.
std::string message_of(const dr::CommandError& error) {
    if (error.is_storage() && error.storage().kind() == model::StorageErrorKind::InvalidValue &&
        error.storage().label() == "custom http key origin")
        return "Enter the key again to allow this HTTP request to use it for this host and port.";
    return error.display();
}

// No placement gives no anchor. Any nonzero side becomes true in the anchor.
std::optional<storage::ColumnAnchor> anchor_of(const std::optional<InsertPosition>& placement) {
    if (!placement) return std::nullopt;
    return storage::ColumnAnchor{placement->field_id, placement->side != 0};
}

// Writes to a local store in one of three ways: an update of an existing column, a new method
// column, or a new HTTP column. It moves the config and the key out of the request in the HTTP
// case, so a request can be used for one save only.
std::expected<void, std::string> save_local(const LocalStoreAccess& local, ColumnSaveRequest& r) {
    auto workspace = local.workspace;
    const dr::AccessState& access = *local.access;
    if (r.editing_field_id) {
        // An update never stores a key or a template.
        auto done = dr::update_enrichment_column_command(workspace, access, r.table_id,
                                                         *r.editing_field_id, r.label, r.config);
        if (!done) return std::unexpected(message_of(done.error()));
        return {};
    }
    // Method columns need no HTTP services or key handling, so they take the plain add command and
    // return before the HTTP request is built.
    if (r.kind == 3) {
        using Kind = dr::telemetry::ColumnKind;
        // This grouping feeds the telemetry event only; it has no effect on the column that is
        // stored.
        const Kind kind = r.config.provider_id == "openai" || r.config.provider_id == "anthropic"
                              ? Kind::Ai
                          : r.config.provider_id == "custom_http" ? Kind::Http
                                                                  : Kind::Single;
        auto added = dr::add_enrichment_column_command(workspace, access, r.table_id, r.label,
                                                       r.config, anchor_of(r.placement));
        if (!added) return std::unexpected(message_of(added.error()));
        // Sent after the add has succeeded, so a failed save is not counted. Updates returned
        // earlier and send no creation event.
        dr::telemetry::capture_event_if_enabled(
            dr::telemetry::events::EnrichmentColumnCreated{kind});
        return {};
    }
    dr::CustomHttpColumnRequest http;
    http.table_id = r.table_id;
    http.label = r.label;
    if (r.placement) http.placement.after_field_id = r.placement->field_id;
    http.config = std::move(r.config);
    // Kind 0 matches neither branch and leaves the source at its default: the request is neither
    // saved as a template nor taken from one.
    if (r.kind == 1)
        http.source = dr::request_source::Save{r.description};
    else if (r.kind == 2)
        http.source = dr::request_source::Saved{r.reused_method_id};
    http.key = std::move(r.new_key);
    auto services = dr::make_store_custom_http_services();
    auto added = dr::add_request_column_command(workspace, access, *services, std::move(http));
    if (!added) return std::unexpected(message_of(added.error()));
    dr::telemetry::capture_event_if_enabled(
        dr::telemetry::events::EnrichmentColumnCreated{dr::telemetry::ColumnKind::Http});
    return {};
}

// Adds or updates the column inside the role-fenced edit. The config is a separate parameter
// because the new-key path passes a copy that already carries the method and credential ids, while
// other saves pass the request's own config.
std::expected<void, dr::CommandError> fenced_add(const desktop_cloud::FencedWorkspace& fenced,
                                                 const ColumnSaveRequest& r,
                                                 const model::EnrichmentConfig& config) {
    auto done = desktop_cloud::run_role_fenced_edit(
        fenced, dr::WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) -> std::expected<void, model::StorageError> {
            // The presence of a field id decides between update and add. Placement matters to the
            // add alone; an update leaves it unread.
            if (r.editing_field_id) {
                auto u = storage::update_enrichment_column(store, r.table_id, *r.editing_field_id,
                                                           r.label, config);
                if (!u) return std::unexpected(std::move(u.error()));
                return {};
            }
            auto a = storage::add_enrichment_column(store, r.table_id, r.label, config,
                                                    anchor_of(r.placement));
            if (!a) return std::unexpected(std::move(a.error()));
            return {};
        });
    if (!done) return std::unexpected(std::move(done.error()));
    // Signalled only after the edit has succeeded, and the signal may be null.
    if (fenced.push_wake_signal) fenced.push_wake_signal->set();
    return {};
}

// The checks a key's headers pass before they leave for the cloud: at most 8, valid names,
// values of at most 512 bytes without control characters. Read in place: no copy of a value.
std::expected<void, model::StorageError> check_cloud_key_headers(
    const std::vector<dr::SecretKeyField>& fields) {
    // Every refusal gives this same error, so the message doesn't tell which header failed or why.
    // An empty list is refused too: this path exists to store a key, and a key without headers has
    // nothing to store.
    const auto refused = model::StorageError::invalid_value("custom http auth header");
    if (fields.empty() || fields.size() > model::kMaxCustomHttpKeyFields)
        return std::unexpected(refused);
    for (const auto& f : fields) {
        const std::string_view value(reinterpret_cast<const char*>(f.value.data()),
                                     f.value.size());
        if (!model::validate_request_header_name(f.name) ||
            value.size() > model::kMaxCustomHttpKeyValueBytes ||
            !model::validate_request_header_value(value))
            return std::unexpected(refused);
    }
    return {};
}

// A member's new HTTP column with a new key: the key goes to the cloud vault first, then the
// column names it; a column that cannot be added takes its key out of the vault again.
std::expected<void, dr::CommandError> fenced_http_with_new_key(
    const desktop_cloud::FencedWorkspace& fenced, desktop_cloud::CloudHttpVault& vault,
    ColumnSaveRequest& r, dr::key_choice::New& key) {
    // The vault's permission check comes first and yields the target that both the add and the
    // later removal use.
    auto target = vault.guard_cloud_vault_change(dr::WorkspaceCapability::ManageIntegrations);
    if (!target) return std::unexpected(std::move(target.error()));
    // A copy, so the ids filled in below don't change the request.
    model::EnrichmentConfig config = r.config;
    if (!config.custom_http)
        return std::unexpected(model::StorageError::invalid_value("custom http config"));
    // The key is stored together with the endpoint's origin, so an endpoint without a usable
    // origin has to stop the save before the vault is touched.
    auto origin = model::custom_http_endpoint_origin(config.custom_http->endpoint);
    if (!origin) return std::unexpected(std::move(origin.error()));
    // The method id is made up front because the vault needs the provider id derived from it
    // before the column exists. The same id must then go into the config, or the column and its
    // key would belong to different methods.
    auto method_id = model::new_custom_http_method_id();
    if (!method_id) return std::unexpected(std::move(method_id.error()));
    auto provider_id = model::validate_method_ref(*method_id);
    if (!provider_id) return std::unexpected(std::move(provider_id.error()));
    // Has to run before the loop below moves the values out of the fields; afterwards there would
    // be nothing left to check.
    if (auto ok = check_cloud_key_headers(key.fields); !ok)
        return std::unexpected(std::move(ok.error()));
    // A missing name and one made only of white space both become "Default".
    std::string name = key.name ? trimmed(*key.name) : std::string();
    if (name.empty()) name = "Default";
    std::vector<desktop_cloud::CloudHttpHeader> headers;
    headers.reserve(key.fields.size());
    for (auto& f : key.fields) headers.emplace_back(f.name, std::move(f.value));
    auto credential = vault.add_cloud_http_key(*target, *provider_id, name, headers, *origin);
    headers.clear();  // the values wipe themselves
    if (!credential) return std::unexpected(std::move(credential.error()));
    // The method id is held in two places, the config and its custom HTTP part, and both must be
    // set to the same value.
    config.method_id = *method_id;
    config.custom_http->method_id = *method_id;
    config.custom_http->credential_id = *credential;
    auto added = fenced_add(fenced, r, config);
    // The result of the removal is ignored on purpose: the caller gets the reason the column could
    // not be added, even if the key could not be taken out again.
    if (!added) {
        (void)vault.remove_cloud_credential(*target, *credential);
        return added;
    }
    return {};
}

std::expected<void, std::string> save_fenced(const desktop_cloud::FencedWorkspace& fenced,
                                             ColumnSaveRequest& r) {
    // Only new HTTP columns get the checks below. Updates and method columns go straight to the
    // fenced edit.
    if (!r.editing_field_id && r.kind != 3) {
        // Templates, reused requests and saved keys of a member's HTTP column would live in the
        // cloud vault, which only takes new keys so far.
        const bool saved_key = std::holds_alternative<dr::key_choice::Existing>(r.new_key);
        if (r.kind != 0 || saved_key)
            return std::unexpected(
                model::StorageError::invalid_value("saved http request").display());
        // A request with no key holds neither alternative and falls through to the plain add, so
        // an HTTP column without authentication needs no vault.
        if (auto* key = std::get_if<dr::key_choice::New>(&r.new_key)) {
            if (!r.cloud_http_vault)
                return std::unexpected(std::string(kCloudVaultUnavailable));
            auto done = fenced_http_with_new_key(fenced, *r.cloud_http_vault, r, *key);
            if (!done) return std::unexpected(message_of(done.error()));
            return {};
        }
    }
    auto done = fenced_add(fenced, r, r.config);
    if (!done) return std::unexpected(message_of(done.error()));
    return {};
}

}  // namespace

// Reads a positive whole number and gives the fallback for anything else. " +25 " gives 25, while
// "", "0", "-5", "12 rows" and a number too large for 64 bits all give the fallback.
std::uint64_t read_number(std::string_view text, std::uint64_t fallback) {
    std::string_view t = model::trim_white_space(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return fallback;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The end check rejects trailing characters: "12 rows" parses as 12 but stops before the end
    // of the text.
    if (ec != std::errc{} || end != t.data() + t.size() || value == 0) return fallback;
    return value;
}

// Names what is still to be mapped, or nothing when the inputs suffice. Required inputs come
// first, and only the first missing one is named. It follows the same input rules as
// can_create_method_column and the two must stay in step, or the form would refuse to save without
// saying why.
std::optional<std::string> method_blocked_note(const MethodForm& form) {
    const model::InputMap values = method_input_values(form);
    for (const auto& name : form.required_inputs)
        if (!values.contains(name)) return "Map " + input_label(form, name);
    const auto& sets = form.alternative_input_sets;
    if (sets.empty()) return std::nullopt;
    // A set without inputs asks for nothing, so the alternatives are already met.
    if (std::any_of(sets.begin(), sets.end(), [](const auto& s) { return s.empty(); }))
        return std::nullopt;
    if (std::any_of(sets.begin(), sets.end(), [&](const auto& s) { return all_bound(s, values); }))
        return std::nullopt;
    // Inputs of one set are joined by " + " and sets by ", or ". For sets {email, name} and
    // {domain}, labelled Email, Name and Domain, the note reads "Map Email + Name, or Domain".
    std::string note = "Map ";
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (i) note += ", or ";
        for (std::size_t j = 0; j < sets[i].size(); ++j) {
            if (j) note += " + ";
            note += input_label(form, sets[i][j]);
        }
    }
    return note;
}

// Covers everything a method column needs, not just its inputs: an available method, a key where
// the provider takes one, an output path and a valid schema. It only reads the form, and
// fill_method_save_request asks it again at save time.
bool can_create_method_column(const MethodForm& form) {
    if (!form.method_available) return false;
    if (!form.has_saved_keys && !takes_no_key(form.provider_id)) return false;
    // The path must start with a slash: "/data/email" passes, "data/email" and blank text do not.
    const std::string path = trimmed(read_text(form.output_path_input));
    if (path.empty() || path.front() != '/') return false;
    // A schema the editor refuses would be dropped on save; the column waits for a valid one.
    if (current_schema_result(form).kind == SchemaResult::Kind::Error) return false;
    const model::InputMap values = method_input_values(form);
    if (!all_bound(form.required_inputs, values)) return false;
    const auto& sets = form.alternative_input_sets;
    // An empty list of sets means there are no alternatives to satisfy; otherwise one fully bound
    // set is enough.
    if (!sets.empty() &&
        std::none_of(sets.begin(), sets.end(), [&](const auto& s) { return all_bound(s, values); }))
        return false;
    return true;
}

model::EnrichmentConfig build_method_enrichment_config(const MethodForm& form,
                                                       std::optional<std::string> run_condition) {
    // What the form does not edit (credit cap, further keys) stays as it was stored.
    model::EnrichmentConfig config = form.loaded_config.value_or(model::EnrichmentConfig{});
    // The input map is replaced as a whole, not merged, so a binding removed in the form also
    // disappears from the stored column.
    config.provider_id = form.provider_id;
    config.method_id = form.method_id;
    config.input_map = method_input_values(form);
    config.output_path = trimmed(read_text(form.output_path_input));
    // Blank or unreadable text counts as 1 and large numbers are cut to the maximum: "250" stays
    // 250, "250000" becomes 100000. The clamp comes before the cast, so the narrowing loses
    // nothing.
    const std::uint64_t first_n =
        std::min<std::uint64_t>(read_number(read_text(form.first_n_input), 1), kMethodFirstNMax);
    config.scope.first_n = {static_cast<std::uint32_t>(first_n), kMethodFirstNMax};
    // The loaded config may name another key. Both fields are cleared first so that a change from
    // a saved key to the managed one doesn't leave the old key id behind.
    config.credential_id.reset();
    config.credential_source.reset();
    switch (form.credential.kind) {
        case CredentialChoice::Kind::Managed:
            config.credential_source = model::CredentialSource::Managed;
            break;
        case CredentialChoice::Kind::SavedKey:
            config.credential_source = model::CredentialSource::Byok;
            config.credential_id = form.credential.key_id;
            break;
        case CredentialChoice::Kind::DefaultKey:
            // A provider that takes no key keeps an empty credential source. For the others the
            // source is set without a key id, which is what sets the default key apart from a
            // saved one.
            if (!takes_no_key(form.provider_id))
                config.credential_source = model::CredentialSource::Byok;
            break;
    }
    // Without a condition the stored one is removed, so switching the condition off in the form
    // takes effect on an existing column.
    if (run_condition)
        config.run_condition = model::RecordPredicate{std::move(*run_condition), {}, {}};
    else
        config.run_condition.reset();
    return config;
}

// Takes the request by value because the local and fenced paths move the key out of it. A preview
// workspace is refused before anything is written, and a workspace of any other unhandled kind
// ends in the unavailable message.
std::expected<void, std::string> column_save_job(ColumnSaveRequest request) {
    if (std::holds_alternative<PreviewStoreAccess>(request.workspace))
        return std::unexpected(std::string(dr::user_errors::kCloudPreviewReadOnly.message));
    if (const auto* local = std::get_if<LocalStoreAccess>(&request.workspace))
        return save_local(*local, request);
    if (const auto* fenced = std::get_if<desktop_cloud::FencedWorkspace>(&request.workspace))
        return save_fenced(*fenced, request);
    return std::unexpected(std::string(dr::user_errors::kStoreUnavailable.message));
}

namespace {

// Returns false when nothing should be saved. An incomplete form is refused silently, since
// method_blocked_note words the missing inputs; a condition that can't be parsed leaves its reason
// in save_error.
bool fill_method_save_request(EnrichmentSidebar& sidebar, const MethodForm& form,
                              ColumnSaveRequest& request) {
    if (!can_create_method_column(form)) return false;
    request.kind = 3;
    request.label = trimmed(read_text(form.label_input));
    if (request.label.empty()) request.label = form.suggested_label;
    std::optional<std::string> condition;
    if (form.condition_enabled) {
        // A condition that is switched on but left blank counts as no condition.
        const std::string text = trimmed(read_text(form.condition_input));
        if (!text.empty()) {
            // Field references are resolved before parsing, so the text that is checked is the
            // very text that is stored.
            std::string resolved = resolve_condition_field_refs(text, form.field_choices);
            // A condition that does not parse would be dropped and the column would run on
            // every row: the save stops with the reason instead.
            if (auto parsed = formula::parse_formula(resolved); !parsed) {
                sidebar.save_error = "Check the run condition: " + parsed.error().display() + ".";
                return false;
            }
            condition = std::move(resolved);
        }
    }
    request.config = build_method_enrichment_config(form, std::move(condition));
    request.failure_message = sidebar.field_id
                                  ? "Could not update the column. Check the field mapping."
                                  : "Could not create the column. Check the field mapping.";
    return true;
}

// Each refusal returns before the header inputs are blanked at the end, so a form that isn't ready
// keeps what was typed. Once the request is filled the inputs are empty, and a second call would
// find no header values in them.
bool fill_http_save_request(HttpForm& form, ColumnSaveRequest& request) {
    const bool as_template = form.save_as_template;
    if (!can_create_http_column(form)) return false;
    if (as_template && !form.reused_request && !can_save_http_template(form)) return false;
    request.label = trimmed(read_text(form.label_input));
    if (request.label.empty()) request.label = "HTTP request";
    request.config = build_http_enrichment_config(form);
    // A reused request brings its own method id, so the key and the description are not read from
    // the form.
    if (form.reused_request) {
        request.kind = 2;
        request.reused_method_id = form.reused_request->request.config.method_id;
    } else {
        if (form.chosen_key) {
            // A chosen saved key wins over typed header rows. With neither, the request keeps its
            // default key choice and the column is added without one.
            request.new_key = dr::key_choice::Existing{form.chosen_key->key.credential_id};
        } else if (auto pairs = header_pairs_from_rows(form); !pairs.empty()) {
            dr::key_choice::New key;
            key.name = trimmed(read_text(form.key_name_input));
            key.fields = std::move(pairs);
            request.new_key = std::move(key);
        }
        request.kind = as_template ? 1 : 0;
        if (as_template) request.description = read_text(form.description_input);
    }
    request.failure_message =
        "Could not save. Check the endpoint, auth headers and column mapping.";
    // The values now travel only in the request.
    for (const auto& h : form.header_rows)
        h.value_input.update(
            [](ui::TextInput& t, ui::EntityContext& cx) { t.set_text({}, true, cx); });
    return true;
}

}  // namespace

// Must be called with the sidebar's own weak handle, through which the result finds its way back.
// It returns without any change to the saving state if the form isn't ready.
void start_column_save(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                       ui::App& app) {
    // Stops a second click from adding the column twice while the first save is still running.
    if (sidebar.saving) return;
    ColumnSaveRequest request;
    if (auto* http = std::get_if<std::unique_ptr<HttpForm>>(&sidebar.form)) {
        if (!fill_http_save_request(**http, request)) return;
    } else if (auto* method = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form)) {
        if (!fill_method_save_request(sidebar, **method, request)) return;
    } else {
        return;  // loading, failed, or a waterfall (saved by its own form)
    }
    // Copied into the request so that the job doesn't depend on the sidebar, which may be closed
    // or gone by the time it runs.
    request.workspace = sidebar.store;
    request.cloud_http_vault = sidebar.cloud_http_vault;
    request.table_id = sidebar.table_id;
    request.editing_field_id = sidebar.field_id;
    request.placement = sidebar.insert_at;

    // Set only once the request is complete; set earlier, a refused form would stay locked,
    // because only a failed save clears the flag.
    sidebar.saving = true;
    sidebar.save_error.reset();
    // Copied before the request is moved away below, because the result handler needs both.
    const std::string table_id = request.table_id;
    const std::string label = request.label;
    // Held by the app, not by the sidebar: the outcome must arrive even once it is closed.
    auto owned = std::make_shared<ColumnSaveRequest>(std::move(request));
    // The job moves the request out of the shared holder, so it can run only once.
    app.executors()
        .spawn([owned] { return column_save_job(std::move(*owned)); },
               [self, shell = sidebar.shell, table_id, label,
                app = &app](std::expected<void, std::string> result) {
                   apply_column_save_result(self, shell, table_id, label, std::move(result), *app);
               })
        .detach();
}

void apply_column_save_result(ui::WeakEntity<EnrichmentSidebar> sidebar,
                              ui::WeakEntity<Shell> shell, const std::string& table_id,
                              const std::string& label, std::expected<void, std::string> result,
                              ui::App& app) {
    // Stays false when the sidebar no longer exists, since the update below then doesn't run. It
    // decides where a failure is shown.
    bool shown = false;
    std::optional<std::string> failure_message;
    (void)sidebar.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
        shown = true;
        // On success the saving flag stays set, because the sidebar is closed below and must not
        // accept another save in between.
        if (result) return;
        s.saving = false;
        s.save_error = result.error();
        cx.notify();
    });
    // A failure already shown in the open sidebar isn't repeated in the shell. A success always
    // reaches the shell, because the table has to show the new or changed column.
    if (result || !shown) {
        (void)shell.update([&](Shell& sh, ui::EntityContext& cx) {
            const std::string* active = active_table_id(sh);
            // The user may have switched tables while the save ran, so both the reload and the
            // error apply only if the saved table is still the active one. A failure for a table
            // that is no longer active, with the sidebar gone, is not displayed.
            if (result) {
                if (shown) close_enrichment_sidebar(sh);
                if (active && *active == table_id) reload_active_table(sh, app);
            } else if (active && *active == table_id) {
                sh.table_error =
                    "Column \u201c" + label + "\u201d was not saved: " + result.error();
            }
            cx.notify();
        });
    }
}

}  // namespace zevadev::app
