/*
 * Turns a page block into an editable draft and back again. load_block copies a stored block into
 * flat form members (texts, small number codes, optional ids), build_aggregate_spec turns those
 * into a checked query with one metric, and build_block merges that query into the loaded block or
 * makes a new one. Choosing a table raises load_generation, and fields that arrive later count
 * only under that same number. Switching, adding or removing a metric goes through build_block and
 * then load_block, so the draft must build first. The free functions near the end save the other
 * block kinds and serve the selects.
 */
#include "shell/surfaces/interfaces/editor.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "zevadev/formula/checker.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/interface_validation.hpp"
#include "zevadev/query/metric_text.hpp"
#include "zevadev/storage/integration/result_subfields.hpp"
#include "zevadev/storage/tables/view_queries.hpp"

namespace zevadev::app {
namespace {

using query::AggregateSpec;
using query::BlockDisplay;
using query::BlockSeries;
using query::InterfaceBlock;
using query::MetricOperation;
using query::ValueFormat;
using Content = query::InterfaceBlockContent;
using FK = model::FieldType::Kind;

constexpr std::string_view kBuildError = "Check this block's fields and chart settings.";
// Compared with the untrimmed text, in bytes, before any parsing.
constexpr std::size_t kMaxFormulaBytes = 4096;

// The result points into the caller's text and is valid only as long as that text lives. Just the
// four ASCII blanks are cut; other Unicode spaces stay.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// These give whole numbers, so they default to 0 decimals where the other operations default to 2.
bool counts(MetricOperation op) {
    return op == MetricOperation::Count || op == MetricOperation::CountNonEmpty ||
           op == MetricOperation::CountDistinct;
}

// Metrics of the two excluded operations are built without a field id and path, and a field chosen
// earlier is ignored for them.
bool needs_field(MetricOperation op) {
    return op != MetricOperation::Count && op != MetricOperation::Calculated;
}

// An unsigned decimal with one optional leading "+"; nothing for anything else or overflow.
template <class T>
std::optional<T> unsigned_text(std::string_view s) {
    // from_chars accepts no plus sign itself. Only one is removed, so "+5" reads as 5 while "++5"
    // fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end check refuses trailing text such as "12a"; ec covers overflow, such as 256 read as a
    // uint8_t.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The pointer goes into the given vector, so it must not be kept once the fields are replaced.
// Null stands for three cases alike: no fields loaded, no id chosen, or an id that is not in the
// list.
const model::Field* field_by_id(const std::optional<std::vector<model::Field>>& fields,
                                const std::optional<std::string>& id) {
    if (!fields || !id) return nullptr;
    auto it = std::find_if(fields->begin(), fields->end(),
                           [&](const model::Field& f) { return f.id == *id; });
    return it == fields->end() ? nullptr : &*it;
}

// The JSON path a field choice carries: one of an enrichment field's parts (the typed one, else
// the first), a pointer for a Json field, nothing for others.
std::expected<std::optional<std::string>, std::monostate> draft_field_json_path(
    const model::Field* field, std::string_view path_text) {
    // A field that was not found is a success with an empty path. The error is kept for a Json
    // field whose trimmed path is empty or lacks the leading slash.
    if (field == nullptr) return std::optional<std::string>();
    const auto path = trim(path_text);
    if (const auto parts = storage::enrichment_subfields(field->field_type); !parts.empty()) {
        const auto it = std::ranges::find(parts, path, &storage::EnrichmentSubfield::path);
        return std::optional<std::string>(it != parts.end() ? it->path : parts.front().path);
    }
    if (field->field_type.kind() != FK::Json) return std::optional<std::string>();
    if (path.empty() || path.front() != '/') return std::unexpected(std::monostate{});
    return std::optional<std::string>(std::string(path));
}

// A formula's result type over the loaded fields; none when it cannot be worked out or is blank.
// A declared result type is taken as it stands.
std::optional<formula::FormulaType> formula_result(const model::Field& field,
                                                   const std::vector<model::Field>& fields) {
    // No declared type maps to DateTime below; that result can come only from working the formula
    // out, which is why takes_time_bucket tests for Date and DateTime both.
    const auto* definition = field.field_type.if_formula();
    if (definition == nullptr) return std::nullopt;
    if (definition->result_type) {
        switch (*definition->result_type) {
            case model::FormulaResultType::Text:
                return formula::FormulaType::Text;
            case model::FormulaResultType::Number:
                return formula::FormulaType::Number;
            case model::FormulaResultType::Boolean:
                return formula::FormulaType::Boolean;
            case model::FormulaResultType::Date:
                return formula::FormulaType::Date;
        }
    }
    const auto type = formula::formula_field_result_type(field, fields);
    if (!type || *type == formula::FormulaType::Blank) return std::nullopt;
    return *type;
}

bool filter_has_condition(const query::FilterGroup& group) {
    return storage::filter_condition_count(group) != 0;
}

std::string_view chart_type_title(std::uint8_t chart_type) {
    switch (chart_type) {
        case 1: return "Bar chart";
        case 2: return "Line chart";
        case 3: return "Area chart";
        case 4: return "Pie chart";
        default: return "KPI card";
    }
}

// The array order must match the numbers of ChartKind, because load_block fills chart_type by
// casting the enum. Codes past the end are clamped, so 9 gives Pie.
query::ChartKind chart_kind_of(std::uint8_t t) {
    static constexpr query::ChartKind kinds[] = {query::ChartKind::Kpi, query::ChartKind::Bar,
                                                 query::ChartKind::Line, query::ChartKind::Area,
                                                 query::ChartKind::Pie};
    return kinds[std::min<std::uint8_t>(t, 4)];
}

// 2 is the form's code for "no axis chosen", written by load_block when the series has none.
std::optional<query::SeriesAxis> axis_of(std::uint8_t a) {
    if (a == 0) return query::SeriesAxis::Left;
    if (a == 1) return query::SeriesAxis::Right;
    return std::nullopt;
}

// A filter control answers with the table of its first binding. Text blocks, sections and unbound
// filter controls have no table, so load_block keeps the current one for them.
std::optional<std::string> table_of(const InterfaceBlock& block) {
    if (const auto* chart = std::get_if<Content::Chart>(&block.content.v))
        return chart->query.source.table_id;
    if (const auto* table = std::get_if<Content::Table>(&block.content.v))
        return table->source.table_id;
    if (const auto* filter = std::get_if<Content::FilterControl>(&block.content.v))
        if (!filter->bindings.empty()) return filter->bindings.front().table_id;
    return std::nullopt;
}

}  // namespace

// A formula whose type is unknown gives an empty optional, which equals neither type, so the
// answer is false.
bool takes_time_bucket(const model::Field& field, const std::vector<model::Field>& fields) {
    if (field.field_type.kind() == FK::Date) return true;
    const auto type = formula_result(field, fields);
    return type == formula::FormulaType::Date || type == formula::FormulaType::DateTime;
}

// build_aggregate_spec asks this before it writes a series split, so a chosen field that fails
// here is left out of the query without an error.
bool splits_series(const model::Field& field, const std::vector<model::Field>& fields) {
    const auto k = field.field_type.kind();
    if (k == FK::Text || k == FK::Url || k == FK::Email || k == FK::Phone || k == FK::SingleSelect)
        return true;
    return formula_result(field, fields) == formula::FormulaType::Text;
}

// A stored display is returned as it is, with only a missing title filled in. Without one, a KPI
// display is made with one series per metric in the same order; load_block and build_block use the
// metric's index to find its series.
BlockDisplay chart_display_or_default(const InterfaceBlock& block) {
    const auto* chart = std::get_if<Content::Chart>(&block.content.v);
    if (chart != nullptr && chart->display) {
        BlockDisplay display = *chart->display;
        if (!display.title) display.title = block.title;
        return display;
    }
    BlockDisplay display;
    display.chart_kind = query::ChartKind::Kpi;
    display.title = block.title;
    if (chart != nullptr && !chart->query.metrics.empty()) {
        // The palette slot starts over after five: metric 4 gets slot 4 and metric 5 gets slot 0
        // again.
        for (std::size_t i = 0; i < chart->query.metrics.size(); ++i) {
            const auto& metric = chart->query.metrics[i];
            const auto precision = static_cast<std::uint8_t>(counts(metric.operation) ? 0 : 2);
            display.series.push_back({metric.label,
                                      {ValueFormat::Style::Number, precision, {}},
                                      static_cast<std::uint8_t>(i % 5),
                                      std::nullopt});
        }
    } else {
        // With no metrics, or a block that is not a chart, one series is still added, so a display
        // made here is never without a series.
        display.series.push_back(
            {block.title, {ValueFormat::Style::Number, 0, {}}, std::nullopt, std::nullopt});
    }
    return display;
}

BlockEditor::BlockEditor(std::vector<std::pair<std::string, std::string>> t)
    : tables(std::move(t)) {}

// Drops the choices that point into the former table: its fields, saved view, sort and filter.
// Resetting fields to no value marks them as loading. The caller must hand the returned number
// back to apply_source_fields with the result; if the table is changed again in between, the
// number is out of date and that result is ignored.
std::uint64_t BlockEditor::select_source_table(std::string table_id) {
    source_table_id = std::move(table_id);
    table_source.table_id = source_table_id;
    table_source.field_ids.clear();
    table_source.source_view_id.reset();
    table_source.sort.reset();
    metric_field_id.reset();
    group_field_id.reset();
    series_field_id.reset();
    custom_filter.reset();
    fields.reset();
    views.clear();
    error_text.reset();
    return ++load_generation;
}

// False means the result belongs to an earlier table choice and nothing was changed. True also
// covers a failed load, which shows in error_text.
bool BlockEditor::apply_source_fields(
    std::uint64_t generation, std::expected<std::vector<model::Field>, std::string> result) {
    if (generation != load_generation) return false;
    if (!result) {
        // Present but empty: the form stops showing the fields as loading and offers none.
        error_text = std::move(result.error());
        fields.emplace();
        return true;
    }
    fields = std::move(*result);
    // A stored calculated metric loaded before its fields arrived could not show its formula;
    // now it can, unless the user has typed one meanwhile.
    if (!formula_edited && formula_text.empty() &&
        operation == static_cast<std::uint8_t>(MetricOperation::Calculated))
        formula_text = stored_formula_text();
    return true;
}

// Reads the stored block and not the form, so block and metric_index must be set before the call.
// The text is empty when there is no chart, metric or expression, and also when the expression
// does not validate against the loaded fields or holds no aggregate.
std::string BlockEditor::stored_formula_text() const {
    if (!block) return {};
    const auto* chart = std::get_if<Content::Chart>(&block->content.v);
    if (chart == nullptr || metric_index >= chart->query.metrics.size()) return {};
    const auto& expression = chart->query.metrics[metric_index].expression;
    if (!expression) return {};
    const std::vector<model::Field> none;
    const query::FieldList list = fields ? query::FieldList(*fields) : query::FieldList(none);
    std::size_t leaves = 0;
    bool aggregate_seen = false;
    if (!query::validate_aggregate_expression(*expression, list, 0, leaves, aggregate_seen) ||
        !aggregate_seen)
        return {};
    return query::print_metric_expression(*expression);
}

// The flag stays set even when the user empties the input, which keeps a late field load from
// putting the stored formula back.
void BlockEditor::set_formula_text(std::string text) {
    formula_text = std::move(text);
    formula_edited = true;
}

// Fills the form from a block, showing the metric at the given index. The returned number is set
// only when the block's table differs from the current one; the caller then has to load that
// table's fields. No value means no new load was started.
std::optional<std::uint64_t> BlockEditor::load_block(const InterfaceBlock& b, std::size_t index) {
    metric_index = index;
    use_page_filter = b.use_page_filter;
    title_text = b.title;
    std::optional<std::uint64_t> started;
    // Has to come before the members are filled, because switching the table clears the field
    // choices and the filter.
    if (auto table = table_of(b); table && *table != source_table_id)
        started = select_source_table(*table);

    if (const auto* table = std::get_if<Content::Table>(&b.content.v)) {
        table_source = table->source;
        source_table_id = table_source.table_id;
        // The form edits the filter through custom_filter; on saving, the copy inside table_source
        // is overwritten from it.
        custom_filter = table_source.filter;
        kind = BlockEditorKind::Table;
    } else if (const auto* text = std::get_if<Content::Text>(&b.content.v)) {
        body_text = text->text;
        kind = BlockEditorKind::Text;
    } else if (const auto* filter = std::get_if<Content::FilterControl>(&b.content.v)) {
        custom_filter = filter->filter;
        // Only the first binding is shown in the form. save_block_draft keeps the ones after it.
        filter_target = filter->bindings.empty()
                            ? std::nullopt
                            : std::optional<std::string>(filter->bindings.front().block_id);
        kind = BlockEditorKind::Filter;
    } else if (!std::holds_alternative<Content::Chart>(b.content.v)) {
        return started;  // sections and blocks of another version are not edited here
    }
    if (!std::holds_alternative<Content::Chart>(b.content.v)) {
        // For kinds other than charts, save_block_draft takes the title from label_text, so the
        // stored title has to be placed there too.
        label_text = b.title;
        block = b;
        return started;
    }

    kind = BlockEditorKind::Chart;
    const auto& spec = std::get<Content::Chart>(b.content.v).query;
    const BlockDisplay display = chart_display_or_default(b);
    block = b;  // before the formula, which reads the stored metric
    // From here each chart member is first set to its "nothing chosen" value and then overwritten
    // if the query has something stored, so nothing of the previously shown metric is left behind.
    source_table_id = spec.source.table_id;
    limit_text = std::to_string(spec.limit);
    label_text.clear();
    metric_field_id.reset();
    metric_path_text.clear();
    operation = 0;
    formula_text.clear();
    // Clearing the flag lets apply_source_fields fill in the stored formula if the fields arrive
    // after this block.
    formula_edited = false;
    // An index past the last metric is allowed and leaves the metric members at the defaults set
    // just above.
    if (index < spec.metrics.size()) {
        const auto& metric = spec.metrics[index];
        label_text = metric.label;
        metric_field_id = metric.field_id;
        metric_path_text = metric.json_path.value_or("");
        operation = static_cast<std::uint8_t>(metric.operation);
        formula_text = stored_formula_text();
    }
    group_field_id.reset();
    group_path_text.clear();
    // 5 means no time bucket; build_aggregate_spec writes one only for codes below 5.
    time_bucket = 5;
    if (spec.group_by) {
        group_field_id = spec.group_by->field_id;
        group_path_text = spec.group_by->json_path.value_or("");
        if (spec.group_by->time_bucket)
            time_bucket = static_cast<std::uint8_t>(*spec.group_by->time_bucket);
    }
    series_field_id = spec.series ? std::optional<std::string>(spec.series->field_id)
                                   : std::nullopt;
    custom_filter = spec.filter;
    // The key codes are 0 for the group, 1 for the metric and 2 for no chosen order. The direction
    // stays unset for 2.
    order_key = 2;
    order_descending.reset();
    if (spec.order) {
        order_key = spec.order->by == query::AggregateOrder::By::Group ? 0 : 1;
        order_descending = spec.order->direction == query::SortDirection::Descending ? 1 : 0;
    }
    chart_type = static_cast<std::uint8_t>(display.chart_kind);
    value_format.reset();
    axis = 2;
    // Checked apart from the metrics, since a stored display may hold fewer series than the query
    // has metrics.
    if (index < display.series.size()) {
        const auto& series = display.series[index];
        value_format = series.format;
        axis = series.axis ? static_cast<std::uint8_t>(*series.axis) : 2;
    }
    color_style = static_cast<std::uint8_t>(display.color_style);
    // USD is only what the input starts with. apply_format_inputs leaves the currency out unless
    // the style is Currency.
    currency_text = value_format && value_format->style == ValueFormat::Style::Currency
                        ? value_format->currency
                        : std::string("USD");
    // Empty text stands for no set precision. Durations always show it empty, whatever the stored
    // format holds.
    precision_text = value_format && value_format->style != ValueFormat::Style::DurationMs &&
                             value_format->precision
                         ? std::to_string(*value_format->precision)
                         : std::string();
    return started;
}

// Builds the query for the one metric in the form; the chart's other metrics are added back by
// build_block. It changes no member, not even error_text, so block_draft_can_save can use it as a
// trial run. Each failure gives the same general message.
std::expected<AggregateSpec, std::string> BlockEditor::build_aggregate_spec() const {
    const auto fail = [] { return std::unexpected(std::string(kBuildError)); };
    if (source_table_id.empty()) return fail();
    // Clamped before the cast, so a code such as 12 is read as 8.
    const auto op = static_cast<MetricOperation>(std::min<std::uint8_t>(operation, 8));
    if (needs_field(op) && !metric_field_id) return fail();
    // An id that is not among the loaded fields gives null here, and the query is then built
    // without a group instead of failing.
    const model::Field* group_field = field_by_id(fields, group_field_id);
    std::optional<std::string> metric_path;
    const model::Field* metric_field = nullptr;
    if (needs_field(op)) {
        metric_field = field_by_id(fields, metric_field_id);
        auto path = draft_field_json_path(metric_field, metric_path_text);
        if (!path) return fail();
        metric_path = std::move(*path);
    }
    auto group_path = draft_field_json_path(group_field, group_path_text);
    if (!group_path) return fail();
    const std::vector<model::Field> none;
    const query::FieldList list = fields ? query::FieldList(*fields) : query::FieldList(none);

    query::Metric metric;
    metric.operation = op;
    if (op == MetricOperation::Calculated) {
        // The size test comes first, so text over the limit is neither trimmed nor parsed.
        if (formula_text.size() > kMaxFormulaBytes || trim(formula_text).empty()) return fail();
        auto expression = query::parse_metric_text(formula_text, list);
        if (!expression) return fail();
        metric.expression = std::move(*expression);
    } else if (needs_field(op)) {
        metric.field_id = metric_field_id;
        metric.json_path = metric_path;
    }
    // A typed label wins over the defaults. If the field is not found the label stays empty, and
    // build_block then falls back to the name of the chart type.
    const auto label = trim(label_text);
    if (!label.empty())
        metric.label = std::string(label);
    else if (op == MetricOperation::Count)
        metric.label = "Count";
    else if (op == MetricOperation::Calculated)
        metric.label = "Calculation";
    else if (metric_field != nullptr)
        metric.label = metric_field->label;

    AggregateSpec spec;
    std::uint8_t key = order_key;
    std::uint8_t descending = order_descending.value_or(0);
    // A pie with no chosen order is sorted by its metric from largest to smallest, so that the
    // limit of 8 set further down goes with the biggest slices first. An order the user chose is
    // kept.
    if (chart_type == 4 && key == 2) {
        key = 1;
        descending = 1;
    }
    const auto direction =
        descending ? query::SortDirection::Descending : query::SortDirection::Ascending;
    // The index is 0 because this query has a single metric; build_block puts the stored index
    // back. Ordering by group is dropped when there is no group field to order by.
    if (key == 1)
        spec.order = query::AggregateOrder{query::AggregateOrder::By::Metric, 0, direction};
    else if (key == 0 && group_field != nullptr)
        spec.order = query::AggregateOrder{query::AggregateOrder::By::Group, std::nullopt, direction};

    // Only bar, line and area charts (1 to 3) split into series; a KPI card or a pie leaves the
    // chosen field out of the query.
    if (chart_type >= 1 && chart_type <= 3 && fields && series_field_id) {
        if (const model::Field* f = field_by_id(fields, series_field_id);
            f != nullptr && splits_series(*f, *fields))
            spec.series = query::AggregateSeries{f->id, std::nullopt, std::nullopt};
    }
    if (group_field != nullptr) {
        query::GroupBy group;
        group.field_id = group_field->id;
        group.json_path = *group_path;
        // The group field may have changed since the bucket was picked, so the bucket is written
        // only if the field still yields dates.
        if (time_bucket < 5 && fields && takes_time_bucket(*group_field, *fields))
            group.time_bucket = static_cast<query::TimeBucket>(time_bucket);
        spec.group_by = std::move(group);
    }
    // A filter whose last condition was removed is written as no filter.
    if (custom_filter && filter_has_condition(custom_filter->root)) spec.filter = custom_filter;
    // There is no default limit: an empty input, a sign other than one plus or any letter fails
    // the whole build.
    auto limit = unsigned_text<std::uint64_t>(trim(limit_text));
    if (!limit) return fail();
    // A pie takes at most 8 groups: "200" becomes 8 while "5" stays 5.
    spec.limit = chart_type == 4 ? std::min<std::uint64_t>(*limit, 8) : *limit;
    spec.source.table_id = source_table_id;
    spec.metrics.push_back(std::move(metric));
    if (!query::validate_aggregate_spec(spec, list)) return fail();

    // This one-series display serves only to test whether the chart type fits the query. It is
    // then dropped, and the caller builds the real one.
    BlockDisplay implied;
    implied.chart_kind = chart_kind_of(chart_type);
    implied.series.push_back({spec.metrics.front().label,
                              {ValueFormat::Style::Number, std::nullopt, {}},
                              std::nullopt,
                              std::nullopt});
    if (!query::validate_chart_display(implied, Content::Chart{spec, std::nullopt})) return fail();
    return spec;
}

// Gives the finished chart block without changing the draft, so a caller may discard the result.
// With a stored chart, the edited metric and the settings shared by the whole chart are replaced
// in a copy; otherwise a new chart is made at position 0.
std::expected<InterfaceBlock, std::string> BlockEditor::build_block() const {
    auto spec = build_aggregate_spec();
    if (!spec) return std::unexpected(spec.error());
    const auto& metric = spec->metrics.front();
    const std::string default_title =
        metric.label.empty() ? std::string(chart_type_title(chart_type)) : metric.label;
    std::optional<std::string> group_label;
    if (const model::Field* g = field_by_id(fields, group_field_id)) group_label = g->label;

    InterfaceBlock out;
    // The id is kept because filter bindings name their target block by it.
    if (block) {
        out.id = block->id;
    } else {
        auto id = query::new_interface_entity_id("block");
        if (!id) return std::unexpected(id.error().display());
        out.id = std::move(*id);
    }
    ValueFormat format = value_format.value_or(ValueFormat{
        ValueFormat::Style::Number,
        static_cast<std::uint8_t>(counts(metric.operation) ? 0 : 2),
        {}});
    BlockSeries series{default_title, format, std::nullopt, axis_of(axis)};

    // A loaded block of another kind gives null here, so it takes the path for a new chart but
    // keeps its id.
    const auto* stored = block ? std::get_if<Content::Chart>(&block->content.v) : nullptr;
    std::string current_title = default_title;
    if (stored != nullptr) {
        // Merge into the stored chart: the other metrics, palette slots, title and placement
        // stay.
        Content::Chart chart = *stored;
        BlockDisplay display = chart_display_or_default(*block);
        // Read before the metric is overwritten, since the series label below depends on whether
        // the metric's label changed.
        const std::string old_label = metric_index < chart.query.metrics.size()
                                          ? chart.query.metrics[metric_index].label
                                          : std::string();
        if (metric_index < chart.query.metrics.size()) chart.query.metrics[metric_index] = metric;
        chart.query.source = spec->source;
        chart.query.filter = spec->filter;
        chart.query.group_by = spec->group_by;
        chart.query.limit = spec->limit;
        // With the same field chosen, the stored series stays whole, because it may carry two
        // further values that the form does not hold and would write as empty.
        if (!(stored->query.series && series_field_id &&
              stored->query.series->field_id == *series_field_id))
            chart.query.series = spec->series;
        const auto old_order = stored->query.order;
        chart.query.order = spec->order;
        // The form knows only "by metric", not which one. A chart ordered by metric 2 therefore
        // stays on 2, and one with no stored index uses 0.
        if (chart.query.order && chart.query.order->by == query::AggregateOrder::By::Metric)
            chart.query.order->metric_index =
                old_order && old_order->metric_index ? *old_order->metric_index : 0;
        if (metric_index < display.series.size()) {
            auto& s = display.series[metric_index];
            // A series label of its own survives other edits: metric "Count" shown as "Orders"
            // keeps "Orders" until the metric's label itself changes.
            if (old_label != metric.label) s.label = default_title;
            s.format = format;
            s.axis = axis_of(axis);
        }
        display.chart_kind = chart_kind_of(chart_type);
        display.color_style = static_cast<query::ColorStyle>(std::min<std::uint8_t>(color_style, 4));
        chart.display = std::move(display);
        out = *block;
        out.content.v = std::move(chart);
        current_title = block->title;
    } else {
        BlockDisplay display;
        display.series.push_back(series);
        display.group_label = group_label;
        display.chart_kind = chart_kind_of(chart_type);
        display.color_style = static_cast<query::ColorStyle>(std::min<std::uint8_t>(color_style, 4));
        out.title = default_title;
        out.position = 0;
        out.content.v = Content::Chart{std::move(*spec), std::move(display)};
    }
    const auto typed = trim(title_text);
    // Blank text and an unchanged title are ignored. The block's title and the display's title
    // must be set together; both branches above have filled display, so it has a value here. The
    // text is stored as typed, without trimming.
    if (!typed.empty() && title_text != current_title) {
        out.title = title_text;
        std::get<Content::Chart>(out.content.v).display->title = title_text;
    }
    out.use_page_filter = use_page_filter;
    return out;
}

// Builds the block first so that edits to the current metric are carried along. If that fails, the
// current metric stays in the form with the error. The result of load_block can be dropped,
// because the built block uses the draft's own table and no field load starts.
void BlockEditor::select_metric(std::size_t index) {
    auto built = build_block();
    if (!built) {
        error_text = built.error();
        return;
    }
    (void)load_block(*built, index);
}

void BlockEditor::add_metric() {
    auto built = build_block();
    if (!built) {
        error_text = built.error();
        return;
    }
    auto* chart = std::get_if<Content::Chart>(&built->content.v);
    // At the limit nothing happens, and no message is set.
    if (chart == nullptr || chart->query.metrics.size() >= query::kMaxAggregateMetrics) return;
    const std::size_t n = chart->query.metrics.size();
    query::Metric metric;
    // The new metric goes last: with two metrics it is called "Metric 3" and sits at index 2.
    metric.label = "Metric " + std::to_string(n + 1);
    chart->query.metrics.push_back(metric);
    if (chart->display) {
        // Added together with the metric, so that both lists keep matching by index.
        chart->display->series.push_back(
            {metric.label, {ValueFormat::Style::Number, 0, {}}, std::nullopt, std::nullopt});
        if (chart->display->chart_kind == query::ChartKind::Kpi)
            chart->display->chart_kind = query::ChartKind::Bar;
    }
    (void)load_block(*built, n);
    // load_block has just taken over the fixed 0 decimals of the new series. Clearing the format
    // lets build_block choose by operation again: 0 for counts, 2 for the others.
    value_format.reset();
}

// The draft must build before a metric can go, even the one being removed; in return, pending
// changes to the rest of the chart are kept.
void BlockEditor::remove_metric() {
    auto built = build_block();
    if (!built) {
        error_text = built.error();
        return;
    }
    auto* chart = std::get_if<Content::Chart>(&built->content.v);
    if (chart == nullptr) return;
    // Tested before anything is erased, because the erasing below goes by position in both the
    // metrics and the series.
    if (chart->display && !query::validate_chart_display(*chart->display, *chart)) {
        error_text =
            "This chart's saved settings are no longer valid. Recreate the chart before removing "
            "metrics.";
        return;
    }
    // A chart keeps at least one metric, so a request to remove the last one does nothing.
    const std::size_t i = metric_index;
    if (chart->query.metrics.size() <= 1 || i >= chart->query.metrics.size()) return;
    chart->query.metrics.erase(chart->query.metrics.begin() + static_cast<std::ptrdiff_t>(i));
    // The order names its metric by index and has to follow the erase. When ordered by metric 2,
    // removing metric 1 makes it 1, while removing metric 2 itself resets it to 0.
    if (chart->query.order && chart->query.order->metric_index) {
        auto& m = *chart->query.order->metric_index;
        if (m == i)
            m = 0;
        else if (i < m)
            --m;
    }
    // Afterwards the metric that moved into the gap is shown, or the new last one: removing index
    // 2 of three shows index 1.
    if (chart->display && i < chart->display->series.size())
        chart->display->series.erase(chart->display->series.begin() +
                                     static_cast<std::ptrdiff_t>(i));
    (void)load_block(*built, std::min(i, chart->query.metrics.size() - 1));
}

// ---- saving the draft, kind tabs and the table and filter selects

namespace {

// Empty while the fields are still loading.
std::vector<std::string> all_field_ids(const BlockEditor& e) {
    std::vector<std::string> ids;
    if (e.fields)
        for (const auto& f : *e.fields) ids.push_back(f.id);
    return ids;
}

// Empty text is fine and means no set precision. Otherwise 0 to 20 is accepted: "21" fails the
// range and "300" already fails to parse as a uint8_t. Blanks around the number are refused.
bool decimals_ok(std::string_view text) {
    if (text.empty()) return true;
    const auto value = unsigned_text<std::uint8_t>(text);
    return value && *value <= 20;
}

// Tests the form only and looks no code up: "EUR" passes, "eur" and "EURO" do not.
bool currency_ok(std::string_view code) {
    return code.size() == 3 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// Kinds with a table wait until its fields have a value. For charts the quick input checks run
// first, and a full trial build comes last because it also covers the formula, the limit and the
// query rules. Nothing is written to the draft, so a false answer brings no message.
bool block_draft_can_save(const BlockEditor& e) {
    const bool table_ready = !e.source_table_id.empty() && e.fields.has_value();
    switch (e.kind) {
        case BlockEditorKind::Text: return !model::is_blank(e.body_text);
        case BlockEditorKind::Table: return table_ready;
        case BlockEditorKind::Filter: return table_ready && e.filter_target.has_value();
        case BlockEditorKind::Chart: break;
    }
    if (!decimals_ok(e.precision_text)) return false;
    if (e.value_format && e.value_format->style == ValueFormat::Style::Currency &&
        !currency_ok(e.currency_text))
        return false;
    if (!table_ready) return false;
    const auto op = static_cast<MetricOperation>(std::min<std::uint8_t>(e.operation, 8));
    if (needs_field(op) && !e.metric_field_id) return false;
    return e.build_aggregate_spec().has_value();
}

// Returns nothing in two cases: the draft is not ready, which leaves error_text as it was, or
// building or making an id failed, which sets it. Charts go through build_block; the other kinds
// are put together here from the form members.
std::optional<InterfaceBlock> save_block_draft(BlockEditor& e) {
    if (!block_draft_can_save(e)) return std::nullopt;
    if (e.kind == BlockEditorKind::Chart) {
        auto built = e.build_block();
        if (!built) {
            e.error_text = built.error();
            return std::nullopt;
        }
        return std::move(*built);
    }
    InterfaceBlock out;
    if (e.block) {
        out.id = e.block->id;
        // Carried over so that an edited block keeps its layout; a new block starts with the
        // default one.
        out.layout = e.block->layout;
    } else {
        auto id = query::new_interface_entity_id("block");
        if (!id) {
            e.error_text = id.error().display();
            return std::nullopt;
        }
        out.id = std::move(*id);
    }
    out.title = model::is_blank(e.label_text) ? std::string("Block") : e.label_text;
    out.position = 0;
    out.use_page_filter = e.use_page_filter;
    // Shared by tables and filter controls. Without conditions a table gets no filter, while a
    // filter control, whose filter is not optional, gets an empty one.
    std::optional<query::FilterSpec> record_filter;
    if (e.custom_filter && filter_has_condition(e.custom_filter->root))
        record_filter = e.custom_filter;
    switch (e.kind) {
        case BlockEditorKind::Table: {
            query::TableBlockSource source = e.table_source;
            source.table_id = e.source_table_id;
            source.filter = std::move(record_filter);
            out.content.v = Content::Table{std::move(source)};
            break;
        }
        case BlockEditorKind::Text: out.content.v = Content::Text{e.body_text}; break;
        case BlockEditorKind::Filter: {
            Content::FilterControl control;
            const auto* stored =
                e.block ? std::get_if<Content::FilterControl>(&e.block->content.v) : nullptr;
            // Only the first binding follows the form. Stored bindings to A and B with target C
            // chosen are saved as C and B.
            if (stored != nullptr && !stored->bindings.empty()) control.bindings = stored->bindings;
            // The check at the top has already required a target for this kind, so the empty
            // fallback is not reached.
            const query::FilterBinding binding{e.filter_target.value_or(""), e.source_table_id};
            if (control.bindings.empty())
                control.bindings.push_back(binding);
            else
                control.bindings.front() = binding;
            control.filter = record_filter.value_or(query::FilterSpec{});
            out.content.v = std::move(control);
            break;
        }
        case BlockEditorKind::Chart: break;
    }
    return out;
}

// Gives all targets on the source table in list order, not just one. The edited block is left out
// so that it cannot be bound to itself.
std::vector<FilterTarget> next_target_candidate(const BlockEditor& e) {
    std::vector<FilterTarget> out;
    for (const auto& target : e.filter_targets) {
        if (target.table_id != e.source_table_id) continue;
        if (e.block && target.block_id == e.block->id) continue;
        out.push_back(target);
    }
    return out;
}

// Choosing Filter replaces any earlier target with the first candidate. With no candidate the
// target is cleared, and block_draft_can_save then refuses the draft. Other kinds leave the target
// as it is.
void set_block_kind(BlockEditor& e, BlockEditorKind kind) {
    e.kind = kind;
    if (kind != BlockEditorKind::Filter) return;
    const auto candidates = next_target_candidate(e);
    e.filter_target = candidates.empty() ? std::nullopt
                                         : std::optional<std::string>(candidates.front().block_id);
}

// An empty list means all fields, so it is written out before one is taken away: with A, B and C
// loaded, switching B off gives A, C. The last field stays on, because removing it would turn the
// list back into "all". A field switched on again goes to the end.
void toggle_visible_field(BlockEditor& e, std::string_view field_id) {
    auto& ids = e.table_source.field_ids;
    if (ids.empty()) ids = all_field_ids(e);
    auto it = std::find(ids.begin(), ids.end(), field_id);
    if (it == ids.end())
        ids.emplace_back(field_id);
    else if (ids.size() > 1)
        ids.erase(it);
}

// With a saved view the ids are written out, so the label counts them; for inline fields the empty
// list already stands for all.
void show_all_fields(BlockEditor& e) {
    e.table_source.field_ids =
        e.table_source.source_view_id ? all_field_ids(e) : std::vector<std::string>{};
}

// The list starts with all loaded fields of the table, not with a selection read from the view.
// The draft's own filter and sort are dropped.
void choose_saved_view(BlockEditor& e, std::string view_id) {
    e.table_source.source_view_id = std::move(view_id);
    e.table_source.field_ids = all_field_ids(e);
    e.custom_filter.reset();
    e.table_source.sort.reset();
}

// Only the link to the view goes; the field list stays as the starting point for further choices.
void choose_inline_fields(BlockEditor& e) { e.table_source.source_view_id.reset(); }

std::string source_table_text(const BlockEditor& e) {
    for (const auto& [id, name] : e.tables)
        if (id == e.source_table_id) return name;
    return "Choose a table";
}

std::string saved_view_text(const BlockEditor& e) {
    if (e.table_source.source_view_id)
        for (const auto& [id, name] : e.views)
            if (id == *e.table_source.source_view_id) return name;
    return "Inline fields";
}

std::string visible_fields_text(const BlockEditor& e) {
    const auto n = e.table_source.field_ids.size();
    return n == 0 ? std::string("All fields") : std::to_string(n) + " fields";
}

// Searches the current candidates only, so a target that is not on the chosen table reads as not
// chosen.
std::string filter_target_text(const BlockEditor& e) {
    if (e.filter_target)
        for (const auto& target : next_target_candidate(e))
            if (target.block_id == *e.filter_target) return target.title;
    return "Choose a target block";
}

std::string empty_target_text(const BlockEditor& e) {
    std::string name = "this table";
    for (const auto& [id, table_name] : e.tables)
        if (id == e.source_table_id) name = table_name;
    return "No chart or table on " + name + " yet. Add one first.";
}

// Keeps the chosen style and takes the rest from the inputs. Decimals that do not parse become no
// precision, without an error; "21" does get through here, and block_draft_can_save refuses it.
// After this call a format is set, so build_block no longer picks the default.
void apply_format_inputs(BlockEditor& e) {
    const auto precision = unsigned_text<std::uint8_t>(e.precision_text);
    const auto style = e.value_format ? e.value_format->style : ValueFormat::Style::Number;
    e.value_format = ValueFormat{style, precision,
                                 style == ValueFormat::Style::Currency ? e.currency_text
                                                                       : std::string()};
}

// The first assignment only hands the new style to apply_format_inputs, which then rebuilds the
// format with the decimals and currency still in the inputs.
void choose_value_format(BlockEditor& e, ValueFormat::Style style) {
    e.value_format = ValueFormat{style, std::nullopt, {}};
    apply_format_inputs(e);
}

std::string value_format_text(const BlockEditor& e) {
    if (!e.value_format) return "Number";
    switch (e.value_format->style) {
        case ValueFormat::Style::Percent: return "Percent";
        case ValueFormat::Style::Currency: return "Currency";
        case ValueFormat::Style::DurationMs: return "Duration";
        case ValueFormat::Style::Number: break;
    }
    return "Number";
}

// Row 0 stands for no chosen order. An unset direction counts as ascending, as in
// build_aggregate_spec, and a pair that is not in the table also falls back to row 0.
std::size_t order_row(const BlockEditor& e) {
    if (e.order_key == 2) return 0;
    const std::pair<std::uint8_t, std::uint8_t> now{e.order_key, e.order_descending.value_or(0)};
    for (std::size_t i = 1; i < std::size(kOrderRows); ++i)
        if (kOrderRows[i] == now) return i;
    return 0;
}

// The reverse of order_row. A row past the table changes nothing, and the row with key 2 clears
// the direction so that no old one is left behind.
void choose_order_row(BlockEditor& e, std::size_t row) {
    if (row >= std::size(kOrderRows)) return;
    e.order_key = kOrderRows[row].first;
    e.order_descending = e.order_key == 2 ? std::nullopt
                                          : std::optional<std::uint8_t>(kOrderRows[row].second);
}

}  // namespace zevadev::app
