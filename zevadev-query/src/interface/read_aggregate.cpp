// Readers of a chart's aggregate: the aggregate itself, its source, grouping, metrics, series split,
// order and the expression tree of a calculated metric.

#include "zevadev/query/interface_json.hpp"

#include <cmath>

#include "interface/record_reader.hpp"

namespace zevadev::query {

using namespace interface_detail;

namespace {

// read_aggregate_operation casts the index of a name here to MetricOperation, so the order must
// follow the enum: "sum" is index 3 and has to be the enumerator with value 3. The lists of time
// buckets, directions, order keys and arithmetic operators below are bound to their enums in the
// same way.
constexpr std::string_view kOperations[] = {"count", "count_non_empty", "count_distinct",
                                            "sum",   "average",         "min",
                                            "max",   "median",          "calculated"};
constexpr std::string_view kTimeBuckets[] = {"day", "week", "month", "quarter", "year"};
constexpr std::string_view kDirections[] = {"asc", "desc"};
constexpr std::string_view kOrderBy[] = {"group", "metric"};
constexpr std::string_view kArithmetic[] = {"add", "subtract", "multiply", "divide"};
// With a single name, a tag that reads without error can only mean a table, which is why
// read_aggregate_source does not look at the index.
constexpr std::string_view kSourceKinds[] = {"table"};
// The index selects the case in read_aggregate_expression: 0 number, 1 aggregate, and 2 binary
// through the default.
constexpr std::string_view kExpressionKinds[] = {"number", "aggregate", "binary"};

// A row's place is the slot number handed to the callback of read_fields, so reordering rows means
// renumbering the cases in read_aggregate_spec. The second column holds the camelCase spelling of
// the key where there is one. The other rule tables follow the same scheme.
constexpr FieldRule kSpecFields[] = {
    {"source", {}, true, false},  {"group_by", "groupBy", false, false},
    {"metrics", {}, true, false}, {"filter", {}, false, true},
    {"series", {}, false, true},  {"order", {}, false, true},
    {"limit", {}, true, false},
};
constexpr FieldRule kSourceTableFields[] = {{"table_id", "tableId", true, false}};
constexpr FieldRule kGroupByFields[] = {
    {"field_id", "fieldId", true, false},
    {"json_path", "jsonPath", false, false},
    {"time_bucket", "timeBucket", false, false},
    {"found_by", "foundBy", false, true},
};
constexpr FieldRule kMetricFields[] = {
    {"operation", {}, true, false},          {"field_id", "fieldId", false, false},
    {"json_path", "jsonPath", false, false}, {"label", {}, true, false},
    {"expression", {}, false, true},
};
constexpr FieldRule kSeriesFields[] = {
    {"field_id", "fieldId", true, false},
    {"json_path", "jsonPath", false, true},
    {"limit", {}, false, true},
};
constexpr FieldRule kOrderFields[] = {
    {"by", {}, true, false},
    {"direction", {}, true, false},
    {"metric_index", "metricIndex", false, true},
};
constexpr FieldRule kNumberFields[] = {{"value", {}, true, false}};
constexpr FieldRule kLeafFields[] = {
    {"operation", {}, true, false},
    {"field_id", "fieldId", false, false},
    {"json_path", "jsonPath", false, true},
};
constexpr FieldRule kBinaryFields[] = {
    {"operator", {}, true, false},
    {"left", {}, true, false},
    {"right", {}, true, false},
};

Result<std::uint64_t> read_usize(const Reader& r) { return r.read_u64("usize"); }

// A tagged union: the object's tag member or the array's first element names the kind,
// whose fields are then read from the rest.
struct Tagged {
    // Index into the list of names given to read_tagged.
    std::size_t kind = 0;
    const json::Member* tag = nullptr;  // object form
    std::size_t first = 0;              // array form: 1
};

// Finds the kind without reading the other fields. The caller hands tag and first on to
// read_fields, which then knows which member or element has been used up. The tag pointer refers
// into the tree behind r, so the result must not outlive that tree.
Result<Tagged> read_tagged(const Reader& r, std::string_view key,
                           std::span<const std::string_view> names, std::string_view enum_name) {
    const json::Value& v = r.value();
    Tagged out;
    if (v.is_object()) {
        auto tag = find_tag(r, key);
        if (!tag) return std::unexpected(std::move(tag.error()));
        out.tag = *tag;
        ZV_READ_INTO(out.kind, read_tag(r.member(**tag), names, true));
        return out;
    }
    if (v.is_array()) {
        // Has to come before items()[0] below: an empty array has no first element, and is
        // reported as lacking the tag key.
        if (v.size() == 0) return std::unexpected(r.locate(json::missing_field(key)));
        ZV_READ_INTO(out.kind, read_tag(r.child(v.items()[0]), names, true));
        out.first = 1;
        return out;
    }
    // Neither an object nor an array can be a tagged union; enum_name serves just for this
    // message.
    return std::unexpected(r.invalid_type(enum_name));
}

}  // namespace

// Tells two faults apart: a value that is not a number is a type error, while a number with no i64
// value is an "invalid number". Block positions and layout numbers come through here, whereas a
// page's position uses the reader's own read_i64.
Result<std::int64_t> read_json_i64(const Reader& r) {
    const json::Value& v = r.value();
    if (!v.is_number()) return std::unexpected(r.invalid_type("i64"));
    if (auto n = v.as_i64()) return *n;
    return std::unexpected(r.locate(message("invalid number")));
}

// Shared by metrics and by the aggregate leaves of an expression, so a name added to kOperations
// is accepted in both places.
Result<MetricOperation> read_aggregate_operation(const Reader& r) {
    auto i = read_name(r, kOperations);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<MetricOperation>(*i);
}

Result<SortDirection> read_sort_direction(const Reader& r) {
    auto i = read_name(r, kDirections);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<SortDirection>(*i);
}

// Reads the tag first, then the fields of the kind it names, and calls itself for the two sides of
// a binary expression. It sets no depth limit of its own: through read_interface_text and
// read_interface_value, the nesting limit on the whole document bounds the recursion.
Result<AggregateExpression> read_aggregate_expression(const Reader& r) {
    auto tagged = read_tagged(r, "kind", kExpressionKinds,
                              "internally tagged enum AggregateExpression");
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    AggregateExpression out;
    ReadResult ok;
    switch (tagged->kind) {
    case 0: {
        out.kind = AggregateExpression::Kind::Number;
        const RecordRules rules{"struct variant AggregateExpression::Number", kNumberFields};
        ok = read_fields(
            r, rules,
            [&](std::size_t, const Reader& value) -> ReadResult {
                // Called for its check alone; the text it returns is dropped and the number is
                // taken from the value below.
                if (auto text = read_number_filter_value(value); !text)
                    return std::unexpected(text.error());
                const double d = value.value().as_double();
                // Infinity and NaN are refused, so an expression that reads without error holds a
                // finite number.
                if (!std::isfinite(d))
                    return std::unexpected(value.locate(message(std::string(kAggregateNumberMessage))));
                out.value = d;
                return {};
            },
            tagged->tag, tagged->first);
        break;
    }
    case 1: {
        out.kind = AggregateExpression::Kind::Aggregate;
        const RecordRules rules{"struct variant AggregateExpression::Aggregate", kLeafFields};
        ok = read_fields(
            r, rules,
            [&](std::size_t slot, const Reader& value) -> ReadResult {
                // The chain has no braces, so ZV_READ_INTO must stay a single statement for the
                // else branches to bind. Slots follow kLeafFields: 0 operation, 1 field_id, 2
                // json_path.
                if (slot == 0) ZV_READ_INTO(out.operation, read_aggregate_operation(value));
                else if (slot == 1) ZV_READ_INTO(out.field_id, read_optional_text(value));
                else ZV_READ_INTO(out.json_path, read_optional_text(value));
                return {};
            },
            tagged->tag, tagged->first);
        break;
    }
    default: {
        out.kind = AggregateExpression::Kind::Binary;
        // Both operands must exist before read_fields runs, because the callback assigns into them
        // by index.
        out.operands.resize(2);
        const RecordRules rules{"struct variant AggregateExpression::Binary", kBinaryFields};
        ok = read_fields(
            r, rules,
            [&](std::size_t slot, const Reader& value) -> ReadResult {
                if (slot == 0) {
                    auto i = read_name(value, kArithmetic);
                    if (!i) return std::unexpected(std::move(i.error()));
                    out.op = static_cast<AggregateBinaryOperator>(*i);
                } else {
                    // Slot 1 is left and slot 2 is right, so they land in operands[0] and
                    // operands[1]. Subtraction and division depend on that order.
                    ZV_READ_INTO(out.operands[slot - 1], read_aggregate_expression(value));
                }
                return {};
            },
            tagged->tag, tagged->first);
        break;
    }
    }
    // Checked once for the three cases. A partly filled expression is a local and goes away with
    // the error.
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<AggregateSeries> read_aggregate_series(const Reader& r) {
    AggregateSeries out;
    const RecordRules rules{"struct AggregateSeries", kSeriesFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        if (slot == 0) {
            ZV_READ_INTO(out.field_id, read_text(value));
        } else if (slot == 1) {
            ZV_READ_INTO(out.json_path, read_optional_text(value));
        } else if (!value.value().is_null()) {
            // Reached for slot 2 when the value is not null; a null limit leaves the member as
            // AggregateSeries sets it up.
            ZV_READ_INTO(out.limit, value.read_u32("u32"));
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<AggregateOrder> read_aggregate_order(const Reader& r) {
    AggregateOrder out;
    const RecordRules rules{"struct AggregateOrder", kOrderFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        if (slot == 0) {
            auto i = read_name(value, kOrderBy);
            if (!i) return std::unexpected(std::move(i.error()));
            // The cast relies on kOrderBy having the order of AggregateOrder::By: "group" is 0 and
            // "metric" is 1.
            out.by = static_cast<AggregateOrder::By>(*i);
        } else if (slot == 1) {
            ZV_READ_INTO(out.direction, read_sort_direction(value));
        } else if (!value.value().is_null()) {
            // The index is not compared with the number of metrics, since this reader sees the
            // order object alone.
            ZV_READ_INTO(out.metric_index, read_usize(value));
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// Reads the tag for validation and to learn where the fields start, then goes straight to the
// table's fields. A second source kind would need a switch on tagged->kind here, as in
// read_aggregate_expression.
Result<AggregateSource> read_aggregate_source(const Reader& r) {
    auto tagged = read_tagged(r, "kind", kSourceKinds, "internally tagged enum AggregateSource");
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    AggregateSource out;
    const RecordRules rules{"struct variant AggregateSource::Table", kSourceTableFields};
    auto ok = read_fields(
        r, rules,
        [&](std::size_t, const Reader& value) -> ReadResult {
            ZV_READ_INTO(out.table_id, read_text(value));
            return {};
        },
        tagged->tag, tagged->first);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// A null time_bucket leaves the grouping without a bucket, the same as a missing one. The value of
// found_by goes to read_bool without such a null test.
Result<GroupBy> read_group_by(const Reader& r) {
    GroupBy out;
    const RecordRules rules{"struct GroupBy", kGroupByFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        switch (slot) {
        case 0: ZV_READ_INTO(out.field_id, read_text(value)); break;
        case 1: ZV_READ_INTO(out.json_path, read_optional_text(value)); break;
        case 2:
            if (!value.value().is_null()) {
                auto i = read_name(value, kTimeBuckets);
                if (!i) return std::unexpected(std::move(i.error()));
                // kTimeBuckets must keep the order of TimeBucket: "day" gives 0 and "year" gives
                // 4.
                out.time_bucket = static_cast<TimeBucket>(*i);
            }
            break;
        default: ZV_READ_INTO(out.found_by, value.read_bool("a boolean")); break;
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

namespace {

// Takes the members one by one and does not weigh them against each other: whether an operation
// goes with the given field_id or expression is not judged here.
Result<Metric> read_metric(const Reader& r) {
    Metric out;
    const RecordRules rules{"struct Metric", kMetricFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        switch (slot) {
        case 0: ZV_READ_INTO(out.operation, read_aggregate_operation(value)); break;
        case 1: ZV_READ_INTO(out.field_id, read_optional_text(value)); break;
        case 2: ZV_READ_INTO(out.json_path, read_optional_text(value)); break;
        case 3: ZV_READ_INTO(out.label, read_text(value)); break;
        default:
            // A null expression counts as none; without the test, read_tagged would refuse null as
            // neither an object nor an array.
            if (!value.value().is_null())
                ZV_READ_INTO(out.expression, read_aggregate_expression(value));
            break;
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

}  // namespace

// The way in to read_metric, which is local to its translation unit.
Result<std::vector<Metric>> read_metrics(const Reader& r) {
    return read_list<Metric>(r, read_metric);
}

// Joins the readers above into one aggregate. group_by, filter, series and order may be null,
// which leaves them as AggregateSpec sets them up; source, metrics and limit are handed to their
// readers even when null.
Result<AggregateSpec> read_aggregate_spec(const Reader& r) {
    AggregateSpec out;
    const RecordRules rules{"struct AggregateSpec", kSpecFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        // Worked out once for the four slots that pass over null.
        const bool null = value.value().is_null();
        switch (slot) {
        case 0: ZV_READ_INTO(out.source, read_aggregate_source(value)); break;
        case 1:
            if (!null) ZV_READ_INTO(out.group_by, read_group_by(value));
            break;
        case 2: ZV_READ_INTO(out.metrics, read_metrics(value)); break;
        case 3:
            if (!null) ZV_READ_INTO(out.filter, read_filter_spec(value));
            break;
        case 4:
            if (!null) ZV_READ_INTO(out.series, read_aggregate_series(value));
            break;
        case 5:
            if (!null) ZV_READ_INTO(out.order, read_aggregate_order(value));
            break;
        // Slot 6, the limit, is read as an unsigned 64-bit number, with no upper bound applied at
        // this point.
        default: ZV_READ_INTO(out.limit, read_usize(value)); break;
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

}  // namespace zevadev::query
