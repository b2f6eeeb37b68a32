/*
 * Computes column metadata, the editable view state and the geometry of header drags from values
 * passed in. Fields yield value kinds, icons and edit rules, while a view's query is unpacked into
 * filter and sort rows that refer to fields by index. For drawing, the stored layout sets order,
 * widths and visibility, the visible field indexes follow from those, and they become table
 * columns scaled by the zoom. A drag reads such columns back as edges and widths to find a drop
 * slot. State vectors such as widths and visibility are indexed by field, so their lengths must
 * agree.
 */
#include "shell/table/grid_columns.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "zevadev/formula/checker.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_semantics.hpp"

namespace zevadev::app {

namespace {

using model::FieldSemantic;
using model::FieldType;
using Kind = model::FieldType::Kind;

// The source field of a JSON-lookup formula when it is a Json or enrichment field.
const model::Field* json_lookup_source(const model::Field& field,
                                       const std::vector<model::Field>& fields) {
    const auto* definition = field.field_type.if_formula();
    if (definition == nullptr) return nullptr;
    auto parts = formula::json_lookup_formula_parts(*definition);
    if (!parts) return nullptr;
    for (const auto& candidate : fields) {
        // The first field with the source id settles the answer: if it is of another kind the
        // result is null and the search does not go on. The returned pointer points into `fields`,
        // so it is valid only while that vector is left unchanged.
        if (candidate.id != parts->source_field_id) continue;
        const auto kind = candidate.field_type.kind();
        return kind == Kind::Json || kind == Kind::Enrichment ? &candidate : nullptr;
    }
    return nullptr;
}

// Returns nothing when the label has no recognised meaning, which lets each caller supply its own
// fallback through value_or. The views refer to string literals, so they stay valid after the
// call.
std::optional<std::string_view> semantic_icon(std::string_view label) {
    auto kind = model::classify_field_semantics(label);
    if (!kind) return std::nullopt;
    switch (*kind) {
        case FieldSemantic::FirstName:
        case FieldSemantic::LastName:
        case FieldSemantic::PersonName:
            return "user";
        case FieldSemantic::Email:
            return "mail";
        case FieldSemantic::Phone:
            return "phone";
        case FieldSemantic::CompanyName:
        case FieldSemantic::Industry:
            return "building-2";
        case FieldSemantic::Domain:
        case FieldSemantic::Url:
        case FieldSemantic::LinkedinUrl:
        case FieldSemantic::CompanyLinkedinUrl:
            return "link-2";
        case FieldSemantic::JobTitle:
        case FieldSemantic::Seniority:
        case FieldSemantic::Department:
            return "briefcase";
        case FieldSemantic::Headcount:
            return "users";
        case FieldSemantic::City:
        case FieldSemantic::State:
        case FieldSemantic::Country:
        case FieldSemantic::Location:
        case FieldSemantic::Zip:
            return "map-pin";
    }
    return std::nullopt;
}

}  // namespace

ValueKind field_value_kind(const FieldType& type) {
    switch (type.kind()) {
        case Kind::Text:
        case Kind::Enrichment:
        case Kind::Phone:
            return ValueKind::Text;
        case Kind::Url:
        case Kind::Email:
            return ValueKind::Link;
        case Kind::Number:
            return ValueKind::Number;
        case Kind::Date:
            return ValueKind::Date;
        case Kind::Boolean:
            return ValueKind::Boolean;
        case Kind::Json:
            return ValueKind::Json;
        case Kind::SingleSelect:
            return ValueKind::SingleSelect;
        case Kind::MultiSelect:
            return ValueKind::MultiSelect;
        case Kind::Formula:
            // A JSON lookup carries its own result kind, so Number and Text are settled here
            // without the other fields. A lookup with another result kind, and a formula that is
            // no lookup, stay Formula for column_value_kind to refine.
            if (auto parts = formula::json_lookup_formula_parts(type.formula_definition())) {
                if (parts->kind == model::FormulaResultType::Number) return ValueKind::Number;
                if (parts->kind == model::FormulaResultType::Text) return ValueKind::Text;
            }
            return ValueKind::Formula;
    }
    return ValueKind::Text;
}

ValueKind column_value_kind(const model::Field& field, const std::vector<model::Field>& fields) {
    const ValueKind kind = field_value_kind(field.field_type);
    if (kind != ValueKind::Formula) return kind;
    // Only a kind still undecided reaches the formula checker, which needs all the fields because
    // a formula can refer to other columns. Without a class, or with Blank, the column stays
    // Formula; Date and DateTime both become Date.
    auto produced = formula::formula_field_value_class(field, fields);
    if (!produced) return ValueKind::Formula;
    switch (*produced) {
        case formula::FormulaType::Number:
            return ValueKind::Number;
        case formula::FormulaType::Boolean:
            return ValueKind::Boolean;
        case formula::FormulaType::Text:
            return ValueKind::Text;
        case formula::FormulaType::Date:
        case formula::FormulaType::DateTime:
            return ValueKind::Date;
        case formula::FormulaType::Blank:
            break;
    }
    return ValueKind::Formula;
}

// picked_choices_of compares this text with a row's value text, and filter_value_text writes text
// lists through it, so both must keep using the same separator.
std::string join_list_text(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

const std::vector<std::string>* picked_choices_of(const FilterRow& row) {
    // Joining the picks again shows whether the text was changed since they were made. Picks {"A,
    // B", "C"} match the text "A, B, C" and come back as two names; once the text reads "A, B"
    // they no longer match and the result is null. The pointer refers to the row's own list.
    if (row.picked_choices.empty() || join_list_text(row.picked_choices) != row.value_text)
        return nullptr;
    return &row.picked_choices;
}

std::string filter_value_text(const query::FilterValue& value) {
    using V = query::FilterValue;
    auto join = [](const auto& items, auto text) {
        std::string out;
        for (const auto& item : items) {
            if (!out.empty()) out += ", ";
            out += text(item);
        }
        return out;
    };
    auto number = [](double d) { return model::shortest_plain_decimal(d); };
    // Each alternative is tried in turn, and a get that does not match yields null. A number range
    // from 1 to 5 reads "1..5"; a value holding none of these alternatives falls through to the
    // empty string.
    if (const auto* v = value.get<V::Text>()) return v->value;
    if (const auto* v = value.get<V::Number>()) return number(v->value);
    if (const auto* v = value.get<V::Boolean>()) return v->value ? "true" : "false";
    if (const auto* v = value.get<V::TextList>()) return join_list_text(v->values);
    if (const auto* v = value.get<V::NumberList>()) return join(v->values, number);
    if (const auto* v = value.get<V::NumberRange>())
        return number(v->start) + ".." + number(v->end);
    if (const auto* v = value.get<V::Date>()) return v->value;
    if (const auto* v = value.get<V::DateRange>()) return v->start + ".." + v->end;
    if (const auto* v = value.get<V::RelativeDate>()) return v->value;
    return {};
}

namespace {

bool is_system_time_field(std::string_view id) {
    return id == "_created_at" || id == "_modified_at";
}

// The index of the field with that id; the field count (no field) when it is gone.
std::size_t field_index_of(const std::vector<model::Field>& fields, std::string_view id) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].id == id) return i;
    return fields.size();
}

FilterRow filter_row_of(const query::FilterCondition& condition,
                        const std::vector<model::Field>& fields,
                        std::optional<std::size_t> group) {
    FilterRow row;
    row.group = group;
    if (is_system_time_field(condition.field_id)) {
        row.path = condition.field_id;
    } else {
        // A condition on a field that is gone still gets a row, with an index equal to the field
        // count. That differs from no_field, which stays the default and marks the system time
        // rows above.
        row.field_index = field_index_of(fields, condition.field_id);
        row.path = condition.json_path;
    }
    row.op = condition.op;
    row.value_text = filter_value_text(condition.value);
    // The names are kept beside the joined text, both from the same list, so picked_choices_of
    // accepts them until one of the two changes.
    if (const auto* list = condition.value.get<query::FilterValue::TextList>())
        row.picked_choices = list->values;
    return row;
}

}  // namespace

// The query is taken by value because it is read first to rebuild the rows and then moved into the
// state. Everything derived from an earlier query is replaced, including the applied copies.
void load_tools_from_query(TableToolsState& state, const std::vector<model::Field>& fields,
                           query::FilterSpec filter, std::vector<query::SortKey> sorts) {
    state.filter_rows.clear();
    state.group_combinators.clear();
    state.carried_groups.clear();
    for (const auto& condition : filter.root.conditions)
        state.filter_rows.push_back(filter_row_of(condition, fields, std::nullopt));
    for (const auto& group : filter.root.groups) {
        if (!group.groups.empty()) {
            state.carried_groups.push_back(group);
            continue;
        }
        // The index counts only the groups shown, not the position in the query. With a plain, a
        // nested and another plain group, the rows of the third get index 1, which is also where
        // its combinator lies in group_combinators.
        const std::size_t index = state.group_combinators.size();
        state.group_combinators.push_back(group.combinator == query::FilterCombinator::And);
        for (const auto& condition : group.conditions)
            state.filter_rows.push_back(filter_row_of(condition, fields, index));
    }
    state.root_combinator = filter.root.combinator == query::FilterCombinator::And;
    state.sort_rows.clear();
    for (const auto& key : sorts) {
        SortRow row;
        row.ascending = key.direction == query::SortDirection::Ascending;
        if (is_system_time_field(key.field_id)) {
            row.path = key.field_id;
        } else {
            row.field_index = field_index_of(fields, key.field_id);
            row.path = key.json_path;
        }
        state.sort_rows.push_back(std::move(row));
    }
    // These copies are taken once all rows are complete, so edited and applied state start out
    // equal and a difference between them means a later edit.
    state.applied_rows = state.filter_rows;
    state.applied_group_combinators = state.group_combinators;
    state.applied_root_combinator = state.root_combinator;
    state.applied_sort_rows = state.sort_rows;
    // The moves come last because the loops above still read `filter` and `sorts`.
    state.filter = std::move(filter);
    state.sorts = std::move(sorts);
}

std::string_view field_type_icon(std::string_view label, const FieldType& type) {
    switch (type.kind()) {
        case Kind::Boolean:
            return "toggle-left";
        case Kind::Date:
            return "calendar";
        case Kind::Json:
            return "braces";
        case Kind::Enrichment:
            return "blocks";
        case Kind::Email:
            return "mail";
        case Kind::Phone:
            return "phone";
        case Kind::SingleSelect:
            return "circle-check";
        case Kind::MultiSelect:
            return "list-checks";
        case Kind::Text:
            // For the types from here on the label's meaning wins, and the type's own icon serves
            // only when the label has none.
            return semantic_icon(label).value_or("type");
        case Kind::Number:
            return semantic_icon(label).value_or("hash");
        case Kind::Formula:
            return semantic_icon(label).value_or("sigma");
        case Kind::Url:
            return semantic_icon(label).value_or("link-2");
    }
    return "type";
}

ColumnInfo build_column_info(const std::vector<model::Field>& fields) {
    ColumnInfo info;
    for (const auto& field : fields) {
        const auto kind = field.field_type.kind();
        // Non-null only for a JSON lookup whose source is a Json or enrichment field; the icon,
        // edit flag, formula kind and caption below all depend on it.
        const model::Field* source = json_lookup_source(field, fields);
        info.titles.push_back(field.label);
        std::string_view icon = field_type_icon(field.label, field.field_type);
        if (source != nullptr) {
            // A non-null source implies a formula field, so its definition can be read here. The
            // result type then replaces the formula icon: Boolean and Date have fixed icons, while
            // Number and the rest ask the label first.
            const auto result = field.field_type.formula_definition().result_type;
            if (result == model::FormulaResultType::Boolean) {
                icon = "toggle-left";
            } else if (result == model::FormulaResultType::Date) {
                icon = "calendar";
            } else if (result == model::FormulaResultType::Number) {
                icon = semantic_icon(field.label).value_or("hash");
            } else {
                icon = semantic_icon(field.label).value_or("type");
            }
        }
        info.icons.emplace_back(icon);
        // A lookup shows a value of its source column; it is changed there, not over the lookup.
        info.editable.push_back(kind != Kind::Enrichment && source == nullptr);
        info.formula_kinds.push_back(kind != Kind::Formula ? ColumnFormulaKind::None
                                     : source != nullptr   ? ColumnFormulaKind::SourceLookup
                                                           : ColumnFormulaKind::Formula);
        info.lookup_captions.push_back(
            source != nullptr ? std::optional<std::string>("from " + source->label) : std::nullopt);
    }
    return info;
}

TableToolsState new_grid_view_state(std::size_t columns) {
    TableToolsState state;
    state.view_column_order.resize(columns);
    // Fields start in their own order: three columns give 0, 1, 2. Choices and JSON path entries
    // stay empty until set_column_fields fills them.
    std::iota(state.view_column_order.begin(), state.view_column_order.end(), 0);
    state.column_visible.assign(columns, true);
    state.column_widths.assign(columns, static_cast<float>(kDefaultColumnWidth));
    state.column_value_kinds.assign(columns, ValueKind::Text);
    return state;
}

void set_column_fields(TableToolsState& state, const std::vector<model::Field>& fields) {
    state.column_choices.clear();
    state.column_value_kinds.clear();
    // Each pass appends one entry to both lists, so they stay aligned with the field order; a
    // column that is not a select gets an empty optional rather than being left out.
    for (const auto& field : fields) {
        const auto* select = field.field_type.if_select();
        state.column_choices.push_back(select ? std::optional(select->choices) : std::nullopt);
        state.column_value_kinds.push_back(column_value_kind(field, fields));
    }
    // No field offers JSON paths until the enrichment outcomes describe theirs.
    state.json_path_entries.assign(fields.size(), {});
}

void apply_column_layout(TableToolsState& state, const std::vector<ColumnLayoutEntry>& entries) {
    // The loop below writes widths and visibility by index, so a layout with another number of
    // columns is ignored whole instead of being applied in part.
    if (entries.size() != state.column_widths.size()) return;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        state.column_widths[i] = entries[i].width;
        state.column_visible[i] = entries[i].visible;
    }
    // Sorts field indexes by stored position, so positions {2, 0, 1} give the order 1, 2, 0. Equal
    // positions fall back to the field index, which makes the result independent of the order held
    // before. An index beyond the entries counts as position 0.
    std::stable_sort(state.view_column_order.begin(), state.view_column_order.end(),
                     [&](std::size_t a, std::size_t b) {
                         const auto pa = a < entries.size() ? entries[a].position : 0;
                         const auto pb = b < entries.size() ? entries[b].position : 0;
                         return pa != pb ? pa < pb : a < b;
                     });
}

void set_view_tabs(TableToolsState& state, std::vector<ViewTab> tabs, std::size_t active_index) {
    state.view_tabs = std::move(tabs);
    // The index is held within the tabs: with three tabs a request for 7 selects 2. The empty case
    // is handled apart because size() - 1 would wrap around; the index is then 0 although no tab
    // exists.
    const std::size_t last = state.view_tabs.empty() ? 0 : state.view_tabs.size() - 1;
    state.active_view_index = std::min(active_index, last);
    state.views_error.reset();
}

std::vector<std::size_t> visible_columns(const TableToolsState& state) {
    std::vector<std::size_t> out;
    for (std::size_t index : state.view_column_order) {
        // An index with no visibility entry is treated as hidden, which also keeps the lookup
        // within bounds.
        if (index < state.column_visible.size() && state.column_visible[index]) {
            out.push_back(index);
        }
    }
    return out;
}

// Expects field indexes in display order, as visible_columns returns them. The gutter takes slot
// 0, so the field at visible[n] ends up at n + 1.
std::vector<ui::TableColumn> build_grid_columns(const std::vector<std::size_t>& visible,
                                                const std::vector<float>& widths,
                                                std::size_t frozen, double zoom) {
    std::vector<ui::TableColumn> columns;
    columns.reserve(visible.size() + 1);
    ui::TableColumn gutter;
    gutter.key = "row";
    gutter.width = std::round(kGutterWidth * zoom);
    gutter.min_width = 20;
    gutter.max_width = 1e9;
    gutter.pinned = true;
    gutter.resizable = false;
    gutter.movable = false;
    gutter.selectable = false;
    columns.push_back(gutter);
    const double minimum = kMinColumnWidth * zoom;
    for (std::size_t n = 0; n < visible.size(); ++n) {
        const std::size_t field = visible[n];
        const double stored = field < widths.size() ? widths[field] : kDefaultColumnWidth;
        ui::TableColumn column;
        // The key comes from the field index and not from the display position, so a column keeps
        // its key when the order changes.
        column.key = "f" + std::to_string(field);
        // Rounding comes before the minimum. At zoom 1.25 a stored 161 becomes 201.25 and is drawn
        // at 201, while a stored 90 would give 113 and is raised to 150.
        column.width = std::max(std::round(stored * zoom), minimum);
        column.min_width = minimum;
        column.max_width = 1e9;
        // `frozen` counts data columns only; the gutter is pinned in addition to them.
        column.pinned = n < frozen;
        // The grid follows header drags itself (drop line, sideways scrolling, blocks).
        column.movable = false;
        columns.push_back(std::move(column));
    }
    return columns;
}

std::uint32_t stored_column_width(double drawn_width, double zoom) {
    // Undoes the zoom of build_grid_columns: 600 drawn at 1.5 is stored as 400. A zoom of zero or
    // less counts as 1, which avoids dividing by zero. Clamping comes before the conversion to
    // unsigned, so a negative width becomes the minimum instead of being converted.
    const double unzoomed = std::round(drawn_width / (zoom > 0 ? zoom : 1.0));
    return static_cast<std::uint32_t>(std::clamp(unzoomed, static_cast<double>(kMinStoredWidth),
                                                 static_cast<double>(kMaxStoredWidth)));
}

double ColumnDragGeometry::fixed_right() const {
    double right = 0;
    for (std::size_t i = 0; i < fixed && i < lefts.size(); ++i)
        right = std::max(right, lefts[i] + widths[i]);
    return right;
}

// Only the unbroken run of pinned columns at the start counts as fixed. With widths 64, 160, 160,
// 160, the first two pinned and an offset of -50, the left edges are 0, 64, 174 and 334, and the
// fixed area ends at 224.
ColumnDragGeometry column_drag_geometry(const std::vector<ui::TableColumn>& columns,
                                        double offset) {
    ColumnDragGeometry g;
    while (g.fixed < columns.size() && columns[g.fixed].pinned) ++g.fixed;
    double left = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        g.lefts.push_back(i < g.fixed ? left : left + offset);
        g.widths.push_back(columns[i].width);
        // The running edge leaves the offset out, which is added to each scrolling column
        // separately; adding it here would shift later columns more than once.
        left += columns[i].width;
    }
    return g;
}

std::optional<DropSlot> column_drop_slot(const ColumnDragGeometry& g, std::size_t source,
                                         double x) {
    const std::size_t n = g.lefts.size();
    const bool fixed_source = source < g.fixed;
    // Slot 0 is the gutter's, so fixed columns begin at 1. The range is half open, and the test
    // below also rejects the gutter as a source.
    const std::size_t first = fixed_source ? 1 : g.fixed;
    const std::size_t end = fixed_source ? g.fixed : n;
    if (first >= end || source < first || source >= end) return std::nullopt;
    const double r = g.fixed_right();
    // A pointer outside the source's own area is pulled back to the boundary, so a drag that
    // strays over the other area still finds a slot on its own side.
    x = fixed_source ? std::min(x, r) : std::max(x, r);
    for (std::size_t i = first; i < end; ++i) {
        // A scrolling column partly under the fixed area counts from the area's edge.
        const double e = (i < g.fixed || g.lefts[i] > r) ? g.lefts[i] : r;
        // Compares x with the middle of the column's visible part. For a scrolling column spanning
        // 174 to 334 beside a fixed area ending at 224, that is 279, so x = 240 gives this column
        // with the indicator at 224. A column wholly under the fixed area has its middle at or
        // left of the edge and is passed over.
        if (x < (g.lefts[i] + g.widths[i] + e) / 2) return DropSlot{i, e};
    }
    // Past the last middle the index is one beyond the range and the indicator sits on the last
    // column's right edge.
    return DropSlot{end, g.lefts[end - 1] + g.widths[end - 1]};
}

std::optional<std::vector<std::string>> reorder_selected_columns(
    const std::vector<std::string>& visible, const std::vector<std::string>& selected,
    std::size_t p) {
    auto is_selected = [&](const std::string& id) {
        return std::find(selected.begin(), selected.end(), id) != selected.end();
    };
    std::vector<std::string> moved, rest;
    // Splitting in visible order gives the moved block its display order, whatever order
    // `selected` has; selected ids that are not visible drop out.
    for (const auto& id : visible) (is_selected(id) ? moved : rest).push_back(id);
    if (moved.empty()) return std::nullopt;
    const std::size_t q = std::min(p, visible.size());
    // Position p counts the selected columns too, but the insertion goes into a list without them,
    // so only unselected ids before p count. For a, b, c, d with b selected, p = 3 gives k = 2 and
    // the order a, c, b, d; p = 2 gives k = 1 and changes nothing.
    const auto k = static_cast<std::ptrdiff_t>(
        std::count_if(visible.begin(), visible.begin() + static_cast<std::ptrdiff_t>(q),
                      [&](const std::string& id) { return !is_selected(id); }));
    rest.insert(rest.begin() + k, moved.begin(), moved.end());
    if (rest == visible) return std::nullopt;
    return rest;
}

double column_drag_autoscroll(double offset, double pointer_x, double viewport_width,
                              const ColumnDragGeometry& geometry, bool source_fixed) {
    const double back_zone = geometry.fixed_right() + 32;
    double next = offset;
    // Scrolling right makes the offset more negative. This test comes first, so in a viewport
    // narrow enough for both zones to overlap the right edge wins.
    if (pointer_x > viewport_width - 32) {
        next = offset - 12;
    } else if (!source_fixed && pointer_x < back_zone && offset < 0) {
        next = offset + 12;
    }
    // Stops at the start of the content: stepping back from -5 gives 7, which becomes 0. The
    // content's width is not passed in, so only this end is limited here.
    return next <= 0 ? next : 0;
}

}  // namespace zevadev::app
