/*
 * Reads custom HTTP method configurations from JSON and writes them back. A record may come as an
 * object with named fields or as an array by position; a callback receives the field's index in
 * both cases and fills the matching member. The name tables drive both directions: their positions
 * are the callback's case numbers, and for word lists the numeric values of the enums. Nested
 * readers handle the rate limit and the bindings, and a binding's source is a tagged union that
 * needs its kind before its other fields make sense. Reading checks shape and integer width, not
 * the allowed ranges.
 */
#include "zevadev/model/custom_http_config.hpp"

#include <array>
#include <limits>

#include "field_type_json_support.hpp"

namespace zevadev::model {

namespace json = platform::json;
using detail::Error;
using detail::Reader;
using json::ReadResult;

namespace {

// The position in this table is cast to HttpMethod and back, so the order must follow the enum. A
// new method has to be added at the same place in both.
constexpr std::array<std::string_view, 5> kHttpMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
// Tied to the numeric values of BindingLocation in the same way.
constexpr std::array<std::string_view, 3> kLocations = {"query", "body", "header"};
// Positions 0, 1 and 2 are the kind numbers that read_source_fields expects and that source.kind()
// yields when writing.
constexpr std::array<std::string_view, 3> kSourceKinds = {"column", "json", "literal"};

// The order is part of the format: it gives the slots of the array form and the case numbers in
// CustomHttpMethodConfig::read. Inserting a name in the middle shifts both.
constexpr std::array<std::string_view, 9> kConfigFields = {
    "methodId", "label",     "credentialId", "httpMethod", "endpoint",
    "bindings", "timeoutMs", "maxRetries",   "rateLimit"};
// Runs parallel to kConfigFields. The two false entries are credentialId and maxRetries, which the
// object form may leave out.
constexpr std::array<bool, 9> kConfigRequired = {true, true, false, true, true,
                                                 true, true, false, true};
// The order matches the cases in read_binding: location 0, key 1, source 2, required 3.
constexpr std::array<std::string_view, 4> kBindingFields = {"location", "key", "source",
                                                            "required"};
constexpr std::array<bool, 4> kAllRequired4 = {true, true, true, true};
constexpr std::array<std::string_view, 2> kRateFields = {"maxRequests", "perMs"};
constexpr std::array<bool, 2> kAllRequired2 = {true, true};

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Array forms need every slot: too few elements fail with the record's element count.
ReadResult require_all(const Reader& r, const json::RecordForm& form, const json::RecordRead& read,
                       std::span<const bool> required) {
    // Applies to arrays alone, and ignores the required flags: a config array of eight elements
    // fails although two of its nine fields are optional in the object form.
    if (read.positional && read.count < form.fields.size()) {
        std::string expected(form.name);
        expected += " with " + detail::count_elements(form.fields.size());
        return std::unexpected(r.locate(json::invalid_length(read.count, expected)));
    }
    // For the object form, the flags decide which absent fields are errors.
    return r.require_fields(form, read, required);
}

// Zero is accepted for both numbers here; validate_custom_http_method_config is what refuses it.
std::expected<CustomRateLimit, Error> read_rate_limit(const Reader& r) {
    const json::RecordForm form{"struct CustomRateLimit", kRateFields};
    CustomRateLimit out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        if (i == 0) {
            // The limit passed in is the largest 32-bit value, which is why the cast below loses
            // nothing.
            auto n = detail::read_bounded_unsigned(v, kU32Max, "u32");
            if (!n) return std::unexpected(std::move(n.error()));
            out.max_requests = static_cast<std::uint32_t>(*n);
        } else {
            auto n = detail::read_bounded_unsigned(v, kU64Max, "u64");
            if (!n) return std::unexpected(std::move(n.error()));
            out.per_ms = *n;
        }
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto ok = require_all(r, form, *read, kAllRequired2); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Turns the tag into a position in kSourceKinds: "json" gives 1.
std::expected<std::size_t, Error> read_source_kind(const Reader& r) {
    const json::Value& v = r.value();
    if (v.is_string()) {
        for (std::size_t i = 0; i < kSourceKinds.size(); ++i)
            if (v.as_string() == kSourceKinds[i]) return i;
        return std::unexpected(r.locate(json::unknown_variant(v.as_string(), kSourceKinds)));
    }
    // Buffered payload content holds integers by value, and tags read from it may be indices.
    if (r.source() == json::Source::Content && v.is_number() && v.is_integer()) {
        // An index is taken when it is below 3. An integer such as 3 or -1 gets the index error
        // that follows, and a number that fits neither 64-bit type falls through to the type
        // error.
        if (auto n = v.as_u64(); n && *n < kSourceKinds.size()) return static_cast<std::size_t>(*n);
        if (v.as_u64() || v.as_i64())
            return std::unexpected(r.invalid_value("variant index 0 <= i < 3"));
    }
    return std::unexpected(detail::invalid_type_of(r, "variant identifier"));
}

// Reads what is left of a source after its tag was taken out. kind must be 0, 1 or 2, since it
// indexes names unchecked. Most errors about the shape are located at r, the enclosing value,
// because rest may be a temporary built by read_binding_source.
std::expected<BindingSource, Error> read_source_fields(const Reader& r, std::size_t kind,
                                                       const json::Value& rest) {
    // These field names use underscores, unlike the camel-case names of the outer records.
    // source_to_json_value writes the same spelling.
    static constexpr std::array<std::string_view, 1> column_fields = {"field_id"};
    static constexpr std::array<std::string_view, 2> json_fields = {"field_id", "json_path"};
    static constexpr std::array<std::string_view, 1> literal_fields = {"value"};
    static constexpr std::array<std::string_view, 3> names = {
        "struct variant BindingSource::Column", "struct variant BindingSource::Json",
        "struct variant BindingSource::Literal"};
    std::span<const std::string_view> fields =
        kind == 0   ? std::span<const std::string_view>(column_fields)
        : kind == 1 ? std::span<const std::string_view>(json_fields)
                    : std::span<const std::string_view>(literal_fields);
    // The form refers to the field list by span, so the static tables above must outlive it.
    const json::RecordForm form{names[kind], fields};
    const std::string with_count =
        std::string(names[kind]) + " with " + detail::count_elements(fields.size());
    const Reader body = r.child(rest);
    // Tested before reading, so that a surplus is reported with the variant's own name and count.
    // The tag is not counted: a column source allows one element here.
    if (rest.is_array() && rest.size() > fields.size())
        return std::unexpected(detail::surplus_elements(r, rest.size(), fields.size(), with_count));
    // Slot 0 goes to a and slot 1 to b. For the array ["json","f1","p"], rest is ["f1","p"], so a
    // becomes "f1" and b becomes "p". A literal uses neither.
    std::string a;
    std::string b;
    json::Value literal;
    auto read = body.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        if (kind == 2) {
            // A literal may be JSON of whatever type, so it is taken as it is and not read as
            // text.
            literal = detail::take_json_value(v.value());
            return {};
        }
        auto s = detail::read_text(v);
        if (!s) return std::unexpected(std::move(s.error()));
        (i == 0 ? a : b) = std::move(*s);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // Handles a short array; the loop after it handles an object that lacks a name. In contrast to
    // the outer records, no field of a source is optional.
    if (read->positional && read->count < fields.size())
        return std::unexpected(r.locate(json::invalid_length(read->count, with_count)));
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!read->present[i]) return std::unexpected(r.locate(json::missing_field(fields[i])));
    switch (kind) {
        case 0: return BindingSource::column(std::move(a));
        case 1: return BindingSource::json(std::move(a), std::move(b));
        default: return BindingSource::literal(std::move(literal));
    }
}

// Accepts an object with a "kind" member or an array whose first element is the kind.
std::expected<BindingSource, Error> read_binding_source(const Reader& r) {
    const json::Value& v = r.value();
    if (v.is_object()) {
        // The tag may stand at any place among the members, so the others are collected first and
        // read once the kind is known.
        std::optional<std::size_t> kind;
        json::Value rest = json::Value::object();
        for (const json::Member& m : v.members()) {
            if (m.key == "kind") {
                // The error points at the second "kind" key, not at the start of the object.
                if (kind)
                    return std::unexpected(
                        r.locate_at(json::duplicate_field("kind"), m.key_offset));
                auto k = read_source_kind(r.member(m));
                if (!k) return std::unexpected(std::move(k.error()));
                kind = *k;
            } else {
                // Members are kept as they came, in their order, so unknown or repeated names are
                // left for read_source_fields to deal with.
                rest.members().push_back(m);
            }
        }
        // No single member is at fault when the tag is absent, so the error is placed at the end
        // of the object.
        if (!kind)
            return std::unexpected(r.locate_at(json::missing_field("kind"), v.source_end_offset()));
        return read_source_fields(r, *kind, rest);
    }
    if (v.is_array()) {
        // Must come before the element access and the begin() + 1 below, which need at least one
        // element.
        if (v.size() == 0) return std::unexpected(r.locate(json::missing_field("kind")));
        auto k = read_source_kind(r.child(v.items()[0]));
        if (!k) return std::unexpected(std::move(k.error()));
        json::Value rest = json::Value::array(json::Array(v.items().begin() + 1, v.items().end()));
        return read_source_fields(r, *k, rest);
    }
    // A number that fits neither 64-bit integer type is reported as a missing kind, while other
    // scalars get the type error.
    if (v.is_number() && !v.as_i64() && !v.as_u64())
        return std::unexpected(r.locate(json::missing_field("kind")));
    return std::unexpected(detail::invalid_type_of(r, "internally tagged enum BindingSource"));
}

// Reads one element of the bindings list. Limits on key length and the form of header names are
// left to validate_custom_http_method_config.
std::expected<Binding, Error> read_binding(const Reader& r) {
    const json::RecordForm form{"struct Binding", kBindingFields};
    Binding out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        switch (i) {
            case 0: {
                auto w = detail::read_word(v, kLocations);
                if (!w) return std::unexpected(std::move(w.error()));
                // read_word yields a position in kLocations, which has the same order as the enum.
                out.location = static_cast<BindingLocation>(*w);
                return {};
            }
            case 1: {
                auto s = detail::read_text(v);
                if (!s) return std::unexpected(std::move(s.error()));
                out.key = std::move(*s);
                return {};
            }
            case 2: {
                auto s = read_binding_source(v);
                if (!s) return std::unexpected(std::move(s.error()));
                out.source = std::move(*s);
                return {};
            }
            // Index 3, the "required" flag, is the one left over after the cases above.
            default: {
                auto b = detail::read_flag(v);
                if (!b) return std::unexpected(std::move(b.error()));
                out.required = *b;
                return {};
            }
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto ok = require_all(r, form, *read, kAllRequired4); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Writes the object form that read_binding_source accepts, with the tag first and then the fields
// of that kind.
json::Value source_to_json_value(const BindingSource& source) {
    json::Value out = json::Value::object();
    out.append("kind", json::Value::string(
                           std::string(kSourceKinds[static_cast<std::size_t>(source.kind())])));
    if (const auto* s = source.if_column()) {
        out.append("field_id", json::Value::string(s->field_id));
    } else if (const auto* s = source.if_json()) {
        out.append("field_id", json::Value::string(s->field_id));
        out.append("json_path", json::Value::string(s->json_path));
    } else if (const auto* s = source.if_literal()) {
        out.append("value", s->value);
    }
    return out;
}

}  // namespace

// Gives the same index that the callback in CustomHttpMethodConfig::read switches on. The
// comparison is exact and case-sensitive: "methodid" is an unknown field.
std::expected<std::size_t, Error> match_custom_http_key(std::string_view name) {
    for (std::size_t i = 0; i < kConfigFields.size(); ++i)
        if (kConfigFields[i] == name) return i;
    return std::unexpected(json::unknown_field(name, kConfigFields));
}

std::expected<std::size_t, Error> match_binding_key(std::string_view name) {
    for (std::size_t i = 0; i < kBindingFields.size(); ++i)
        if (kBindingFields[i] == name) return i;
    return std::unexpected(json::unknown_field(name, kBindingFields));
}

// The word must be in upper case, as in the table: "get" is an unknown variant.
std::expected<HttpMethod, Error> match_http_method_word(std::string_view word) {
    for (std::size_t i = 0; i < kHttpMethods.size(); ++i)
        if (kHttpMethods[i] == word) return static_cast<HttpMethod>(i);
    return std::unexpected(json::unknown_variant(word, kHttpMethods));
}

// For callers that know the kind already. rest must be the source without its tag, and as it
// serves as both enclosing value and body, errors are located on it. The number passed is the
// kind's position in kSourceKinds.
std::expected<BindingSource, Error> read_column_source(const Reader& rest) {
    return read_source_fields(rest, 0, rest.value());
}
std::expected<BindingSource, Error> read_json_source(const Reader& rest) {
    return read_source_fields(rest, 1, rest.value());
}
std::expected<BindingSource, Error> read_literal_source(const Reader& rest) {
    return read_source_fields(rest, 2, rest.value());
}

// Relies on the enum and the table having the same order; a value outside the enum would read past
// the end.
std::string_view http_method_name(HttpMethod method) noexcept {
    return kHttpMethods[static_cast<std::size_t>(method)];
}

std::string_view binding_location_name(BindingLocation location) noexcept {
    return kLocations[static_cast<std::size_t>(location)];
}

// The names must stay equal to kRateFields, or the output could not be read back.
json::Value CustomRateLimit::to_json_value() const {
    json::Value out = json::Value::object();
    out.append("maxRequests", json::Value::from_u64(max_requests));
    out.append("perMs", json::Value::from_u64(per_ms));
    return out;
}

void CustomRateLimit::serialize(std::string& out) const {
    json::write_compact(to_json_value(), out);
}

// Appends in the order of kConfigFields with the same names. An unset credentialId is left out and
// not written as null; maxRetries is written even though the reader treats it as optional.
json::Value CustomHttpMethodConfig::to_json_value() const {
    json::Value out = json::Value::object();
    out.append("methodId", json::Value::string(method_id));
    out.append("label", json::Value::string(label));
    if (credential_id) out.append("credentialId", json::Value::string(*credential_id));
    out.append("httpMethod", json::Value::string(std::string(http_method_name(http_method))));
    out.append("endpoint", json::Value::string(endpoint));
    json::Value list = json::Value::array();
    for (const Binding& b : bindings) {
        json::Value item = json::Value::object();
        item.append("location",
                    json::Value::string(std::string(binding_location_name(b.location))));
        item.append("key", json::Value::string(b.key));
        // The source becomes a nested object, not fields merged into the binding.
        item.append("source", source_to_json_value(b.source));
        item.append("required", json::Value::boolean(b.required));
        list.push_back(std::move(item));
    }
    out.append("bindings", std::move(list));
    out.append("timeoutMs", json::Value::from_u64(timeout_ms));
    out.append("maxRetries", json::Value::from_u64(max_retries));
    out.append("rateLimit", rate_limit.to_json_value());
    return out;
}

void CustomHttpMethodConfig::serialize(std::string& out) const {
    json::write_compact(to_json_value(), out);
}

// Fills a local record and returns it once reading and the required-field check both succeed, so a
// failure hands out no half-filled config. An object without maxRetries or credentialId leaves
// those members at the values a new CustomHttpMethodConfig has.
std::expected<CustomHttpMethodConfig, Error> CustomHttpMethodConfig::read(const Reader& r) {
    const json::RecordForm form{"struct CustomHttpMethodConfig", kConfigFields};
    CustomHttpMethodConfig out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        // Shared by the three plain text fields; it reads the value v of the current callback.
        auto text_into = [&](std::string& target) -> ReadResult {
            auto s = detail::read_text(v);
            if (!s) return std::unexpected(std::move(s.error()));
            target = std::move(*s);
            return {};
        };
        switch (i) {
            case 0: return text_into(out.method_id);
            case 1: return text_into(out.label);
            case 2: {
                auto s = detail::read_optional_text(v);
                if (!s) return std::unexpected(std::move(s.error()));
                out.credential_id = std::move(*s);
                return {};
            }
            case 3: {
                auto w = detail::read_word(v, kHttpMethods);
                if (!w) return std::unexpected(std::move(w.error()));
                out.http_method = static_cast<HttpMethod>(*w);
                return {};
            }
            case 4: return text_into(out.endpoint);
            case 5: {
                // Tested up front so that another type gets a type error that names a sequence.
                if (!v.value().is_array())
                    return std::unexpected(detail::invalid_type_of(v, "a sequence"));
                return v.read_array("a sequence",
                                    [&](std::size_t, const Reader& item) -> ReadResult {
                                        auto b = read_binding(item);
                                        if (!b) return std::unexpected(std::move(b.error()));
                                        // Bindings keep the order of the array. The first bad one
                                        // stops the reading, and the count is not limited here.
                                        out.bindings.push_back(std::move(*b));
                                        return {};
                                    });
            }
            case 6: {
                // The timeout is read with 64-bit width, so 0 or an hour passes this step and is
                // refused by validation.
                auto n = detail::read_bounded_unsigned(v, kU64Max, "u64");
                if (!n) return std::unexpected(std::move(n.error()));
                out.timeout_ms = *n;
                return {};
            }
            case 7: {
                auto n = detail::read_bounded_unsigned(v, kU32Max, "u32");
                if (!n) return std::unexpected(std::move(n.error()));
                // The bound given to the reader keeps this cast from dropping bits.
                out.max_retries = static_cast<std::uint32_t>(*n);
                return {};
            }
            default: {
                auto rl = read_rate_limit(v);
                if (!rl) return std::unexpected(std::move(rl.error()));
                out.rate_limit = *rl;
                return {};
            }
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // Runs after the read because a missing field is known only when the whole record has been
    // seen.
    if (auto ok = require_all(r, form, *read, kConfigRequired); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

std::expected<CustomHttpMethodConfig, Error> CustomHttpMethodConfig::deserialize(
    std::string_view text) {
    // Uses the same read function as nested values do, so both paths accept the same forms.
    return detail::read_whole_text(text, [](const Reader& r) { return read(r); });
}

}  // namespace zevadev::model
