/*
 * Reads one stored JSON or enrichment cell, turns it into displayable detail and draws it as a
 * side panel. A load runs from spawn_inspector_load through read_cell_result and load_cell_detail
 * to cell_result_detail, and apply_inspector_result puts the outcome into the CellInspector state.
 * That state has to be opened before an outcome arrives, since without it there is nothing to
 * fill. Rendering takes the state as const, while the handlers from inspector_props change it
 * through the owner's update callback.
 */
#include "shell/edit/cell_inspector.hpp"

#include "zevadev/storage/integration/cell_enrichment_state.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "shell/table/enrichment/provider_logos.hpp"
#include "shell/table/store_access_read.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace json = platform::json;
using ui::Element;
using ui::px;

// A value that is not an object takes the same path as a missing cost, so callers can pass
// whatever the cell holds.
std::optional<std::string> vendor_cost_text(const json::Value& stored) {
    const json::Value* cost = stored.is_object() ? stored.find("cost_usd") : nullptr;
    if (!cost || !cost->is_number()) return std::nullopt;
    const auto usd = cost->as_finite_double();
    if (!usd || *usd < 0) return std::nullopt;
    // Four decimals would print 0.00004 as 0.0000 and make it look free, so tiny positive amounts
    // get their own wording. An exact 0 skips this branch and does print as $0.0000.
    if (*usd > 0 && *usd < 0.0001) return std::string("Est. vendor cost < $0.0001");
    char buffer[64];
    // Rounds to four decimals, so 0.01234 becomes 0.0123.
    std::snprintf(buffer, sizeof buffer, "%.4f", *usd);
    return "Est. vendor cost $" + std::string(buffer);
}

// The tree is built first because the answer is taken from its nodes, not from the JSON itself.
// Chip, error and cost are tried on any value, whereas the answer and http_status need an object.
CellResultDetail cell_result_detail(const json::Value& stored,
                                    const std::optional<AnswerSource>& source) {
    CellResultDetail detail;
    detail.stored = build_json_tree(stored);
    detail.chip = storage::status_chip_for_value(stored);
    if (auto problem = storage::read_result_error_envelope(stored)) {
        detail.error = ResultError{std::move(problem->label), std::move(problem->message)};
    }
    if (source) {
        auto [name, logo] = storage::provider_name_and_logo(source->provider_id);
        detail.provider_name = std::move(name);
        detail.provider_logo = std::move(logo);
    }
    if (stored.is_object()) {
        // The order sets the preference: when both members are containers, "answer" wins and the
        // loop stops. A scalar does not count, so {"answer": "ok", "data": [1]} yields the
        // children of "data".
        for (const char* key : {"answer", "data"}) {
            const json::Value* answer = stored.find(key);
            if (answer && (answer->is_object() || answer->is_array())) {
                // The answer's nodes keep the stored value's paths, so both trees share them.
                for (const auto& node : detail.stored.entries)
                    if (node.key == key) detail.answer = node.children;
                break;
            }
        }
        // An empty container ends up here too: {"answer": {}} stops the loop above without giving
        // children, and the provider's own choice of entries is then used if a source is known.
        if (detail.answer.empty() && source) {
            detail.answer = storage::answer_display_entries(source->provider_id, source->method_id,
                                                            detail.stored.entries);
        }
        if (const json::Value* status = stored.find("http_status"); status && status->is_number()) {
            // The bound keeps the cast from wrapping: 404 is stored, while 70000 leaves the status
            // unset instead of turning into 4464.
            if (auto n = status->as_u64(); n && *n <= UINT16_MAX)
                detail.http_status = static_cast<std::uint16_t>(*n);
        }
    }
    detail.cost_text = vendor_cost_text(stored);
    return detail;
}

// The checks run from table to field to cell, and each failure returns a short text for the stage
// that stopped it. A table that fails to load and one that does not exist both give "table".
std::expected<CellResultDetail, std::string> load_cell_detail(const storage::StoreHandle& store,
                                                              const std::string& table_id,
                                                              const std::string& field_id,
                                                              const std::string& record_id) {
    auto table = storage::load_table(store, table_id);
    if (!table || !*table) return std::unexpected(std::string("table"));
    // Points into the loaded table, so the table has to stay alive until the enrichment config has
    // been read further down.
    const model::Field* field = nullptr;
    for (const auto& f : (*table)->fields)
        if (f.id == field_id) field = &f;
    if (!field) return std::unexpected(std::string("field"));
    const auto kind = field->field_type.kind();
    if (kind != model::FieldType::Kind::Json && kind != model::FieldType::Kind::Enrichment)
        return std::unexpected(std::string("field type"));
    auto cell = storage::read_stored_cell_json(store.connection(), table_id, record_id, field_id);
    if (!cell) {
        // A field id the store cannot name says so; a driver failure stays a plain failure.
        return std::unexpected(cell.error().kind() == model::StorageErrorKind::InvalidValue
                                   ? cell.error().display()
                                   : std::string("storage failed"));
    }
    // The read itself worked but found nothing for this record, which is kept apart from the
    // storage failure above.
    if (!*cell) return std::unexpected(std::string("record"));
    const std::string& text = (*cell)->text;
    const std::string& type = (*cell)->json_type;
    json::Value stored;
    // Text the store labels as an object or array has to parse, so a parse error ends the load.
    // The text case below accepts one, because a plain string is a valid value there.
    if (type == "object" || type == "array") {
        auto parsed = json::parse(text);
        if (!parsed) return std::unexpected(std::string("json cell"));
        stored = std::move(*parsed);
    } else if (type == "text") {
        // A JSON cell stored as its text.
        auto parsed = json::parse(text);
        // The text {"a":1} becomes an object and 42 a number, while hello does not parse and is
        // kept as a string.
        stored = parsed ? std::move(*parsed) : json::Value::string(text);
    }
    std::optional<AnswerSource> source;
    // A plain JSON field leaves the source empty, so its detail gets no provider name and no
    // provider-chosen answer.
    if (const auto* config = field->field_type.if_enrichment()) {
        source = AnswerSource{config->provider_id, config->method_id};
    }
    return cell_result_detail(stored, source);
}

// Builds a fresh state instead of changing the current one: the result starts as loading, and
// expanded nodes, hovered row, promote panel and trace are all empty.
CellInspector open_cell_inspector(const std::optional<CellInspector>& current, std::string table_id,
                                  std::string field_id, std::string record_id,
                                  std::string column_title, std::size_t row,
                                  std::size_t field_index) {
    CellInspector next;
    // Must come before field_id is moved from below. Stepping to another row of the same column
    // keeps the raw view open; changing column closes it.
    next.show_raw = current && current->field_id == field_id && current->show_raw;
    next.table_id = std::move(table_id);
    next.field_id = std::move(field_id);
    next.record_id = std::move(record_id);
    next.column_title = std::move(column_title);
    next.row = row;
    next.field_index = field_index;
    return next;
}

// Flattens failures from three levels into one text: the access route's refusal, the storage error
// and the lookup's own message.
std::expected<CellResultDetail, std::string> read_cell_result(
    const WorkspaceStoreAccess& access, const std::string& table_id, const std::string& field_id,
    const std::string& record_id, desktop_runtime::ReadCancel cancel,
    std::chrono::nanoseconds limit, std::optional<std::string_view> opening_refusal) {
    using Detail = std::expected<CellResultDetail, std::string>;
    // The lookup's own failures are texts; the route carries them through as its value.
    auto read = [&](const storage::StoreHandle& store)
        -> std::expected<Detail, model::StorageError> {
        return load_cell_detail(store, table_id, field_id, record_id);
    };
    auto routed = run_store_access_read<Detail>(access, read, std::move(cancel), limit,
                                                opening_refusal);
    if (!routed) return std::unexpected(std::move(routed.error()));
    // Alternative 0 means that the lookup finished, not that it succeeded; the value moved out may
    // itself be an error such as "record".
    if (auto* detail = std::get_if<0>(&*routed)) return std::move(*detail);
    if (auto* failed = std::get_if<1>(&*routed)) return std::unexpected(failed->display());
    // Neither a lookup outcome nor a storage error is held at this point, which leaves the read
    // having run out of time.
    return std::unexpected(std::string("This result took too long to read."));
}

// The ids are copied into both closures, because the read needs them and the completion has to
// report which cell it was for. The task is detached, so closing the panel does not stop it, and a
// late outcome is left for apply_inspector_result to drop.
void spawn_inspector_load(ui::Executors& executors, WorkspaceStoreAccess access,
                          std::string table_id, std::string field_id, std::string record_id,
                          std::function<void(const std::string&, const std::string&,
                                             std::expected<CellResultDetail, std::string>)>
                              done) {
    using Result = std::expected<CellResultDetail, std::string>;
    executors
        .spawn(
            [access = std::move(access), table_id, field_id, record_id]() -> Result {
                return read_cell_result(access, table_id, field_id, record_id);
            },
            [done = std::move(done), field_id, record_id](Result result) {
                done(field_id, record_id, std::move(result));
            })
        .detach();
}

void apply_inspector_result(std::optional<CellInspector>& inspector, const std::string& field_id,
                            const std::string& record_id,
                            std::expected<CellResultDetail, std::string> result) {
    // Stepping from one record to the next while the first still loads makes the record ids
    // differ, so the older outcome cannot overwrite the newer cell's state.
    if (!inspector || inspector->field_id != field_id || inspector->record_id != record_id) return;
    if (result) {
        // Set by index because loading and failed share the type std::monostate, so the type alone
        // could not tell them apart.
        inspector->result.emplace<2>(std::move(*result));
    } else {
        // The error text is not kept; the panel shows a fixed sentence for a failed load.
        inspector->result.emplace<1>();
    }
}

namespace {

// The shell's icon button, greyed out and deaf while disabled.
Element header_button(const ui::Theme& theme, std::string id, std::string tooltip, std::string icon,
                      bool disabled, std::function<void(ui::Window&)> on_click) {
    auto button = icon_button(theme, std::move(id), std::move(icon), std::move(tooltip))
                      .disabled(disabled)
                      .opacity(disabled ? 0.4f : 1.0f);
    if (!disabled) {
        button.on_click(
            [on_click = std::move(on_click)](const ui::ClickEvent&, ui::EventContext& ecx) {
                // Tolerates an empty callback, since "Copy all" passes its property straight
                // through and that may be unset.
                if (on_click) on_click(ecx.window());
            });
    }
    return button;
}

}  // namespace

// Each handler holds a copy of update and looks the state up when the event fires, so none keeps a
// pointer to an inspector that has been closed. The inner lambdas refer to the handlers'
// arguments, so update has to run them before it returns. Step limits, promote handlers and
// running steps stay at their defaults for the caller to fill in.
InspectorProps inspector_props(InspectorUpdate update, std::function<void(int)> on_step) {
    InspectorProps props;
    props.on_step = std::move(on_step);
    props.on_close = [update](ui::Window&) {
        // Drops the whole state, so a load still under way finds no inspector and is ignored.
        update([](std::optional<CellInspector>& i) { i.reset(); });
    };
    props.on_toggle_raw = [update] {
        update([](std::optional<CellInspector>& i) {
            if (i) i->show_raw = !i->show_raw;
        });
    };
    props.tree.on_toggle = [update](const std::string& path) {
        update([&](std::optional<CellInspector>& i) {
            if (!i) return;
            // erase returns how many paths it removed; 0 means that the node was collapsed, so it
            // is inserted. One call thus flips the node either way.
            if (!i->expanded.erase(path)) i->expanded.insert(path);
        });
    };
    props.tree.on_hover = [update](std::size_t row) {
        update([&](std::optional<CellInspector>& i) {
            if (i) i->hovered_row = row;
        });
    };
    props.tree.on_copy = [update](const std::string& path, ui::Window& window) {
        update([&](std::optional<CellInspector>& i) {
            const CellResultDetail* detail = i ? i->detail() : nullptr;
            if (!detail) return;
            // The search covers the stored tree even for a click in the answer, which works
            // because answer nodes keep the stored paths. An unknown path leaves the clipboard as
            // it was.
            if (const auto* node = find_json_node(detail->stored.entries, path))
                window.app().platform().write_clipboard(json_node_text(*node));
        });
    };
    props.on_copy_all = [update](ui::Window& window) {
        update([&](std::optional<CellInspector>& i) {
            const CellResultDetail* detail = i ? i->detail() : nullptr;
            if (detail)
                window.app().platform().write_clipboard(json_nodes_to_text(detail->stored.entries));
        });
    };
    return props;
}

std::optional<std::uint8_t> trace_step_tone(const storage::StepTrace& step) {
    using Kind = storage::StepStatus::Kind;
    // Tested before the outcome class, so a failed step counts as bad even without a class.
    if (step.status.kind == Kind::failed) return 2;
    if (step.status.kind != Kind::outcome || !step.outcome_class) return std::nullopt;
    // By outcome class, in the class order: valid, catch-all, unknown, not found, invalid,
    // error, found, created, updated, removed, accepted, already exists, rejected.
    constexpr std::array<int, 13> kTones = {0, 1, 1, -1, 2, 2, 0, 0, 0, 0, 1, 1, 2};
    // The enum's numeric value is the table index, so the enum and the table have to change
    // together. Class 4 gives tone 2, class 3 holds -1 and gets no dot, and a value past 12 gets
    // none either instead of reading beyond the array.
    const auto index = static_cast<std::size_t>(*step.outcome_class);
    if (index >= kTones.size() || kTones[index] < 0) return std::nullopt;
    return static_cast<std::uint8_t>(kTones[index]);
}

Element render_waterfall_trace(const ui::Theme& theme, const storage::WaterfallRowTrace& trace,
                               const std::vector<bool>& running) {
    // Indexed by the result of trace_step_tone, so the order has to stay good, warning, bad, and a
    // further tone would need a further colour.
    constexpr std::array<ui::Rgba, 3> kToneColors = {
        ui::rgb(0x77, 0xBE, 0x3B), ui::rgb(0xFB, 0xB4, 0x20), ui::rgb(0xEA, 0x3C, 0x33)};
    auto section = Element::div()
                       .id("waterfall-trace")
                       .flex_col()
                       .gap(px(4))
                       .p(px(8))
                       .border_b(1, theme.color("border"))
                       .child(Element::text(trace.answer ? "Waterfall steps"
                                                         : "Waterfall steps \u00b7 no accepted "
                                                           "result yet")
                                  .font_weight(600));
    for (std::size_t p = 0; p < trace.steps.size(); ++p) {
        // A copy, so that the running override below does not touch the trace.
        storage::StepTrace step = trace.steps[p];
        // The flags may be fewer than the steps, and a missing flag means not running. With
        // {false, true} and three steps, just the row numbered 2 is overridden.
        if (p < running.size() && running[p])
            step.status = {storage::StepStatus::Kind::running, {}};
        // Element ids count from 0 while the visible number counts from 1, so the row showing "1."
        // has id 0.
        const auto id = static_cast<std::int64_t>(p);
        // Without a catalog entry a provider is named by its id.
        auto row = Element::div()
                       .id(ui::ElementId("waterfall-trace", id))
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .child(Element::text(std::to_string(p + 1) + "."))
                       .child(Element::text(step.provider_id)
                                  .id(ui::ElementId("waterfall-trace-name", id))
                                  .grow()
                                  .truncate());
        // Uses the overridden status, so a step being enriched now loses the dot of its earlier
        // outcome.
        if (const auto tone = trace_step_tone(step))
            row.child(Element::div()
                          .id(ui::ElementId("waterfall-trace-dot", id))
                          .size(px(8))
                          .rounded(px(4))
                          .bg(kToneColors[*tone]));
        std::string label = storage::waterfall_step_status_label(step.status);
        // The index counts from 0: with answered_by at 1, the row numbered 2 is marked. The
        // answered flag is checked first so that the index is not trusted when no step has
        // answered.
        if (trace.answered && trace.answered_by == p) label += "\u00a0\u00b7 used";
        row.child(Element::text(std::move(label)).id(ui::ElementId("waterfall-trace-status", id)));
        section.child(std::move(row));
    }
    return section;
}

// The body follows the result variant: loading, failed or loaded. Header, waterfall steps and
// promote panel are added outside that choice, so they can appear in any of the three.
Element render_cell_inspector(const ui::Theme& theme, const CellInspector& inspector,
                              const InspectorProps& props) {
    auto header = Element::div()
                      .id("inspector-header")
                      .flex_row()
                      .items_center()
                      .gap(px(4))
                      .px_(px(8))
                      .h(px(44))
                      .border_b(1, theme.color("border"));
    if (const auto* detail = inspector.detail(); detail && detail->http_status)
        header.child(Element::text(std::to_string(*detail->http_status)).id("inspector-status"));
    header.child(Element::text(inspector.column_title).id("inspector-title").grow().truncate());
    // A disabled button gets no click handler at all, so at the edge of the grid on_step is not
    // called. The argument is a row delta, -1 here and 1 for the next button.
    header.child(header_button(theme, "inspector-prev", "Previous row", "chevron-up", !props.can_step_up,
                             [on = props.on_step](ui::Window&) { on(-1); }));
    header.child(header_button(theme, "inspector-next", "Next row", "chevron-down", !props.can_step_down,
                             [on = props.on_step](ui::Window&) { on(1); }));
    // There is nothing to copy before the result has loaded, so the button is left out instead of
    // being greyed out.
    if (inspector.detail())
        header.child(
            header_button(theme, "inspector-copy-all", "Copy all", "copy-check", false, props.on_copy_all));
    header.child(header_button(theme, "inspector-close", "Close inspector", "x", false,
                             [on = props.on_close](ui::Window& w) { on(w); }));

    auto body = Element::div()
                    .id("inspector-body")
                    .flex_col()
                    .gap(px(2))
                    .p(px(8))
                    .grow()
                    .overflow_y_scroll();
    const auto muted = theme.color("muted_text");
    if (inspector.loading()) {
        body.child(Element::text("Loading\u2026").text_color(muted));
    } else if (inspector.failed()) {
        // With a trace present the failure is worded as a step without a result, not as a load
        // that went wrong.
        body.child(Element::text(inspector.trace ? "No result from this step on this row."
                                                 : "Could not load this result.")
                       .id("inspector-failed")
                       .text_color(muted));
    } else if (const auto* detail = inspector.detail()) {
        // Skipped when there is neither chip nor provider name, so no empty row takes up space.
        if (detail->chip || detail->provider_name) {
            auto status = Element::div().id("inspector-status").flex_row().items_center().gap(px(6));
            if (detail->provider_logo)
                status.child(Element::div()
                                 .id("inspector-provider-icon")
                                 .child(provider_icon_element(*detail->provider_logo, theme)));
            if (detail->provider_name)
                status.child(Element::text(*detail->provider_name).id("inspector-provider").font_weight(600));
            if (detail->chip) {
                // Whatever is neither success nor warning falls to the danger colour, including a
                // tone added later.
                const char* tone = detail->chip->tone == storage::Tone::success   ? "highlight"
                                   : detail->chip->tone == storage::Tone::warning ? "muted_text"
                                                                                  : "danger";
                status.child(Element::text(detail->chip->text)
                                 .id("inspector-chip")
                                 .pl(px(6))
                                 .pr(px(6))
                                 .rounded(px(4))
                                 .border(1, theme.color(tone)));
            }
            body.child(std::move(status));
        }
        if (detail->cost_text)
            body.child(Element::text(*detail->cost_text).id("inspector-cost").text_color(muted));
        if (detail->error) {
            body.child(Element::div()
                           .id("inspector-error")
                           .flex_col()
                           .p(px(6))
                           .rounded(px(4))
                           .border(1, theme.color("danger"))
                           .child(Element::text(detail->error->label).font_weight(600))
                           .child(Element::text(detail->error->message)));
        }
        if (detail->stored.truncated)
            body.child(Element::text("Large result \u2014 showing the first part only.")
                           .id("inspector-truncated")
                           .text_color(muted));
        // The shared properties are const, so a copy takes this inspector's view state. The
        // expanded set is passed by pointer and must outlive the tree calls below.
        JsonTreeProps tree = props.tree;
        tree.expanded = &inspector.expanded;
        tree.hovered_row = inspector.hovered_row;
        if (inspector.promote) tree.promote_path = inspector.promote->path;
        std::vector<Element> rows;
        // With no separate answer the stored value is drawn directly and the raw toggle is left
        // out, as it would repeat the same tree.
        if (!detail->answer.empty()) {
            render_json_tree(theme, detail->answer, 0, "", tree, rows);
            rows.push_back(
                Element::div()
                    .id("inspector-raw")
                    .flex_row()
                    .items_center()
                    .gap(px(4))
                    .tooltip(inspector.show_raw ? "Hide raw response" : "Show raw response")
                    .child(Element::icon(inspector.show_raw ? "chevron-down" : "chevron-right")
                               .size(px(12)))
                    .child(Element::text("Raw response"))
                    .on_click([on = props.on_toggle_raw](const ui::ClickEvent&, ui::EventContext&) {
                        if (on) on();
                    }));
            // Both trees use the same expanded set and the same paths, so a node opened in the
            // answer is open here as well. The "raw-" prefix is what sets this second call apart
            // from the first.
            if (inspector.show_raw)
                render_json_tree(theme, detail->stored.entries, 0, "raw-", tree, rows);
        } else {
            render_json_tree(theme, detail->stored.entries, 0, "", tree, rows);
        }
        body.children(std::move(rows));
    }
    auto root = Element::div()
                    .id("inspector")
                    .flex_col()
                    .w(px(320))
                    .h_full()
                    .flex_none()
                    .bg(theme.color("surface"))
                    .border(1, theme.color("border"))
                    .child(std::move(header));
    // Sits between the header and the scrolling body, so the steps stay in view while a long
    // result is scrolled.
    if (inspector.trace)
        root.child(render_waterfall_trace(theme, *inspector.trace, props.running_steps));
    root.child(std::move(body));
    // Added last and outside the body, so the promote panel does not scroll away with the tree.
    if (inspector.promote)
        root.child(render_promote_panel(theme, *inspector.promote, props.promote));
    return root;
}

}  // namespace zevadev::app
