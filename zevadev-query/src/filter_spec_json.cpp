/*
 * Reads filter and sort specs from JSON and writes them back as compact JSON. Parsing goes down
 * from spec to group to condition to value, each reader returning either a finished object or the
 * first error it met, with a location where one is known. Records with aliased keys accept two
 * spellings of a key, while the writers emit the underscore spelling. Enum values come from
 * positions in the name tables, so the tables and the enums have to change together. The write
 * functions append to the caller's string and do not clear it.
 */
#include "zevadev/query/filter_spec_json.hpp"

#include <array>
#include <cmath>

namespace zevadev::query {
namespace {

namespace json = platform::json;
using json::Reader;
using json::ReadResult;
using V = FilterValue;

// Indexed by operator value: read_name returns a position here and read_filter_condition casts it
// to the enum. The writer takes its names from filter_operator_name, so both tables need the same
// order for a spec to survive a round trip.
constexpr std::string_view kOperatorNames[] = {
    "is_empty",    "is_not_empty", "is",          "is_not",       "contains",    "does_not_contain",
    "starts_with", "ends_with",    "domain_is",   "is_any_of",    "is_none_of",  "eq",
    "ne",          "lt",           "lte",         "gt",           "gte",         "is_true",
    "is_false",    "before",       "after",       "on_or_before", "on_or_after", "between",
    "has_any_of",  "has_all_of",   "has_none_of", "is_exactly",   "found_by"};
constexpr std::string_view kKindTags[] = {"text",         "number",       "boolean", "text_list",
                                          "number_range", "number_list",  "none",    "date",
                                          "date_range",   "relative_date"};
// Positions are cast straight to FilterCombinator and, for the next table, to SortDirection, so
// reordering either one swaps meanings without any compile error.
constexpr std::string_view kCombinators[] = {"and", "or"};
constexpr std::string_view kDirections[] = {"asc", "desc"};
constexpr std::string_view kSpecFields[] = {"root"};
constexpr std::string_view kGroupFields[] = {"combinator", "items", "groups"};
// The keys accepted in an object, with both spellings of the aliased ones. Three things depend on
// these positions: kFields in filter_condition_field_ident, the arguments to merge_alias, and the
// object form's kRequired flags.
constexpr std::string_view kConditionKeys[] = {"fieldId", "field_id", "operator",
                                               "value",   "jsonPath", "json_path"};
// The element order when a condition comes as an array. Each member appears once, because aliases
// have no meaning without keys.
constexpr std::string_view kConditionOrder[] = {"field_id", "operator", "value", "json_path"};
constexpr std::string_view kSortFields[] = {"keys"};
constexpr std::string_view kKeyKeys[] = {"fieldId", "field_id", "direction", "jsonPath",
                                         "json_path"};
constexpr std::string_view kKeyOrder[] = {"field_id", "direction", "json_path"};
constexpr std::string_view kValueKey[] = {"value"};
constexpr std::string_view kValuesKey[] = {"values"};
constexpr std::string_view kRangeKeys[] = {"start", "end"};
// Used only in the length error of read_filter_value, where the variant is named in this spelling
// and not by its JSON tag. The order is that of kKindTags.
constexpr std::string_view kVariantNames[] = {"Text",        "Number",      "Boolean", "TextList",
                                              "NumberRange", "NumberList",  "None",    "Date",
                                              "DateRange",   "RelativeDate"};

// Guards the number of names only; a swapped pair would still compile.
static_assert(std::size(kOperatorNames) == kFilterOperatorCount);

template <class T>
using Result = std::expected<T, ReadError>;

// A name of a small table: the bare string or a one-key object with a null value.
Result<std::size_t> read_name(const Reader& r, std::span<const std::string_view> names) {
    // The result is the position in names, which callers cast to their enum. The callback has
    // nothing to store: it only insists that a payload, if there is one, is null.
    json::VariantForm form;
    form.names = names;
    return r.read_variant(form, [](std::size_t, const Reader* payload) -> ReadResult {
        if (payload) return payload->read_unit();
        return {};
    });
}

// Copies the string out, so the result owns its text and does not depend on the parsed document.
Result<std::string> read_text(const Reader& r) {
    auto s = r.read_string("a string");
    if (!s) return std::unexpected(std::move(s.error()));
    return std::string(*s);
}

// A number already read as a JSON number, by its exact text to the nearest double; beyond the
// double range refused.
Result<double> number_of(const Reader& r) {
    auto d = r.value().as_finite_double();
    if (!d) return std::unexpected(r.locate(ReadError{"filter number", std::nullopt}));
    return *d;
}

// The type check runs first, so a string or null gets the type error and is not reported as a
// number out of range. The text it returns is not needed here.
Result<double> read_number(const Reader& r) {
    if (auto text = read_number_filter_value(r); !text) return std::unexpected(text.error());
    return number_of(r);
}

// An explicit null gives the same empty optional as a key left out, while an empty string stays a
// present value.
Result<std::optional<std::string>> read_optional_text(const Reader& r) {
    if (r.value().is_null()) return std::optional<std::string>{};
    auto s = read_text(r);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>{std::move(*s)};
}

// Keeps the elements in input order. The error of a failing element becomes the error of the whole
// list, and what was read before it is dropped.
template <class T, class F>
Result<std::vector<T>> read_list(const Reader& r, F&& read_one) {
    std::vector<T> out;
    auto ok = r.read_array("a sequence", [&](std::size_t, const Reader& item) -> ReadResult {
        auto one = read_one(item);
        if (!one) return std::unexpected(std::move(one.error()));
        out.push_back(std::move(*one));
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// The payload of a kind, read from the values in table order.
Result<FilterValue> payload_of(V::Kind kind, std::span<const Reader* const> parts) {
    auto text_at = [&](std::size_t i) { return read_text(*parts[i]); };
    switch (kind) {
        case V::Kind::Text:
        case V::Kind::Date:
        case V::Kind::RelativeDate: {
            // These three kinds carry a single string and differ only in the type that wraps it.
            // Date text is kept as written, without being parsed here.
            auto t = text_at(0);
            if (!t) return std::unexpected(t.error());
            if (kind == V::Kind::Text) return FilterValue{V::Text{std::move(*t)}};
            if (kind == V::Kind::Date) return FilterValue{V::Date{std::move(*t)}};
            return FilterValue{V::RelativeDate{std::move(*t)}};
        }
        case V::Kind::Number: {
            auto n = read_number(*parts[0]);
            if (!n) return std::unexpected(n.error());
            return FilterValue{V::Number{*n}};
        }
        case V::Kind::Boolean: {
            auto b = parts[0]->read_bool("a boolean");
            if (!b) return std::unexpected(std::move(b.error()));
            return FilterValue{V::Boolean{*b}};
        }
        case V::Kind::TextList: {
            auto l = read_list<std::string>(*parts[0], read_text);
            if (!l) return std::unexpected(l.error());
            return FilterValue{V::TextList{std::move(*l)}};
        }
        case V::Kind::NumberList: {
            // Every element must be a number before any is converted: a type fault anywhere
            // wins over an out-of-range element.
            auto l = read_list<Reader>(*parts[0], [](const Reader& item) -> Result<Reader> {
                if (auto text = read_number_filter_value(item); !text)
                    return std::unexpected(text.error());
                return item;
            });
            if (!l) return std::unexpected(l.error());
            V::NumberList out;
            out.values.reserve(l->size());
            // For [1e400, "x"] this loop is not reached: the string has already failed the first
            // pass, so the error is about its type and not about the size of 1e400.
            for (const Reader& item : *l) {
                auto d = number_of(item);
                if (!d) return std::unexpected(d.error());
                out.values.push_back(*d);
            }
            return FilterValue{std::move(out)};
        }
        case V::Kind::NumberRange: {
            // Start is read before end, so if both are bad the error is about start. The bounds
            // are stored as given, without comparing them.
            auto a = read_number(*parts[0]);
            if (!a) return std::unexpected(a.error());
            auto b = read_number(*parts[1]);
            if (!b) return std::unexpected(b.error());
            return FilterValue{V::NumberRange{*a, *b}};
        }
        case V::Kind::DateRange: {
            auto a = text_at(0);
            if (!a) return std::unexpected(a.error());
            auto b = text_at(1);
            if (!b) return std::unexpected(b.error());
            return FilterValue{V::DateRange{std::move(*a), std::move(*b)}};
        }
        case V::Kind::None: return FilterValue{V::None{}};
    }
    return FilterValue{};
}

// Gives the payload keys of a kind, and with them the number of elements its array form needs
// after the tag. The order fixes the index of each part in payload_of: for a range, start is 0 and
// end is 1.
std::span<const std::string_view> payload_keys(V::Kind kind) {
    switch (kind) {
        case V::Kind::TextList:
        case V::Kind::NumberList: return kValuesKey;
        case V::Kind::NumberRange:
        case V::Kind::DateRange: return kRangeKeys;
        case V::Kind::None: return {};
        default: return kValueKey;
    }
}

// An unknown tag produces an error without a place, so it is located at the tag's reader before it
// goes up.
Result<V::Kind> kind_of(const Reader& r) {
    auto tag = r.read_string("variant identifier");
    if (!tag) return std::unexpected(std::move(tag.error()));
    auto kind = filter_value_kind_ident(*tag);
    if (!kind) return std::unexpected(r.locate(std::move(kind.error())));
    return *kind;
}

// Merges an alias into its main field: present when either came.
json::RecordRead merge_alias(json::RecordRead read, std::size_t alias, std::size_t main) {
    read.present[main] = read.present[main] || read.present[alias];
    read.present[alias] = false;
    return read;
}

void write_number(double d, std::string& out) {
    // JSON has no NaN or infinity, so null takes their place. This matters for specs built in
    // code, as number_of refuses numbers outside the finite range on reading.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    json::write_double(d, out);
}

// Writes the kind first and then the keys that payload_keys lists for it, such as
// {"kind":"date_range","start":"a","end":"b"}. None has no branch and comes out as
// {"kind":"none"}. A new kind without a branch would also compile and lose its payload, so add one
// here with the kind.
void write_value(const FilterValue& v, std::string& out) {
    out += "{\"kind\":";
    json::write_string(filter_value_kind_name(v.kind()), out);
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, V::Text> || std::is_same_v<T, V::Date> ||
                          std::is_same_v<T, V::RelativeDate>) {
                out += ",\"value\":";
                json::write_string(x.value, out);
            } else if constexpr (std::is_same_v<T, V::Number>) {
                out += ",\"value\":";
                write_number(x.value, out);
            } else if constexpr (std::is_same_v<T, V::Boolean>) {
                out += x.value ? ",\"value\":true" : ",\"value\":false";
            } else if constexpr (std::is_same_v<T, V::TextList>) {
                out += ",\"values\":[";
                for (std::size_t i = 0; i < x.values.size(); ++i) {
                    if (i > 0) out += ',';
                    json::write_string(x.values[i], out);
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, V::NumberList>) {
                out += ",\"values\":[";
                for (std::size_t i = 0; i < x.values.size(); ++i) {
                    if (i > 0) out += ',';
                    write_number(x.values[i], out);
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, V::NumberRange>) {
                out += ",\"start\":";
                write_number(x.start, out);
                out += ",\"end\":";
                write_number(x.end, out);
            } else if constexpr (std::is_same_v<T, V::DateRange>) {
                out += ",\"start\":";
                json::write_string(x.start, out);
                out += ",\"end\":";
                json::write_string(x.end, out);
            }
        },
        v.v);
    out += '}';
}

void write_condition(const FilterCondition& c, std::string& out) {
    out += "{\"field_id\":";
    json::write_string(c.field_id, out);
    out += ",\"operator\":";
    json::write_string(filter_operator_name(c.op), out);
    out += ",\"value\":";
    write_value(c.value, out);
    // This key is written even without a path, as null, which read_optional_text turns back into
    // an empty optional. Sort keys differ: they leave the key out.
    out += ",\"json_path\":";
    if (c.json_path)
        json::write_string(*c.json_path, out);
    else
        out += "null";
    out += '}';
}

json::ParseOptions parse_options() {
    json::ParseOptions o;
    // Groups nest without a limit of their own and read_filter_group calls itself for each level,
    // so the nesting limit on the text is what bounds that recursion. Both text entry points use
    // these options.
    o.max_depth = 127;
    return o;
}

}  // namespace

// Maps either spelling to one field. kFields runs parallel to kConditionKeys, so a key added to
// one needs an entry at the same position in the other, or the lookup returns a wrong field or
// reads past the end.
Result<FilterConditionField> filter_condition_field_ident(std::string_view key) {
    using F = FilterConditionField;
    static constexpr F kFields[] = {F::FieldId, F::FieldId, F::Operator,
                                    F::Value,   F::JsonPath, F::JsonPath};
    for (std::size_t i = 0; i < std::size(kConditionKeys); ++i)
        if (kConditionKeys[i] == key) return kFields[i];
    return std::unexpected(json::unknown_field(key, kConditionKeys));
}

// The same parallel lookup for sort keys, with kFields following kKeyKeys entry by entry.
Result<SortKeyField> sort_key_field_ident(std::string_view key) {
    using F = SortKeyField;
    static constexpr F kFields[] = {F::FieldId, F::FieldId, F::Direction, F::JsonPath, F::JsonPath};
    for (std::size_t i = 0; i < std::size(kKeyKeys); ++i)
        if (kKeyKeys[i] == key) return kFields[i];
    return std::unexpected(json::unknown_field(key, kKeyKeys));
}

// Checks the type and returns the number's own text, unconverted; the view does not own that text.
// An object with members gets a message of its own, while an empty object falls through to the
// ordinary type error.
Result<std::string_view> read_number_filter_value(const Reader& r) {
    const json::Value& v = r.value();
    if (v.is_number()) return std::string_view(v.number_text());
    if (v.is_object() && v.size() > 0)
        return std::unexpected(r.locate(ReadError{"expected field with custom name", std::nullopt}));
    return std::unexpected(r.invalid_type("a JSON number"));
}

// The lookup uses the table behind filter_operator_from_name, while the error lists the names of
// the table in this file.
Result<FilterOperator> parse_filter_operator(std::string_view name) {
    if (auto op = filter_operator_from_name(name)) return *op;
    return std::unexpected(json::unknown_variant(name, kOperatorNames));
}

// The position of the tag is the kind's enum value, so "text_list" at position 3 becomes the kind
// with value 3.
Result<V::Kind> filter_value_kind_ident(std::string_view tag) {
    for (std::size_t i = 0; i < std::size(kKindTags); ++i)
        if (kKindTags[i] == tag) return static_cast<V::Kind>(i);
    return std::unexpected(json::unknown_variant(tag, kKindTags));
}

// Accepts an array with the tag first, such as ["number_range", 1, 5], or an object with a "kind"
// key. Both are reduced to a list of readers in payload_keys order and handed to payload_of, so
// the payload rules are the same for the two forms.
Result<FilterValue> read_filter_value(const Reader& r) {
    const json::Value& v = r.value();
    // A bare number is reported as a missing "kind", like an empty array, and not as a wrong type;
    // strings, booleans and null get the type error further down.
    if (v.is_number()) return std::unexpected(r.locate(json::missing_field("kind")));
    if (v.is_array()) {
        if (v.size() == 0) return std::unexpected(r.locate(json::missing_field("kind")));
        auto kind = kind_of(r.child(v.items()[0]));
        if (!kind) return std::unexpected(kind.error());
        const std::size_t want = payload_keys(*kind).size();
        // The tag is not counted. ["number_range", 1] has 1 where 2 are wanted and fails with
        // "struct variant FilterValue::NumberRange with 2 elements", while ["none"] passes with 0
        // and 0.
        const std::size_t have = v.size() - 1;
        if (have != want) {
            std::string expected = "struct variant FilterValue::";
            expected += kVariantNames[static_cast<std::size_t>(*kind)];
            expected +=
                want == 1 ? " with 1 element" : " with " + std::to_string(want) + " elements";
            return std::unexpected(r.locate(json::invalid_length(have, expected)));
        }
        std::vector<Reader> readers;
        for (std::size_t i = 1; i < v.size(); ++i) readers.push_back(r.child(v.items()[i]));
        // Addresses are taken only after readers is complete. Doing it in the loop above would
        // leave dangling pointers whenever push_back moved the elements.
        std::vector<const Reader*> parts;
        for (const auto& p : readers) parts.push_back(&p);
        return payload_of(*kind, parts);
    }
    if (!v.is_object())
        return std::unexpected(r.invalid_type("internally tagged enum FilterValue"));
    // The kind is looked up in a pass of its own because it may stand anywhere in the object, and
    // the other keys cannot be judged until it is known. The pass runs to the end so that a second
    // "kind" is caught.
    const json::Member* kind_member = nullptr;
    for (const auto& m : v.members()) {
        if (m.key != "kind") continue;
        if (kind_member)
            return std::unexpected(
                r.member(m).locate_at(json::duplicate_field("kind"), m.key_offset));
        kind_member = &m;
    }
    if (!kind_member) {
        ReadError e = json::missing_field("kind");
        // A missing key has no position of its own, so the error points to the end of the object
        // if that offset is known and otherwise to the object itself.
        return std::unexpected(v.source_end_offset() != json::no_offset
                                   ? r.locate_at(std::move(e), v.source_end_offset())
                                   : r.locate(std::move(e)));
    }
    auto kind = kind_of(r.member(*kind_member));
    if (!kind) return std::unexpected(kind.error());
    const auto keys = payload_keys(*kind);
    // Returns before the key check, so other keys beside kind "none" are ignored in an object. The
    // array form is stricter, as its length has to match.
    if (*kind == V::Kind::None) return FilterValue{V::None{}};
    // One slot for each payload key, in table order, which makes the order in the input
    // irrelevant: {"end":5,"kind":"number_range","start":1} fills slot 0 with 1 and slot 1 with 5.
    // The vector is not resized afterwards, so pointers into it stay valid.
    std::vector<std::optional<Reader>> found(keys.size());
    for (const auto& m : v.members()) {
        // Compared by address, which is enough because the first pass has ruled out a second
        // "kind".
        if (&m == kind_member) continue;
        std::size_t i = 0;
        while (i < keys.size() && keys[i] != m.key) ++i;
        if (i == keys.size())
            return std::unexpected(r.locate_at(json::unknown_field(m.key, keys), m.key_offset));
        if (found[i])
            return std::unexpected(r.locate_at(json::duplicate_field(keys[i]), m.key_offset));
        found[i] = r.member(m);
    }
    std::vector<const Reader*> parts;
    // Runs after the whole object was scanned, so an unknown or repeated key is reported ahead of
    // a missing one. Of several missing keys, the first in table order is named.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!found[i]) {
            ReadError e = json::missing_field(keys[i]);
            return std::unexpected(v.source_end_offset() != json::no_offset
                                       ? r.locate_at(std::move(e), v.source_end_offset())
                                       : r.locate(std::move(e)));
        }
        parts.push_back(&*found[i]);
    }
    return payload_of(*kind, parts);
}

// Accepts an object or an array such as ["name", "is", ["text", "x"]]. The form decides which key
// table applies, and with it what an index means in the callback and in the required flags.
Result<FilterCondition> read_filter_condition(const Reader& r) {
    FilterCondition out;
    const bool positional = r.value().is_array();
    json::RecordForm form{"struct FilterCondition",
                          positional ? std::span<const std::string_view>(kConditionOrder)
                                     : std::span<const std::string_view>(kConditionKeys)};
    using F = FilterConditionField;
    bool seen_field = false, seen_path = false;
    auto read = r.read_record(form, [&](std::size_t index, const Reader& value) -> ReadResult {
        // Array elements stand in declaration order; object keys name their member, the two
        // names of a member counting as one.
        const F field = positional ? static_cast<F>(index)
                                   : *filter_condition_field_ident(kConditionKeys[index]);
        if (field == F::FieldId || field == F::JsonPath) {
            bool& seen = field == F::FieldId ? seen_field : seen_path;
            // The two spellings are separate entries in the form, so
            // {"fieldId":"a","field_id":"b"} repeats no single key. These flags catch it, and the
            // error uses the underscore name whichever spelling came second.
            if (seen)
                return std::unexpected(value.locate_at(
                    json::duplicate_field(field == F::FieldId ? "field_id" : "json_path"),
                    value.key_offset()));
            seen = true;
        }
        if (field == F::FieldId) {
            auto s = read_text(value);
            if (!s) return std::unexpected(s.error());
            out.field_id = std::move(*s);
        } else if (field == F::Operator) {
            auto op = read_name(value, kOperatorNames);
            if (!op) return std::unexpected(std::move(op.error()));
            out.op = static_cast<FilterOperator>(*op);
        } else if (field == F::Value) {
            auto v = read_filter_value(value);
            if (!v) return std::unexpected(v.error());
            out.value = std::move(*v);
        } else {
            auto p = read_optional_text(value);
            if (!p) return std::unexpected(p.error());
            out.json_path = std::move(*p);
        }
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (positional) {
        // One flag for each entry of kConditionOrder: an array may stop after the value and leave
        // the path out.
        static constexpr bool kRequired[] = {true, true, true, false};
        if (auto ok = r.require_fields(form, *read, kRequired); !ok)
            return std::unexpected(std::move(ok.error()));
    } else {
        // One flag for each entry of kConditionKeys, so the positions differ from the array form.
        // Merging 0 into 1 lets "fieldId" satisfy the required "field_id"; the path spellings need
        // no merge because neither is required.
        static constexpr bool kRequired[] = {false, true, true, true, false, false};
        if (auto ok = r.require_fields(form, merge_alias(*read, 0, 1), kRequired); !ok)
            return std::unexpected(std::move(ok.error()));
    }
    return out;
}

// Builds one node of the filter tree and calls itself for the subgroups. The JSON key "items"
// fills the member conditions. An empty "items" list is accepted, but the key has to be there,
// while "groups" may be left out and then stays empty.
Result<FilterGroup> read_filter_group(const Reader& r) {
    FilterGroup out;
    const json::RecordForm form{"struct FilterGroup", kGroupFields};
    auto read = r.read_record(form, [&](std::size_t index, const Reader& value) -> ReadResult {
        // The index follows kGroupFields: 0 is the combinator, 1 the items, and what is left is
        // the groups.
        if (index == 0) {
            auto c = read_name(value, kCombinators);
            if (!c) return std::unexpected(std::move(c.error()));
            out.combinator = static_cast<FilterCombinator>(*c);
        } else if (index == 1) {
            auto items = read_list<FilterCondition>(value, read_filter_condition);
            if (!items) return std::unexpected(items.error());
            out.conditions = std::move(*items);
        } else {
            auto groups = read_list<FilterGroup>(value, read_filter_group);
            if (!groups) return std::unexpected(groups.error());
            out.groups = std::move(*groups);
        }
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    static constexpr bool kRequired[] = {true, true, false};
    if (auto ok = r.require_fields(form, *read, kRequired); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// The form has a single key, so the callback ignores its index, and a spec without "root" is
// refused and does not become an empty filter.
Result<FilterSpec> read_filter_spec(const Reader& r) {
    FilterSpec out;
    const json::RecordForm form{"struct FilterSpec", kSpecFields};
    auto read = r.read_record(form, [&](std::size_t, const Reader& value) -> ReadResult {
        auto g = read_filter_group(value);
        if (!g) return std::unexpected(g.error());
        out.root = std::move(*g);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    static constexpr bool kRequired[] = {true};
    if (auto ok = r.require_fields(form, *read, kRequired); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Follows the same scheme as read_filter_condition, with an object or an array such as ["name",
// "desc"]. The direction has to be given; there is no fallback to ascending.
Result<SortKey> read_sort_key(const Reader& r) {
    SortKey out;
    const bool positional = r.value().is_array();
    json::RecordForm form{"struct SortKey", positional
                                                ? std::span<const std::string_view>(kKeyOrder)
                                                : std::span<const std::string_view>(kKeyKeys)};
    using F = SortKeyField;
    bool seen_field = false, seen_path = false;
    auto read = r.read_record(form, [&](std::size_t index, const Reader& value) -> ReadResult {
        const F field =
            positional ? static_cast<F>(index) : *sort_key_field_ident(kKeyKeys[index]);
        // Direction has one spelling, so only the two aliased fields need a flag against being
        // given under both names.
        if (field != F::Direction) {
            bool& seen = field == F::FieldId ? seen_field : seen_path;
            if (seen)
                return std::unexpected(value.locate_at(
                    json::duplicate_field(field == F::FieldId ? "field_id" : "json_path"),
                    value.key_offset()));
            seen = true;
        }
        if (field == F::FieldId) {
            auto s = read_text(value);
            if (!s) return std::unexpected(s.error());
            out.field_id = std::move(*s);
        } else if (field == F::Direction) {
            auto d = read_name(value, kDirections);
            if (!d) return std::unexpected(std::move(d.error()));
            out.direction = static_cast<SortDirection>(*d);
        } else {
            auto p = read_optional_text(value);
            if (!p) return std::unexpected(p.error());
            out.json_path = std::move(*p);
        }
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (positional) {
        static constexpr bool kRequired[] = {true, true, false};
        if (auto ok = r.require_fields(form, *read, kRequired); !ok)
            return std::unexpected(std::move(ok.error()));
    } else {
        // The flags follow kKeyKeys, and as with conditions the alias at 0 is merged into 1 before
        // the check.
        static constexpr bool kRequired[] = {false, true, true, false, false};
        if (auto ok = r.require_fields(form, merge_alias(*read, 0, 1), kRequired); !ok)
            return std::unexpected(std::move(ok.error()));
    }
    return out;
}

// Keeps the sort keys in the order of the list. An empty list is accepted and a field may appear
// more than once, but "keys" itself has to be present.
Result<SortSpec> read_sort_spec_value(const Reader& r) {
    SortSpec out;
    const json::RecordForm form{"struct SortSpec", kSortFields};
    auto read = r.read_record(form, [&](std::size_t, const Reader& value) -> ReadResult {
        auto keys = read_list<SortKey>(value, read_sort_key);
        if (!keys) return std::unexpected(keys.error());
        out.keys = std::move(*keys);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    static constexpr bool kRequired[] = {true};
    if (auto ok = r.require_fields(form, *read, kRequired); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

Result<FilterSpec> parse_filter_spec_json(std::string_view text) {
    // The qualified name matters: json::read_text takes a whole JSON text and a reader function,
    // while the local read_text copies one string value.
    return json::read_text(text, read_filter_spec, parse_options());
}

// Starts from text, unlike read_sort_spec_value, which takes a value already parsed and so can be
// used inside a larger document.
Result<SortSpec> read_sort_spec(std::string_view text) {
    return json::read_text(text, read_sort_spec_value, parse_options());
}

// Appends the group and then its subgroups by recursion. "items" is written even when empty
// because the reader requires it, and "groups" only when there are some, so an empty group gives
// {"combinator":"and","items":[]} or the same with "or".
void write_filter_group_json(const FilterGroup& group, std::string& out) {
    out += "{\"combinator\":";
    out += group.combinator == FilterCombinator::And ? "\"and\"" : "\"or\"";
    out += ",\"items\":[";
    for (std::size_t i = 0; i < group.conditions.size(); ++i) {
        if (i > 0) out += ',';
        write_condition(group.conditions[i], out);
    }
    out += ']';
    if (!group.groups.empty()) {
        out += ",\"groups\":[";
        for (std::size_t i = 0; i < group.groups.size(); ++i) {
            if (i > 0) out += ',';
            write_filter_group_json(group.groups[i], out);
        }
        out += ']';
    }
    out += '}';
}

void write_filter_spec_json(const FilterSpec& spec, std::string& out) {
    out += "{\"root\":";
    write_filter_group_json(spec.root, out);
    out += '}';
}

std::string filter_spec_to_json(const FilterSpec& spec) {
    std::string out;
    // Only a starting capacity to save early reallocations; longer output grows the string as
    // usual.
    out.reserve(128);
    write_filter_spec_json(spec, out);
    return out;
}

void write_sort_spec_json(const SortSpec& spec, std::string& out) {
    out += "{\"keys\":[";
    for (std::size_t i = 0; i < spec.keys.size(); ++i) {
        const SortKey& k = spec.keys[i];
        if (i > 0) out += ',';
        out += "{\"field_id\":";
        json::write_string(k.field_id, out);
        out += k.direction == SortDirection::Ascending ? ",\"direction\":\"asc\""
                                                       : ",\"direction\":\"desc\"";
        // An absent path leaves the key out, and reading that back gives an empty optional again.
        // An empty path is still written, so the two stay distinct.
        if (k.json_path) {
            out += ",\"json_path\":";
            json::write_string(*k.json_path, out);
        }
        out += '}';
    }
    out += "]}";
}

std::string sort_spec_to_json(const SortSpec& spec) {
    std::string out;
    out.reserve(128);
    write_sort_spec_json(spec, out);
    return out;
}

}  // namespace zevadev::query
