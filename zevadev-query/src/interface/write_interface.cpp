// The definition writer: one canonical value per record, its compact text and the revision
// token over its canonical text.

#include "zevadev/query/interface_json.hpp"

#include <cmath>

#include "interface/record_reader.hpp"
#include "interface/rules.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::query {

using namespace interface_detail;
using json::Value;

namespace {

Value text(std::string_view s) { return Value::string(std::string(s)); }
// An absent string becomes an explicit null, so the member stays in the object. Members that must
// vanish when absent are guarded by an if at the place that appends them.
Value optional_text(const std::optional<std::string>& s) {
    return s ? Value::string(*s) : Value::null();
}

}  // namespace

// Keys keep the order of sort.keys. A key without a json_path omits that member, while the
// aggregate writers below put null there, so the two spellings must not be swapped: either change
// alters the written text and the revision token.
Value write_sort_spec_value(const SortSpec& sort) {
    Value keys = Value::array();
    for (const SortKey& k : sort.keys) {
        Value key = Value::object();
        key.append("field_id", text(k.field_id));
        key.append("direction",
                   text(k.direction == SortDirection::Ascending ? "asc" : "desc"));
        if (k.json_path) key.append("json_path", text(*k.json_path));
        keys.push_back(std::move(key));
    }
    Value out = Value::object();
    out.append("keys", std::move(keys));
    return out;
}

// Walks the tree depth first and returns the first failure from an operand unchanged, dropping
// what was built so far. Only a number leaf can fail. A sum of field f plus 2 becomes a binary
// object whose left is an aggregate object and whose right is a number object with value 2.
Result<Value> write_aggregate_expression(const AggregateExpression& e) {
    Value out = Value::object();
    switch (e.kind) {
    case AggregateExpression::Kind::Number:
        // JSON has no spelling for NaN or infinity, so such a number is refused before it reaches
        // the text or the digest.
        if (!std::isfinite(e.value)) return std::unexpected(message(std::string(kAggregateNumberMessage)));
        out.append("kind", text("number"));
        out.append("value", Value::from_double(e.value));
        break;
    case AggregateExpression::Kind::Aggregate:
        out.append("kind", text("aggregate"));
        out.append("operation", text(metric_operation_name(e.operation)));
        out.append("field_id", optional_text(e.field_id));
        out.append("json_path", optional_text(e.json_path));
        break;
    case AggregateExpression::Kind::Binary: {
        // Operands are positional: index 0 is written as left and index 1 as right. The assertion
        // guards the two subscripts below.
        ZV_ASSERT(e.operands.size() == 2, "a binary node has two operands");
        out.append("kind", text("binary"));
        out.append("operator", text(arithmetic_operator_name(e.op)));
        auto left = write_aggregate_expression(e.operands[0]);
        if (!left) return left;
        out.append("left", std::move(*left));
        auto right = write_aggregate_expression(e.operands[1]);
        if (!right) return right;
        out.append("right", std::move(*right));
        break;
    }
    }
    return out;
}

Value write_value_format(const ValueFormat& f) {
    Value out = Value::object();
    out.append("style", text(value_format_style_name(f.style)));
    // A duration is written as its style alone; a precision or currency held in the struct is
    // dropped.
    if (f.style == ValueFormat::Style::DurationMs) return out;
    if (f.style == ValueFormat::Style::Currency) out.append("currency", text(f.currency));
    // The test is for presence, so a precision of 0 is still written. A currency, in contrast,
    // depends on the style and not on whether the string is filled.
    if (f.precision) out.append("precision", Value::from_u64(*f.precision));
    return out;
}

// Optional members are left out when unset, but series is written even when empty. The order of
// d.series is kept.
Value write_block_display(const BlockDisplay& d) {
    Value out = Value::object();
    out.append("chart_kind", text(chart_kind_name(d.chart_kind)));
    if (d.title) out.append("title", text(*d.title));
    if (d.group_label) out.append("group_label", text(*d.group_label));
    Value series = Value::array();
    for (const BlockSeries& s : d.series) {
        Value one = Value::object();
        one.append("label", text(s.label));
        one.append("format", write_value_format(s.format));
        if (s.palette_slot) one.append("palette_slot", Value::from_u64(*s.palette_slot));
        if (s.axis) one.append("axis", text(series_axis_name(*s.axis)));
        series.push_back(std::move(one));
    }
    out.append("series", std::move(series));
    // Presence is tested, not the flag itself: an explicit false is written as false and stays
    // distinct from unset.
    if (d.hide_legend) out.append("hide_legend", Value::boolean(*d.hide_legend));
    // The Zevadev style is expressed by the absence of the member, so a display with that style
    // gives the same text as one written without any color style.
    if (d.color_style != ColorStyle::Zevadev)
        out.append("color_style", text(color_style_name(d.color_style)));
    return out;
}

// The view, filter and sort are written as null when absent, so this object has the same members
// for every source. Field ids keep their order.
Value write_table_block_source(const TableBlockSource& s) {
    Value out = Value::object();
    out.append("table_id", text(s.table_id));
    out.append("source_view_id", optional_text(s.source_view_id));
    Value fields = Value::array();
    for (const auto& id : s.field_ids) fields.push_back(text(id));
    out.append("field_ids", std::move(fields));
    write_filter_member(out, s.filter);
    write_sort_member(out, s.sort);
    write_page_size_member(out, s.page_size);
    return out;
}

// Produces only the members that belong to the kind. write_block_value then sets the block's own
// members, such as id, title and layout, on the same object, so a new kind must not use those
// names for its content. Failures come from a chart's query or from the Unsupported kind.
Result<Value> write_block_content(const InterfaceBlockContent& content) {
    Value out = Value::object();
    switch (content.kind()) {
    case InterfaceBlockContent::Kind::Chart: {
        const auto& chart = std::get<InterfaceBlockContent::Chart>(content.v);
        out.append("kind", text("chart"));
        auto query = write_aggregate_spec(chart.query);
        if (!query) return query;
        out.append("query", std::move(*query));
        write_display_member(out, chart.display);
        break;
    }
    case InterfaceBlockContent::Kind::Table:
        out.append("kind", text("table"));
        out.append("source",
                   write_table_block_source(std::get<InterfaceBlockContent::Table>(content.v).source));
        break;
    case InterfaceBlockContent::Kind::Text:
        out.append("kind", text("text"));
        out.append("text", text(std::get<InterfaceBlockContent::Text>(content.v).text));
        break;
    case InterfaceBlockContent::Kind::FilterControl: {
        const auto& control = std::get<FilterControlContent>(content.v);
        out.append("kind", text("filter_control"));
        Value bindings = Value::array();
        for (const FilterBinding& b : control.bindings) {
            Value one = Value::object();
            one.append("block_id", text(b.block_id));
            one.append("table_id", text(b.table_id));
            bindings.push_back(std::move(one));
        }
        out.append("bindings", std::move(bindings));
        // A filter control holds its filter by value, so this member is an object here and not
        // null.
        write_required_filter_member(out, control.filter);
        break;
    }
    case InterfaceBlockContent::Kind::Section: {
        const auto& section = std::get<InterfaceBlockContent::Section>(content.v);
        out.append("kind", text("section"));
        if (section.description) out.append("description", text(*section.description));
        // Without this guard write_filter_member would add a null filter; a section with no filter
        // has no such member at all.
        if (section.filter) write_filter_member(out, section.filter);
        break;
    }
    case InterfaceBlockContent::Kind::Unsupported:
        // Only the block writer knows what to do with a stored object it could not read.
        return std::unexpected(message(
            "the enum variant InterfaceBlockContent::Unsupported cannot be serialized"));
    }
    return out;
}

namespace {

// Built from the one filter writer's text, so a definition spells filters exactly as views and
// sync operations do.
Value parsed_filter_text(const std::string& text) {
    // The depth limit is raised far up so that a deeply nested filter does not fail the parse and
    // trip the assertion below. The nesting of the whole definition is judged later, in
    // write_interface_value.
    auto v = json::parse(text, json::ParseOptions{.max_depth = 1u << 20});
    ZV_ASSERT(v.has_value(), "the filter writer writes JSON");
    return std::move(*v);
}

}  // namespace

Value write_filter_spec(const FilterSpec& spec) { return parsed_filter_text(filter_spec_to_json(spec)); }

// Same route as write_filter_spec, for a bare group: the shared writer fills a string, which is
// parsed back into a value.
Value write_filter_group(const FilterGroup& group) {
    std::string text;
    write_filter_group_json(group, text);
    return parsed_filter_text(text);
}

// The member is present either way, null standing for no display. The filter and sort helpers
// below follow the same rule, so callers that want the member left out have to test first.
void write_display_member(Value& out, const std::optional<BlockDisplay>& display) {
    out.append("display", display ? write_block_display(*display) : Value::null());
}

void write_filter_member(Value& out, const std::optional<FilterSpec>& filter) {
    out.append("filter", filter ? write_filter_spec(*filter) : Value::null());
}

// Takes the spec itself rather than an optional, so the null case cannot arise.
void write_required_filter_member(Value& out, const FilterSpec& filter) {
    out.append("filter", write_filter_spec(filter));
}

void write_sort_member(Value& out, const std::optional<SortSpec>& sort) {
    out.append("sort", sort ? write_sort_spec_value(*sort) : Value::null());
}

void write_page_size_member(Value& out, std::uint32_t page_size) {
    out.append("page_size", Value::from_u64(page_size));
}

Value write_block_layout(const BlockLayout& layout) {
    Value out = Value::object();
    out.append("column", Value::from_i64(layout.column));
    out.append("row", Value::from_i64(layout.row));
    out.append("width", Value::from_i64(layout.width));
    out.append("height", Value::from_i64(layout.height));
    // This member is only ever written as true; otherwise it is left out.
    if (layout.new_row) out.append("new_row", Value::boolean(true));
    return out;
}

// Group, filter, series and order are written as null when absent, while found_by and a metric's
// expression are left out. Only a metric's expression can make this fail, and the error is passed
// on unchanged.
Result<Value> write_aggregate_spec(const AggregateSpec& spec) {
    Value out = Value::object();
    Value source = Value::object();
    source.append("kind", text("table"));
    source.append("table_id", text(spec.source.table_id));
    out.append("source", std::move(source));
    if (spec.group_by) {
        Value g = Value::object();
        g.append("field_id", text(spec.group_by->field_id));
        g.append("json_path", optional_text(spec.group_by->json_path));
        g.append("time_bucket", spec.group_by->time_bucket
                                    ? text(time_bucket_name(*spec.group_by->time_bucket))
                                    : Value::null());
        if (spec.group_by->found_by) g.append("found_by", Value::boolean(true));
        out.append("group_by", std::move(g));
    } else {
        out.append("group_by", Value::null());
    }
    Value metrics = Value::array();
    for (const Metric& m : spec.metrics) {
        Value one = Value::object();
        one.append("operation", text(metric_operation_name(m.operation)));
        one.append("field_id", optional_text(m.field_id));
        one.append("json_path", optional_text(m.json_path));
        one.append("label", text(m.label));
        // The plain operation and field are written even when an expression is present; the
        // expression is an extra member beside them.
        if (m.expression) {
            auto e = write_aggregate_expression(*m.expression);
            if (!e) return e;
            one.append("expression", std::move(*e));
        }
        metrics.push_back(std::move(one));
    }
    out.append("metrics", std::move(metrics));
    write_filter_member(out, spec.filter);
    if (spec.series) {
        Value s = Value::object();
        s.append("field_id", text(spec.series->field_id));
        s.append("json_path", optional_text(spec.series->json_path));
        s.append("limit",
                 spec.series->limit ? Value::from_u64(*spec.series->limit) : Value::null());
        out.append("series", std::move(s));
    } else {
        out.append("series", Value::null());
    }
    if (spec.order) {
        Value o = Value::object();
        o.append("by", text(spec.order->by == AggregateOrder::By::Group ? "group" : "metric"));
        o.append("direction",
                 text(spec.order->direction == SortDirection::Ascending ? "asc" : "desc"));
        // An index of 0 is a real value, the first metric, and is written as 0; null means that no
        // index was given.
        o.append("metric_index", spec.order->metric_index
                                     ? Value::from_u64(*spec.order->metric_index)
                                     : Value::null());
        out.append("order", std::move(o));
    } else {
        out.append("order", Value::null());
    }
    out.append("limit", Value::from_u64(spec.limit));
    return out;
}

// Two paths meet here. A readable block is built from its typed content. An unsupported one starts
// from a copy of its stored object, so members this code does not understand survive a rewrite,
// and only the known block members are updated on it.
Result<Value> write_block_value(const InterfaceBlock& block) {
    const bool unsupported = block.content.kind() == InterfaceBlockContent::Kind::Unsupported;
    auto content = unsupported
                       ? Result<Value>(std::get<InterfaceBlockContent::Unsupported>(block.content.v).value)
                       : write_block_content(block.content);
    if (!content) return content;
    Value out = std::move(*content);
    // Typed content is built as an object, but an unsupported block carries whatever value was
    // stored, and the members below can only be set on an object.
    if (!out.is_object()) return std::unexpected(message(std::string(kBlockNotObjectMessage)));
    // The last member moves into the place of "kind": a chart is the kind a block without one
    // reads as.
    if (block.content.kind() == InterfaceBlockContent::Kind::Chart) out.take_member("kind");
    // A chart's kind, query and display have now become display, query. These members are set
    // rather than appended because a stored unsupported object may already hold them, and a key
    // must not appear twice.
    out.set("id", text(block.id));
    out.set("title", text(block.title));
    out.set("position", Value::from_i64(block.position));
    if (!unsupported) {
        // Only the departure from the page filter is written; a block that uses it has no such
        // member. An unsupported block skips this and the section, so what was stored for them
        // stays.
        if (!block.use_page_filter) out.set("use_page_filter", Value::boolean(false));
        if (block.section_id) out.set("section_id", text(*block.section_id));
        out.set("layout", block.layout ? write_block_layout(*block.layout) : Value::null());
        return out;
    }
    // Looked up after the members above are set, because the pointer refers into out and is not to
    // be used once out changes again.
    const Value* stored = out.find("layout");
    // A stored layout this version cannot read stays as the newer version wrote it.
    if (stored && !stored->is_null() && !read_block_layout_value(*stored)) return out;
    // With no layout on either side the object stays without the member, so rewriting does not add
    // a null that was not there. If a stored layout is null or readable, the block's own layout
    // replaces it, and becomes null when the block has none.
    if (!block.layout && !stored) return out;
    out.set("layout", block.layout ? write_block_layout(*block.layout) : Value::null());
    return out;
}

// Builds the single value that both the compact text and the revision are made from, so a change
// here affects both. Pages and blocks are written in vector order, and position is copied from the
// field, not derived from the index. One failing block fails the whole definition.
Result<Value> write_interface_value(const Interface& iface) {
    Value pages = Value::array();
    for (const InterfacePage& page : iface.pages) {
        Value p = Value::object();
        p.append("id", text(page.id));
        p.append("name", text(page.name));
        p.append("page_type", text(interface_page_type_name(page.page_type)));
        p.append("position", Value::from_i64(page.position));
        p.append("source_table_id", optional_text(page.source_table_id));
        p.append("source_view_id", optional_text(page.source_view_id));
        write_filter_member(p, page.filter);
        Value blocks = Value::array();
        for (const InterfaceBlock& block : page.blocks) {
            auto b = write_block_value(block);
            if (!b) return b;
            // What is written must read back: a block past its bounds would fail every load.
            if (auto ok = check_block_bounds(*b); !ok) return std::unexpected(ok.error());
            blocks.push_back(std::move(*b));
        }
        p.append("blocks", std::move(blocks));
        pages.push_back(std::move(p));
    }
    Value out = Value::object();
    out.append("id", text(iface.id));
    out.append("workspace_id", text(iface.workspace_id));
    out.append("table_id", optional_text(iface.table_id));
    out.append("container_id", optional_text(iface.container_id));
    out.append("name", text(iface.name));
    out.append("pages", std::move(pages));
    // Depth is judged once, on the finished tree, so filters, expressions and carried-over stored
    // blocks count together with the pages and blocks around them.
    if (!nesting_ok(out, kMaxInterfaceDepth)) return std::unexpected(message("recursion limit exceeded"));
    return out;
}

// The value is complete before the first character is written, so a failure leaves out untouched.
std::expected<void, ReadError> write_interface_text(const Interface& iface, std::string& out) {
    auto v = write_interface_value(iface);
    if (!v) return std::unexpected(std::move(v.error()));
    json::write_compact(*v, out);
    return {};
}

Result<std::string> write_interface_text(const Interface& iface) {
    std::string out;
    out.reserve(128);
    if (auto ok = write_interface_text(iface, out); !ok) return std::unexpected(ok.error());
    return out;
}

// Hashes the canonical text of the same value that write_interface_text prints. A definition the
// writer refuses has no revision, and the specific read error is replaced by a general storage
// failure.
std::expected<std::string, model::StorageError> interface_revision(const Interface& iface) {
    auto v = write_interface_value(iface);
    if (!v) return std::unexpected(model::StorageError::storage_failed());
    const std::string canonical = json::to_canonical_json(*v);
    const auto digest = platform::sha256(platform::as_bytes(canonical));
    // The double quotes are part of the token: quote, i_, the SHA-256 digest in hex, quote. Code
    // that compares tokens has to keep them.
    std::string token = "\"i_";
    token += platform::to_hex(digest);
    token += '"';
    return token;
}

// Fills only the title and the chart content. The id, position, section and layout are not
// assigned here and remain for the caller.
InterfaceBlock new_draft_chart_block(std::string_view table_id, std::string_view title,
                                     ChartKind chart_kind, MetricOperation operation,
                                     const std::optional<DraftField>& field,
                                     const std::optional<GroupBy>& group_by) {
    InterfaceBlockContent::Chart chart;
    chart.query.source.table_id = std::string(table_id);
    chart.query.group_by = group_by;
    Metric metric;
    metric.operation = operation;
    if (field) metric.field_id = field->id;
    // Without a field the metric has no field id and is labelled Rows. The display series below
    // reuses this label, so the two agree.
    metric.label = field ? field->name : "Rows";
    chart.query.metrics.push_back(metric);
    // A grouped chart is capped at 24 groups; an ungrouped one asks for a single row.
    chart.query.limit = group_by ? 24 : 1;
    // Bars are ordered by the metric at index 0, the one pushed above, largest first. Other kinds
    // leave the order unset.
    if (chart_kind == ChartKind::Bar)
        chart.query.order =
            AggregateOrder{AggregateOrder::By::Metric, std::uint64_t{0}, SortDirection::Descending};
    BlockDisplay display;
    display.chart_kind = chart_kind;
    display.series.push_back(BlockSeries{metric.label, ValueFormat{}, std::nullopt, std::nullopt});
    chart.display = std::move(display);

    InterfaceBlock block;
    // The first 64 Unicode scalar values: count lead bytes of UTF-8.
    std::size_t end = 0, count = 0;
    while (end < title.size()) {
        if ((static_cast<unsigned char>(title[end]) & 0xC0) != 0x80) {
            // The stop is taken only at a lead byte, so the cut never splits a character. With 64
            // two-byte characters followed by a letter, the loop passes bytes 0 to 127 and breaks
            // at byte 128. A shorter title is kept whole.
            if (count == 64) break;
            ++count;
        }
        ++end;
    }
    block.title = std::string(title.substr(0, end));
    block.content.v = std::move(chart);
    return block;
}

}  // namespace zevadev::query
