/*
 * Converts an EnrichmentConfig to JSON and back. EnrichmentConfig::read walks the members of an
 * object and hands each to a reader for its shape, such as read_scope, read_predicate or
 * read_price; an error from one of them is passed up and no config is returned. The tables at the
 * top tie both directions together, since a field's position picks its switch case and credential
 * names are indexed by enum value. Keys outside the field table are kept in further_keys and
 * written after the known ones, so they survive a round trip.
 */
#include "zevadev/model/enrichment_config.hpp"

#include <array>
#include <limits>

#include "field_type_json_support.hpp"
#include "zevadev/model/input_binding_json.hpp"

namespace zevadev::model {

namespace json = platform::json;
using detail::Error;
using detail::Reader;
using json::ReadResult;

namespace {

// The order is a contract: the position of a name is the case number in EnrichmentConfig::read and
// the index into kRequired. Adding or moving a name means changing all three together.
constexpr std::array<std::string_view, 10> kFields = {
    "provider_id",   "method_id",         "input_map",   "output_path",   "scope",
    "credential_id", "credential_source", "custom_http", "run_condition", "max_credits_per_row"};
constexpr std::array<bool, 10> kRequired = {true,  true,  true,  true,  true,
                                            false, false, false, false, false};
// The order must match the values of CredentialSource, because the code casts from index to enum
// when reading and from enum to index when writing.
constexpr std::array<std::string_view, 2> kCredentialSources = {"managed", "byok"};
constexpr std::array<std::string_view, 1> kScopeKinds = {"first_n"};
constexpr std::array<std::string_view, 3> kPredicateFields = {"expression", "field_map",
                                                              "frozen_input_map"};
constexpr std::string_view kFirstNText = "struct variant EnrichmentScope::FirstN with 2 elements";

// True for whole numbers that fit either signed or unsigned 64 bits. Fractions and larger integers
// fall outside, and read_scope reports those differently.
bool is_64bit_integer(const json::Value& v) { return v.is_integer() && (v.as_i64() || v.as_u64()); }

// Checks the tag without returning it, as there is one kind to choose from; an empty result means
// it was accepted.
ReadResult read_scope_kind(const Reader& r) {
    const json::Value& v = r.value();
    if (v.is_string()) {
        if (v.as_string() == kScopeKinds[0]) return {};
        return std::unexpected(r.locate(json::unknown_variant(v.as_string(), kScopeKinds)));
    }
    // Buffered content may also name the variant by its index, so 0 stands for "first_n" and 1 is
    // refused as out of range. The same number read straight from text drops to the type error
    // below.
    if (r.source() == json::Source::Content && v.is_number() && is_64bit_integer(v)) {
        if (v.as_u64() == 0u) return {};
        return std::unexpected(r.invalid_value("variant index 0 <= i < 1"));
    }
    return std::unexpected(detail::invalid_type_of(r, "variant identifier"));
}

std::expected<std::uint32_t, Error> read_u32_member(const Reader& r) {
    auto n = r.read_u32("u32");
    if (!n) return std::unexpected(std::move(n.error()));
    return *n;
}

// Accepts two shapes: an object such as {"kind":"first_n","n":10,"cap":5} with its keys in any
// order, or an array such as ["first_n",10,5] with the tag first. Both give n = 10 and cap = 5.
std::expected<EnrichmentScope, Error> read_scope(const Reader& r) {
    const json::Value& v = r.value();
    EnrichmentScope scope;
    if (v.is_object()) {
        bool kind = false;
        bool n = false;
        bool cap = false;
        for (const json::Member& m : v.members()) {
            const Reader entry = r.member(m);
            // The pointer both names the matched key and reaches its seen flag. Null means an
            // unknown key, which is skipped, so repeated unknown keys raise no error while a
            // repeated known key does.
            bool* seen = m.key == "kind"  ? &kind
                         : m.key == "n"   ? &n
                         : m.key == "cap" ? &cap
                                          : nullptr;
            if (!seen) continue;
            if (*seen)
                return std::unexpected(r.locate_at(json::duplicate_field(m.key), m.key_offset));
            *seen = true;
            if (seen == &kind) {
                if (auto ok = read_scope_kind(entry); !ok)
                    return std::unexpected(std::move(ok.error()));
                continue;
            }
            // The tag has been dealt with by now, so `seen` can only point at n or cap, and the
            // assignment below picks its target on that basis.
            auto value = read_u32_member(entry);
            if (!value) return std::unexpected(std::move(value.error()));
            (seen == &n ? scope.first_n.n : scope.first_n.cap) = *value;
        }
        // Missing members are reported at the object's end, and in the order kind, n, cap when
        // several are absent.
        const auto end = v.source_end_offset();
        if (!kind) return std::unexpected(r.locate_at(json::missing_field("kind"), end));
        if (!n) return std::unexpected(r.locate_at(json::missing_field("n"), end));
        if (!cap) return std::unexpected(r.locate_at(json::missing_field("cap"), end));
        return scope;
    }
    if (v.is_array()) {
        const json::Array& items = v.items();
        // Guards the access to items[0] just below.
        if (items.empty()) return std::unexpected(r.locate(json::missing_field("kind")));
        if (auto ok = read_scope_kind(r.child(items[0])); !ok)
            return std::unexpected(std::move(ok.error()));
        // Counts the elements after the tag, so ["first_n",10] has 1 and is reported as a wrong
        // length of 1, not 2. The tag is checked before the count, so a bad kind is the error
        // reported when both are wrong.
        const std::size_t values = items.size() - 1;
        if (values > 2) return std::unexpected(detail::surplus_elements(r, values, 2, kFirstNText));
        if (values < 2) return std::unexpected(r.locate(json::invalid_length(values, kFirstNText)));
        auto n = read_u32_member(r.child(items[1]));
        if (!n) return std::unexpected(std::move(n.error()));
        auto cap = read_u32_member(r.child(items[2]));
        if (!cap) return std::unexpected(std::move(cap.error()));
        scope.first_n = {*n, *cap};
        return scope;
    }
    // A fraction or an integer beyond 64 bits is reported as lacking "kind", while strings,
    // booleans and ordinary integers get the type error below.
    if (v.is_number() && !is_64bit_integer(v))
        return std::unexpected(r.locate(json::missing_field("kind")));
    return std::unexpected(detail::invalid_type_of(r, "internally tagged enum EnrichmentScope"));
}

std::expected<std::map<std::string, std::uint64_t, std::less<>>, Error> read_field_map(
    const Reader& r) {
    if (!r.value().is_object()) return std::unexpected(detail::invalid_type_of(r, "a map"));
    std::map<std::string, std::uint64_t, std::less<>> out;
    auto read = r.read_map("a map", [&](std::size_t, const Reader& entry) -> ReadResult {
        auto n = entry.read_u64("usize");
        if (!n) return std::unexpected(std::move(n.error()));
        // If a key reaches this callback twice, the later number replaces the earlier one.
        out.insert_or_assign(std::string(entry.key()), *n);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

// Only the expression is required. The two maps stay empty when absent, and
// predicate_to_json_value leaves empty maps out, so an absent map stays absent after a round trip.
// An explicit null for field_map is an error, since read_field_map wants an object.
std::expected<RecordPredicate, Error> read_predicate(const Reader& r) {
    json::RecordForm form{"struct RecordPredicate", kPredicateFields};
    form.unknown = json::UnknownFields::Skip;
    RecordPredicate out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        if (i == 0) {
            auto s = detail::read_text(v);
            if (!s) return std::unexpected(std::move(s.error()));
            out.expression = std::move(*s);
        } else if (i == 1) {
            auto m = read_field_map(v);
            if (!m) return std::unexpected(std::move(m.error()));
            out.field_map = std::move(*m);
        } else {
            // This branch takes every index other than 0 and 1, so a name added to
            // kPredicateFields needs its own branch before it.
            auto m = read_input_map(v);
            if (!m) return std::unexpected(std::move(m.error()));
            out.frozen_input_map = std::move(*m);
        }
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    static constexpr std::array<bool, 3> required = {true, false, false};
    if (auto ok = r.require_fields(form, *read, required); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Passes the number's own text to parse_credit_price instead of going through a floating-point
// value here. If that parse refuses it, its own error is replaced by a "credit price" error placed
// at this value.
std::expected<CreditPrice, Error> read_price(const Reader& r) {
    if (!r.value().is_number()) return std::unexpected(detail::invalid_type_of(r, "a JSON number"));
    std::string_view text = r.value().number_text();
    // Buffered content holds integers by value, so "-0" arrives as 0.
    if (r.source() == json::Source::Content && text == "-0") text = "0";
    auto price = parse_credit_price(text);
    if (!price) return std::unexpected(r.locate(Error{"credit price", std::nullopt}));
    return *price;
}

json::Value predicate_to_json_value(const RecordPredicate& p) {
    json::Value out = json::Value::object();
    out.append("expression", json::Value::string(p.expression));
    if (!p.field_map.empty()) {
        json::Value map = json::Value::object();
        // field_map is a std::map, so its keys are written in sorted order and not in the order
        // they were read.
        for (const auto& [k, n] : p.field_map) map.append(k, json::Value::from_u64(n));
        out.append("field_map", std::move(map));
    }
    if (!p.frozen_input_map.empty())
        out.append("frozen_input_map", input_map_to_json_value(p.frozen_input_map));
    return out;
}

}  // namespace

// The source must be one of the named enumerators, as the index is not range-checked. The view
// refers to a constant table and stays valid for the whole program.
std::string_view credential_source_name(CredentialSource source) noexcept {
    return kCredentialSources[static_cast<std::size_t>(source)];
}

// Writes the known members in the order of kFields. An unset optional is left out rather than
// written as null, so a null that was read does not reappear.
json::Value EnrichmentConfig::to_json_value() const {
    json::Value out = json::Value::object();
    out.append("provider_id", json::Value::string(provider_id));
    out.append("method_id", json::Value::string(method_id));
    out.append("input_map", input_map_to_json_value(input_map));
    out.append("output_path", json::Value::string(output_path));
    json::Value s = json::Value::object();
    // Has to stay equal to the one entry of kScopeKinds, or read_scope would refuse what is
    // written here.
    s.append("kind", json::Value::string("first_n"));
    s.append("n", json::Value::from_u64(scope.first_n.n));
    s.append("cap", json::Value::from_u64(scope.first_n.cap));
    out.append("scope", std::move(s));
    if (credential_id) out.append("credential_id", json::Value::string(*credential_id));
    if (credential_source)
        out.append("credential_source",
                   json::Value::string(std::string(credential_source_name(*credential_source))));
    if (custom_http) out.append("custom_http", custom_http->to_json_value());
    if (run_condition) out.append("run_condition", predicate_to_json_value(*run_condition));
    if (max_credits_per_row) {
        // A price's display text is always a JSON number.
        auto number = json::Value::number(format_credit_price(*max_credits_per_row));
        // The dereference rests on the rule stated above: the price text must have been accepted
        // as a number for there to be a value to move.
        out.append("max_credits_per_row", std::move(*number));
    }
    // After a read, this map holds only names missing from kFields, so no key is written twice.
    // Code that fills it by hand has to keep to that.
    for (const auto& [key, value] : further_keys) out.append(key, value);
    return out;
}

void EnrichmentConfig::serialize(std::string& out) const {
    json::write_compact(to_json_value(), out);
}

// Fills a local config and returns it only after the required-field check, so a caller does not
// see a half-read one. Value errors come before missing-field errors, because require_fields runs
// once the members have been walked.
std::expected<EnrichmentConfig, Error> EnrichmentConfig::read(const Reader& r) {
    if (!r.value().is_object())
        return std::unexpected(detail::invalid_type_of(r, "struct EnrichmentConfig"));
    json::RecordForm form{"struct EnrichmentConfig", kFields};
    form.unknown = json::UnknownFields::Collect;
    // Unlike a scope, a config has no array form, in line with the object test above.
    form.positional = false;
    EnrichmentConfig out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        // Shared by the plain text fields. The target is assigned only after the text was read
        // successfully.
        auto text_into = [&](std::string& target) -> ReadResult {
            auto s = detail::read_text(v);
            if (!s) return std::unexpected(std::move(s.error()));
            target = std::move(*s);
            return {};
        };
        // Consulted by cases 6 to 9, where null means "not set" just as an absent key does. The
        // required fields do not look at it and pass the value to their own readers.
        const bool null = v.value().is_null();
        switch (i) {
            case 0: return text_into(out.provider_id);
            case 1: return text_into(out.method_id);
            case 2: {
                auto m = read_input_map(v);
                if (!m) return std::unexpected(std::move(m.error()));
                out.input_map = std::move(*m);
                return {};
            }
            case 3: return text_into(out.output_path);
            case 4: {
                auto s = read_scope(v);
                if (!s) return std::unexpected(std::move(s.error()));
                out.scope = *s;
                return {};
            }
            case 5: {
                auto s = detail::read_optional_text(v);
                if (!s) return std::unexpected(std::move(s.error()));
                out.credential_id = std::move(*s);
                return {};
            }
            case 6: {
                if (null) {
                    out.credential_source.reset();
                    return {};
                }
                auto w = detail::read_word(v, kCredentialSources);
                if (!w) return std::unexpected(std::move(w.error()));
                // read_word yields the position in kCredentialSources, so "byok" gives 1, and the
                // cast turns that position into the enum value.
                out.credential_source = static_cast<CredentialSource>(*w);
                return {};
            }
            case 7: {
                if (null) {
                    out.custom_http.reset();
                    return {};
                }
                auto c = CustomHttpMethodConfig::read(v);
                if (!c) return std::unexpected(std::move(c.error()));
                out.custom_http = std::move(*c);
                return {};
            }
            case 8: {
                if (null) {
                    out.run_condition.reset();
                    return {};
                }
                auto p = read_predicate(v);
                if (!p) return std::unexpected(std::move(p.error()));
                out.run_condition = std::move(*p);
                return {};
            }
            case 9: {
                if (null) {
                    out.max_credits_per_row.reset();
                    return {};
                }
                auto p = read_price(v);
                if (!p) return std::unexpected(std::move(p.error()));
                out.max_credits_per_row = *p;
                return {};
            }
            // Reached for names outside kFields. The JSON value is stored without being
            // interpreted, and a repeated key keeps its last value.
            default: out.further_keys.insert_or_assign(std::string(v.key()), v.value()); return {};
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto ok = r.require_fields(form, *read, kRequired); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Supplies read as the callback, so a config given as text passes the same checks as one reached
// through a Reader.
std::expected<EnrichmentConfig, Error> EnrichmentConfig::deserialize(std::string_view text) {
    return detail::read_whole_text(text, [](const Reader& r) { return read(r); });
}

}  // namespace zevadev::model
