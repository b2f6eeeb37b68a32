/*
 * Builds, checks and reads back the form of an enrichment column that calls a custom HTTP
 * endpoint. User edits land in the inputs and rows of the HttpForm held by the sidebar, and
 * http_form_body redraws from them. Handlers look the form up again through http_form_of, because
 * the sidebar may hold another one by then. binding_from_row is the shared rule for rows:
 * validation uses it to enable the action buttons, and build_http_enrichment_config uses it to
 * write the config. A chosen saved request fills the same inputs, but hides those for endpoint,
 * key and limits.
 */
#include "shell/table/enrichment/http_form.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/table/enrichment/column_save.hpp"
#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/provider_logos.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/tool_modal.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
namespace dr = desktop_runtime;
namespace json = platform::json;

namespace {

// Indexed by the numeric values of BindingPlace and, below, BindingSourceKind, so the entries must
// follow the order of the enums. The menus also cast an index back: picking entry 1 here stores
// place 1, shown as "Body".
inline constexpr const char* kPlaceIds[] = {"query", "body", "header"};
inline constexpr const char* kPlaceTexts[] = {"Query", "Body", "Header"};
inline constexpr const char* kSourceIds[] = {"field", "json", "literal"};
inline constexpr const char* kSourceTexts[] = {"Field", "JSON path", "Literal"};

std::string read_text(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& t) { return t.text(); });
}

std::string trimmed_text(const ui::Entity<ui::TextInput>& input) {
    return std::string(model::trim_white_space(read_text(input)));
}

void set_text(const ui::Entity<ui::TextInput>& input, std::string text) {
    input.update(
        [&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(std::move(text), true, cx); });
}

// A string is shown without quotes, other values as compact JSON. The text alone does not tell the
// type, since the number 5 and the string "5" both show as 5; binding_from_row needs
// loaded_literal to tell them apart.
std::string literal_text(const json::Value& v) {
    if (v.is_string()) return v.as_string();
    std::string out;
    json::write_compact(v, out);
    return out;
}

// An index above 4 shows the entry at 4, the same clamp that build_http_enrichment_config applies
// when it writes the method.
const char* method_text(std::uint8_t index) {
    return kHttpMethods[std::min<std::uint8_t>(index, 4)];
}

// Null when the sidebar's variant holds another kind of form. Look the form up in each handler
// instead of keeping the pointer, as the form may be replaced between clicks.
HttpForm* http_form_of(EnrichmentSidebar& s) {
    auto* slot = std::get_if<std::unique_ptr<HttpForm>>(&s.form);
    return slot ? slot->get() : nullptr;
}

// Copies a saved request into the form's inputs and rows.
void reuse_saved_request(HttpForm& form, const dr::ListedCustomHttpRequest& saved) {
    const model::CustomHttpMethodConfig& c = saved.request.config;
    set_text(form.label_input, c.label);
    set_text(form.endpoint_input, c.endpoint);
    form.http_method = static_cast<std::uint8_t>(c.http_method);
    set_text(form.timeout_input, std::to_string(c.timeout_ms));
    set_text(form.max_requests_input, std::to_string(c.rate_limit.max_requests));
    set_text(form.per_ms_input, std::to_string(c.rate_limit.per_ms));
    // Rows are replaced, not merged, so bindings typed earlier are lost. The new rows come with
    // new inputs, which have to be watched after this call for typing in them to redraw.
    form.binding_rows.clear();
    for (const auto& b : c.bindings) {
        BindingRow row = new_binding_row(form.field_choices);
        set_text(row.key_input, b.key);
        // Converted by number here and back again in binding_from_row, so BindingPlace and
        // model::BindingLocation must keep matching values.
        row.place = static_cast<BindingPlace>(b.location);
        row.required = b.required;
        // new_binding_row preselects the first field. Clearing it leaves a field only where the
        // saved source names one.
        row.field_id.reset();
        if (const auto* col = b.source.if_column()) {
            row.source_kind = BindingSourceKind::Field;
            row.field_id = col->field_id;
        } else if (const auto* j = b.source.if_json()) {
            row.source_kind = BindingSourceKind::JsonPath;
            row.field_id = j->field_id;
            set_text(row.value_input, j->json_path);
        } else if (const auto* lit = b.source.if_literal()) {
            row.source_kind = BindingSourceKind::Literal;
            // The typed value is kept beside its text, so an unedited literal can be saved with
            // its type.
            row.loaded_literal = lit->value;
            set_text(row.value_input, literal_text(lit->value));
        }
        form.binding_rows.push_back(std::move(row));
    }
    // From here on the form counts as reusing a request: http_form_body shows a card in place of
    // the endpoint inputs, and can_create_http_column stops checking the header rows.
    form.reused_request = saved;
}

// A change to row `index` of the form, when the sidebar still shows an HTTP form with that row.
SidebarAction on_row(std::size_t index, std::function<void(HttpForm&, BindingRow&)> f) {
    // The row is found by index at click time, because a reference from the draw would dangle once
    // rows are added or removed. An index past the end does nothing. No redraw is requested here:
    // menu entries do that themselves, other callers must.
    return [index, f = std::move(f)](EnrichmentSidebar& s, ui::EntityContext&) {
        HttpForm* form = http_form_of(s);
        if (form && index < form->binding_rows.size()) f(*form, form->binding_rows[index]);
    };
}

// The ids carry the row's index, as in "http-binding-2-place", so after a removal the rows behind
// it take over lower ids at the next draw.
Element binding_row_element(const EnrichmentSidebar& sidebar, std::size_t index,
                            const BindingRow& row, const std::vector<FieldChoice>& fields,
                            ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    const std::string id = "http-binding-" + std::to_string(index);
    auto line = Element::div().flex_row().gap(px(6)).items_center();
    std::vector<SidebarMenuItem> places, sources;
    // `i` serves both as the index into the text tables and as the enum value to store, which is
    // why one loop can fill both menus.
    for (std::uint8_t i = 0; i < 3; ++i) {
        places.push_back(menu_item(
            kPlaceIds[i], kPlaceTexts[i], static_cast<std::uint8_t>(row.place) == i,
            on_row(index,
                   [i](HttpForm&, BindingRow& r) { r.place = static_cast<BindingPlace>(i); })));
        sources.push_back(menu_item(kSourceIds[i], kSourceTexts[i],
                                    static_cast<std::uint8_t>(row.source_kind) == i,
                                    on_row(index, [i](HttpForm&, BindingRow& r) {
                                        r.source_kind = static_cast<BindingSourceKind>(i);
                                    })));
    }
    line.child(sidebar_dropdown(sidebar,
                                dropdown_trigger(theme, kPlaceTexts[static_cast<int>(row.place)]),
                                id + "-place", std::move(places), cx));
    line.child(sidebar_dropdown(
        sidebar, dropdown_trigger(theme, kSourceTexts[static_cast<int>(row.source_kind)]),
        id + "-source", std::move(sources), cx));
    auto block = Element::div().id(id).flex_col().gap(px(6)).child(std::move(line));
    // A JSON path needs a field and a path, so it passes this test and the one for the value input
    // below. The hidden part of a row keeps its content, so switching the source back brings it up
    // again.
    if (row.source_kind != BindingSourceKind::Literal) {
        std::string shown = "Choose field";
        std::vector<SidebarMenuItem> items;
        for (const auto& f : fields) {
            // An id that matches none of the choices leaves "Choose field" on the trigger, while
            // the row keeps that id until another field is picked.
            if (row.field_id == f.id) shown = f.label;
            items.push_back(menu_item(
                f.id, f.label, row.field_id == f.id,
                on_row(index, [fid = f.id](HttpForm&, BindingRow& r) { r.field_id = fid; })));
            items.back().icon = field_icon(sidebar.table_fields.get(), f.id);
        }
        block.child(sidebar_dropdown(sidebar, dropdown_trigger(theme, shown), id + "-field",
                                     std::move(items), cx));
    }
    if (row.source_kind != BindingSourceKind::Field)
        block.child(
            Element::div().id(id + "-value").w_full().child(Element::view(row.value_input)));
    block.child(Element::div().id(id + "-key").w_full().child(Element::view(row.key_input)));
    auto tail = Element::div().flex_row().justify_between().items_center();
    tail.child(
        tool_checkbox(id + "-required", "Required for run", row.required)
            .on_click(sidebar_click(cx.weak(), [index](EnrichmentSidebar& s, ui::EntityContext& c) {
                // Builds the row change and calls it at once. Unlike a menu entry, sidebar_click
                // requests no redraw of its own, hence the notify.
                on_row(index, [](HttpForm&, BindingRow& r) { r.required = !r.required; })(s, c);
                c.notify();
            })));
    tail.child(
        small_text_button(theme, id + "-remove", "Remove binding")
            .on_click(sidebar_click(cx.weak(), [index](EnrichmentSidebar& s, ui::EntityContext& c) {
                HttpForm* form = http_form_of(s);
                // Tested against the current rows, since erasing at or past the end is undefined.
                if (!form || index >= form->binding_rows.size()) return;
                form->binding_rows.erase(form->binding_rows.begin() +
                                         static_cast<std::ptrdiff_t>(index));
                c.notify();
            })));
    block.child(std::move(tail));
    return block;
}

// An unset `chosen_key` stands for "New key", so without saved keys the new-key inputs appear with
// no dropdown above them. Choosing a key hides those inputs but does not clear them; going back to
// "New key" finds them as they were.
Element auth_block(const EnrichmentSidebar& sidebar, const HttpForm& form,
                   ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto block = Element::div().flex_col().gap(px(8));
    if (!form.saved_keys.empty()) {
        std::vector<SidebarMenuItem> items;
        items.push_back(menu_item("new", "New key", !form.chosen_key,
                                  [](EnrichmentSidebar& s, ui::EntityContext&) {
                                      if (HttpForm* f = http_form_of(s)) f->chosen_key.reset();
                                  }));
        // Each item captures its key by value, because the click comes after this draw and
        // `saved_keys` may have changed by then.
        for (const auto& key : form.saved_keys)
            items.push_back(menu_item(
                key.key.credential_id, key.key.name + " \u00b7 " + key.host_label,
                form.chosen_key && form.chosen_key->key.credential_id == key.key.credential_id,
                [key](EnrichmentSidebar& s, ui::EntityContext&) {
                    if (HttpForm* f = http_form_of(s)) f->chosen_key = key;
                }));
        const std::string shown =
            form.chosen_key ? form.chosen_key->key.name + " \u00b7 " + form.chosen_key->host_label
                            : "New key";
        block.child(labelled_row("http-row-key", "Auth",
                                 sidebar_dropdown(sidebar, dropdown_trigger(theme, shown),
                                                  "http-key", std::move(items), cx),
                                 theme));
    }
    if (!form.chosen_key) {
        block.child(labelled_row("http-row-key-name", "Key name",
                                 Element::view(form.key_name_input), theme));
        for (std::size_t i = 0; i < form.header_rows.size(); ++i)
            block.child(Element::div()
                            .flex_row()
                            .gap(px(6))
                            .child(Element::div()
                                       .id("http-header-" + std::to_string(i) + "-name")
                                       .grow()
                                       .child(Element::view(form.header_rows[i].name_input)))
                            .child(Element::div()
                                       .id("http-header-" + std::to_string(i) + "-value")
                                       .grow()
                                       .child(Element::view(form.header_rows[i].value_input))));
        // The limit is tested while drawing, to disable the button, and again in the handler,
        // because two quick clicks can come from the same draw.
        block.child(
            small_text_button(theme, "http-header-add", "Add header")
                .disabled(form.header_rows.size() >= kMaxHeaderRows)
                .on_click(sidebar_click(cx.weak(), [](EnrichmentSidebar& s, ui::EntityContext& c) {
                    HttpForm* f = http_form_of(s);
                    if (!f || f->header_rows.size() >= kMaxHeaderRows) return;
                    f->header_rows.push_back(new_header_row());
                    c.notify();
                })));
    }
    block.child(Element::text(form.chosen_key
                                  ? "Sent only to the host and port it was saved for."
                                  : "Saved encrypted for this host and port. No headers, no key.")
                    .id("http-auth-help")
                    .text_size(px(12))
                    .text_color(theme.color("muted_text")));
    return block;
}

}  // namespace

// With no fields to choose from, the id stays unset, and binding_from_row refuses the row as long
// as its source needs a field.
BindingRow new_binding_row(const std::vector<FieldChoice>& field_choices) {
    BindingRow row;
    if (!field_choices.empty()) row.field_id = field_choices.front().id;
    return row;
}

HeaderRow new_header_row() {
    // The value input starts as an empty handle and is made below with `masked` set, so a secret
    // is not shown while it is typed.
    HeaderRow row{make_form_input("http-header-name", "Header"), {}};
    ui::TextInput::Options value;
    value.id = "http-header-value";
    value.placeholder = "Value";
    value.masked = true;
    row.value_input = ui::make_entity<ui::TextInput>(value);
    return row;
}

// A new form starts with a binding keyed "email", one blank header row, a rate of 5 requests per
// 1000 ms and a first N of 10. The blank header row does not block saving, since
// can_create_http_column accepts a row whose name and value are both empty.
HttpForm build_http_form(std::vector<FieldChoice> field_choices) {
    HttpForm form;
    form.field_choices = std::move(field_choices);
    BindingRow first = new_binding_row(form.field_choices);
    set_text(first.key_input, "email");
    form.binding_rows.push_back(std::move(first));
    form.header_rows.push_back(new_header_row());
    set_text(form.timeout_input, std::to_string(kDefaultTimeoutMs));
    set_text(form.max_requests_input, "5");
    set_text(form.per_ms_input, "1000");
    set_text(form.first_n_input, "10");
    return form;
}

// Lays the stored column over the defaults, and the order matters: reuse_saved_request writes the
// request's own label, which the column's `label` then replaces. The whole config stays in
// loaded_config as the base for the next save.
HttpForm build_http_form_for_column(std::vector<FieldChoice> field_choices,
                                    const std::string& label,
                                    const model::EnrichmentConfig& config) {
    HttpForm form = build_http_form(std::move(field_choices));
    form.loaded_config = config;
    if (config.custom_http) {
        // The copying code takes a listed request, so the config is wrapped in one. The mark it
        // sets must be reset afterwards, or the form would show the card of a reused request and
        // hide the endpoint inputs.
        dr::ListedCustomHttpRequest listed;
        listed.request.config = *config.custom_http;
        reuse_saved_request(form, listed);
        form.reused_request.reset();  // the column's own request, edited in place
    }
    set_text(form.label_input, label);
    set_text(form.first_n_input, std::to_string(config.scope.first_n.n));
    form.header_rows.clear();  // the stored key is kept, never shown
    return form;
}

// Gives nullopt for a blank key, or when a field or JSON path source has no field. An empty path
// or literal is accepted. A row is thus valid exactly when it can be written, which lets
// validation and saving share this function.
std::optional<model::Binding> binding_from_row(const BindingRow& row) {
    model::Binding b;
    b.key = trimmed_text(row.key_input);
    if (b.key.empty()) return std::nullopt;
    switch (row.source_kind) {
        case BindingSourceKind::Field:
            if (!row.field_id) return std::nullopt;
            b.source = model::BindingSource::column(*row.field_id);
            break;
        case BindingSourceKind::JsonPath:
            if (!row.field_id) return std::nullopt;
            b.source = model::BindingSource::json(*row.field_id, trimmed_text(row.value_input));
            break;
        case BindingSourceKind::Literal: {
            // Not trimmed, unlike the key and the path, as white space can be part of a literal.
            std::string text = read_text(row.value_input);
            // Text that equals the loaded value's keeps that value and its type: a stored number 5
            // shows as 5 and is saved as a number again. Changed to 6, it is saved as the string
            // "6".
            if (row.loaded_literal && literal_text(*row.loaded_literal) == text)
                b.source = model::BindingSource::literal(*row.loaded_literal);
            else
                b.source = model::BindingSource::literal(json::Value::string(std::move(text)));
            break;
        }
    }
    b.location = static_cast<model::BindingLocation>(row.place);
    b.required = row.required;
    return b;
}

// Requires an https endpoint, at least one binding, no incomplete binding and no half-filled
// header row. It runs on each draw of the form, so it must not change anything.
bool can_create_http_column(const HttpForm& form) {
    std::string endpoint = trimmed_text(form.endpoint_input);
    std::transform(endpoint.begin(), endpoint.end(), endpoint.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!endpoint.starts_with("https://")) return false;
    if (form.binding_rows.empty()) return false;
    for (const auto& row : form.binding_rows)
        if (!binding_from_row(row)) return false;
    // Headers matter only for a new key. A stored column's form starts without header rows, so the
    // loop has nothing to refuse there.
    if (!form.chosen_key && !form.reused_request)
        for (const auto& h : form.header_rows) {
            std::string value = read_text(h.value_input);
            // Noted before the plain copy of the secret is wiped on the next line.
            const bool has_value = !model::trim_white_space(value).empty();
            platform::wipe_string(value);
            // The sides are equal when just one of the two is filled in: a value without a name
            // compares true with true, a name without a value false with false. Both filled or
            // both blank passes.
            if (trimmed_text(h.name_input).empty() == has_value) return false;
        }
    return true;
}

// Stricter than creating a column, where a blank label falls back to "HTTP request".
bool can_save_http_template(const HttpForm& form) {
    return can_create_http_column(form) && !trimmed_text(form.label_input).empty();
}

// Does not look at `chosen_key` or `reused_request`, so the caller has to decide whether these
// headers apply. The result is empty when no row has a name.
std::vector<dr::SecretKeyField> header_pairs_from_rows(const HttpForm& form) {
    std::vector<dr::SecretKeyField> out;
    for (const auto& h : form.header_rows) {
        std::string value = read_text(h.value_input);
        // Comes before the name check, so the value of a nameless row passes through SecretBytes
        // as well.
        platform::SecretBytes secret = take_trimmed_secret(value);
        std::string name = trimmed_text(h.name_input);
        if (name.empty()) continue;  // the copy wipes itself
        out.push_back({std::move(name), std::move(secret)});
    }
    return out;
}

// Incomplete binding rows are left out without an error, so can_create_http_column has to hold
// first if the config is to contain each row.
model::EnrichmentConfig build_http_enrichment_config(const HttpForm& form) {
    // A stored column keeps what the form does not edit: its method id, key and the rest.
    model::EnrichmentConfig config = form.loaded_config.value_or(model::EnrichmentConfig{});
    if (!form.loaded_config) {
        config.provider_id = "custom_http";
        config.output_path = "/http_status";
    }
    model::CustomHttpMethodConfig http =
        config.custom_http.value_or(model::CustomHttpMethodConfig{});
    // The store wants a label on the request too; a blank one names it as the column is named.
    http.label = trimmed_text(form.label_input);
    if (http.label.empty()) http.label = "HTTP request";
    http.endpoint = trimmed_text(form.endpoint_input);
    http.http_method = static_cast<model::HttpMethod>(std::min<std::uint8_t>(form.http_method, 4));
    // `http` may be a copy of the stored request; without the clear, its old bindings would be
    // saved again next to those from the rows.
    http.bindings.clear();
    for (const auto& row : form.binding_rows)
        if (auto b = binding_from_row(row)) http.bindings.push_back(std::move(*b));
    // The largest 32-bit unsigned value. Clamping in 64 bits before the cast keeps a large entry
    // from wrapping: 4294967296 would turn into 0, but is stored as 4294967295.
    constexpr std::uint64_t kU32 = 4294967295ull;
    http.rate_limit.max_requests = static_cast<std::uint32_t>(
        std::min(read_number(read_text(form.max_requests_input), 1), kU32));
    http.rate_limit.per_ms = read_number(read_text(form.per_ms_input), 1);
    // An emptied or 0 timeout would be refused by the store: it means the form's default.
    http.timeout_ms = read_number(read_text(form.timeout_input), kDefaultTimeoutMs);
    const auto first_n =
        static_cast<std::uint32_t>(std::min(read_number(read_text(form.first_n_input), 1), kU32));
    config.scope.first_n = {first_n, 100};
    config.custom_http = std::move(http);
    return config;
}

// Subscribes to inputs such as the label and the endpoint, from which the title and the button
// states are computed. The timeout and rate inputs are left out, as neither depends on them. Only
// rows present at the call are covered, so it has to run again after binding rows are added or
// replaced.
void watch_http_form_inputs(EnrichmentSidebar& sidebar,
                            const ui::WeakEntity<EnrichmentSidebar>& self) {
    HttpForm* form = http_form_of(sidebar);
    if (!form) return;
    auto watch = [&](const ui::Entity<ui::TextInput>& input) {
        redraw_on_change(sidebar, self, input);
    };
    for (const auto* input : {&form->label_input, &form->endpoint_input, &form->first_n_input})
        watch(*input);
    for (const auto& row : form->binding_rows) {
        watch(row.key_input);
        watch(row.value_input);
    }
    for (const auto& h : form->header_rows) {
        watch(h.name_input);
        watch(h.value_input);
    }
}

// With a reused request the form shows a summary card, the bindings and the first N; without one
// it also shows the endpoint, method, key and limit inputs. build_http_enrichment_config reads the
// same inputs in both cases, drawn or not.
Element http_form_body(EnrichmentSidebar& sidebar, HttpForm& form,
                       ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto content = Element::div().flex_col().gap(px(14)).p(px(12));

    if (form.reused_request) {
        const auto& r = *form.reused_request;
        auto card =
            Element::div()
                .id("http-reused")
                .flex_col()
                .gap(px(4))
                .p(px(10))
                .rounded(px(8))
                .border(1, theme.color("border"))
                .child(
                    Element::text(r.request.config.label).id("http-reused-name").font_weight(600));
        if (!r.request.description.empty())
            card.child(Element::text(r.request.description).id("http-reused-description"));
        card.child(Element::text(std::string(method_text(
                                     static_cast<std::uint8_t>(r.request.config.http_method))) +
                                 " \u00b7 " + r.host_label + " \u00b7 " +
                                 (r.key_name ? "Key: " + *r.key_name : std::string("No auth")))
                       .id("http-reused-detail")
                       .text_size(px(12))
                       .text_color(theme.color("muted_text")));
        // Clears the mark alone. The inputs still hold what reuse_saved_request copied, so the
        // request's values reappear as an editable starting point.
        card.child(
            small_text_button(theme, "http-reused-clear", "Use a new request instead")
                .on_click(sidebar_click(self, [](EnrichmentSidebar& s, ui::EntityContext& c) {
                    if (HttpForm* f = http_form_of(s)) f->reused_request.reset();
                    c.notify();
                })));
        content.child(std::move(card));
    } else if (!form.saved_requests.empty()) {
        std::vector<SidebarMenuItem> items;
        for (std::size_t i = 0; i < form.saved_requests.size(); ++i) {
            const auto& r = form.saved_requests[i];
            // A request without a label is listed by its host. The handler owns a copy of the
            // request, since the list may have changed by the click. Watching has to follow the
            // copying, because the copying replaces the rows.
            items.push_back(
                menu_item(std::to_string(i),
                          r.request.config.label.empty() ? r.host_label : r.request.config.label,
                          false, [saved = r, self](EnrichmentSidebar& s, ui::EntityContext&) {
                              if (HttpForm* f = http_form_of(s)) {
                                  reuse_saved_request(*f, saved);
                                  watch_http_form_inputs(s, self);
                              }
                          }));
        }
        content.child(sidebar_dropdown(sidebar, dropdown_trigger(theme, "Use a saved request"),
                                       "http-saved", std::move(items), cx));
    }

    if (!form.reused_request) {
        content.child(labelled_row("http-row-description", "Description",
                                   Element::view(form.description_input), theme));
        content.child(labelled_row("http-row-endpoint", "Endpoint",
                                   Element::view(form.endpoint_input), theme));
        std::vector<SidebarMenuItem> methods;
        // The index is stored as http_method and later cast to model::HttpMethod, so kHttpMethods
        // must follow the order of that enum.
        for (std::uint8_t i = 0; i < 5; ++i)
            methods.push_back(menu_item(std::to_string(i), kHttpMethods[i], form.http_method == i,
                                        [i](EnrichmentSidebar& s, ui::EntityContext&) {
                                            if (HttpForm* f = http_form_of(s)) f->http_method = i;
                                        }));
        content.child(labelled_row(
            "http-row-method", "Method",
            sidebar_dropdown(sidebar, dropdown_trigger(theme, method_text(form.http_method)),
                             "http-method", std::move(methods), cx),
            theme));
        content.child(auth_block(sidebar, form, cx));
    }

    auto request = Element::div().flex_col().gap(px(10));
    request.child(Element::text("Request").id("http-request-title").font_weight(600));
    // Drawn for a reused request too, so its bindings can still be pointed at other fields.
    for (std::size_t i = 0; i < form.binding_rows.size(); ++i)
        request.child(
            binding_row_element(sidebar, i, form.binding_rows[i], form.field_choices, cx));
    // The new row must be watched in the same update; otherwise typing its key would not refresh
    // the action buttons.
    request.child(
        small_text_button(theme, "http-binding-add", "Add binding")
            .disabled(form.binding_rows.size() >= kMaxBindingRows)
            .on_click(sidebar_click(self, [self](EnrichmentSidebar& s, ui::EntityContext& c) {
                HttpForm* f = http_form_of(s);
                if (!f || f->binding_rows.size() >= kMaxBindingRows) return;
                f->binding_rows.push_back(new_binding_row(f->field_choices));
                watch_http_form_inputs(s, self);
                c.notify();
            })));
    content.child(std::move(request));

    // Appends straight to `content`, so the order of the calls is the order on screen. The id gets
    // a suffix: "http-timeout" becomes "http-timeout-row".
    auto limit = [&](const char* id, const char* caption, const ui::Entity<ui::TextInput>& input) {
        content.child(labelled_row(std::string(id) + "-row", caption, Element::view(input), theme));
    };
    if (!form.reused_request) {
        limit("http-timeout", "Timeout (ms)", form.timeout_input);
        limit("http-max-requests", "Max requests", form.max_requests_input);
        limit("http-per-ms", "Per milliseconds", form.per_ms_input);
    }
    limit("http-first-n", "Try first N", form.first_n_input);
    if (sidebar.save_error)
        content.child(Element::text(*sidebar.save_error)
                          .id("enrichment-error")
                          .text_color(theme.color("danger")));

    // Footer: Cancel, then the action buttons of the form's state.
    auto action = [&](const char* id, const char* text, bool template_mode, bool ready) {
        auto b = button_labeled(theme, id, text);
        const bool enabled = ready && !sidebar.saving;
        b.disabled(!enabled);
        // The handler captures the app's address because `cx` is gone by the time of the click;
        // the app must outlive the button.
        if (enabled)
            b.on_click(sidebar_click(self, [template_mode, self, app = &cx.app()](
                                               EnrichmentSidebar& s, ui::EntityContext& c) {
                HttpForm* f = http_form_of(s);
                if (!f) return;
                // Written on each click and before the save starts, so the mode of an earlier
                // attempt does not carry over.
                f->save_as_template = template_mode;
                start_column_save(s, self, *app);
                c.notify();
            }));
        return b;
    };
    std::vector<Element> actions;
    // A reused request can only be added as a column. Otherwise `field_id` tells an existing
    // column, whose button reads "Save changes", from a new one. The template button is offered
    // for new columns only, once the saved lists have loaded.
    if (form.reused_request) {
        actions.push_back(action("http-add", "Add column", false, can_create_http_column(form)));
    } else {
        actions.push_back(action("http-use-once", sidebar.field_id ? "Save changes" : "Use once",
                                 false, can_create_http_column(form)));
        if (form.saved_lists_loaded && !sidebar.field_id)
            actions.push_back(action("http-save-template", "Save as template", true,
                                     can_save_http_template(form)));
    }
    // The same fallback that build_http_enrichment_config uses for a blank label, so the heading
    // and the request's stored label agree.
    const std::string title =
        trimmed_text(form.label_input).empty() ? "HTTP request" : trimmed_text(form.label_input);
    return Element::div()
        .flex_col()
        .size_full()
        .child(sidebar_header(provider_icon_element(kProductProviderKey, theme),
                              RailTitle{title, form.label_input, "http-label"},
                              std::string("HTTP request"), cx))
        .child(sidebar_body(std::move(content)))
        .child(sidebar_footer_buttons(std::move(actions), sidebar.saving, cx));
}

}  // namespace zevadev::app
