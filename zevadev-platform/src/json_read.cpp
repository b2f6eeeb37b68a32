/*
 * Reads typed data out of a parsed Value and words the errors when the data does not fit. A Reader
 * looks at one value; its container methods make a Reader for each child and pass it to a
 * callback, which reads on from there. Errors start without a position and gain one on the way
 * back up, at the innermost Reader that knows it, and only when the source is text. A record takes
 * two steps: read_record notes which fields were present, then require_fields checks that result.
 */
#include "zevadev/platform/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zevadev::platform::json {

namespace {

std::string quoted_name(std::string_view name) {
    std::string out = "`";
    out += name;
    out += '`';
    return out;
}

// Adds an s for every number but 1, giving 0 elements, 1 element, 2 elements.
std::string count_text(std::size_t n, std::string_view singular) {
    std::string out = std::to_string(n);
    out += ' ';
    out += singular;
    if (n != 1) out += 's';
    return out;
}

// Returns names.size() when there is no match, and callers compare against that. The search is
// linear, and the first of two equal names wins.
std::size_t index_of(std::span<const std::string_view> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return names.size();
}

}  // namespace

// Like the other free error builders here, this leaves the position empty. Reader::locate or
// locate_at fills it in when the source allows.
Error invalid_type(std::string_view found, std::string_view expected) {
    std::string m = "invalid type: ";
    m += found;
    m += ", expected ";
    m += expected;
    return Error{std::move(m), std::nullopt};
}

Error invalid_value(std::string_view found, std::string_view expected) {
    std::string m = "invalid value: ";
    m += found;
    m += ", expected ";
    m += expected;
    return Error{std::move(m), std::nullopt};
}

Error invalid_length(std::size_t length, std::string_view expected) {
    std::string m = "invalid length ";
    m += std::to_string(length);
    m += ", expected ";
    m += expected;
    return Error{std::move(m), std::nullopt};
}

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`. An empty list
// would leave the phrase unfinished, so the callers below handle that case first.
std::string expected_names(std::span<const std::string_view> names) {
    if (names.size() == 1) return quoted_name(names[0]);
    if (names.size() == 2) return quoted_name(names[0]) + " or " + quoted_name(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted_name(names[i]);
    }
    return out;
}

Error unknown_field(std::string_view name, std::span<const std::string_view> names) {
    std::string m = "unknown field " + quoted_name(name);
    m += names.empty() ? ", there are no fields" : ", expected " + expected_names(names);
    return Error{std::move(m), std::nullopt};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string m = "unknown variant " + quoted_name(name);
    m += names.empty() ? ", there are no variants" : ", expected " + expected_names(names);
    return Error{std::move(m), std::nullopt};
}

Error duplicate_field(std::string_view name) {
    return Error{"duplicate field " + quoted_name(name), std::nullopt};
}

Error missing_field(std::string_view name) {
    return Error{"missing field " + quoted_name(name), std::nullopt};
}

Error untagged_no_match(std::string_view enum_name) {
    std::string m = "data did not match any variant of untagged enum ";
    m += enum_name;
    return Error{std::move(m), std::nullopt};
}

std::string describe_string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (const char ch : s) {
        // Where char is signed, a non-ASCII byte would be negative and wrongly count as below 0x20
        // without this cast.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u{";
                if (c >= 0x10) out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
                out += '}';
            } else {
                out.push_back(ch);
            }
        }
    }
    out += '"';
    return out;
}

// Names a value for the found part of an error. Scalars other than null show their content, while
// arrays and objects show only their kind.
std::string describe(const Value& v, NullWord null_word) {
    switch (v.kind()) {
    case Kind::Null: return null_word == NullWord::Null ? "null" : "unit value";
    case Kind::Boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: {
        if (v.is_integer()) {
            // An integer that fits neither 64-bit type drops out of this block and is described as
            // floating point.
            if (v.as_i64() || v.as_u64()) {
                const std::string& t = v.number_text();
                // "-0" reads as the integer 0.
                if (t == "-0") return "integer `0`";
                return "integer `" + t + "`";
            }
        }
        const double d = v.as_double();
        std::string text;
        if (std::isinf(d)) {
            text = d < 0 ? "-inf" : "inf";
        } else {
            text = double_plain_text(d);
            // Marks a whole number as floating point, so 5 is shown as 5.0. Infinite values take
            // the other branch and get no suffix.
            if (text.find('.') == std::string::npos) text += ".0";
        }
        return "floating point `" + text + "`";
    }
    case Kind::String: return describe_string(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    // Reached only if kind() holds something outside the cases above.
    return "value";
}

// Passes on the source, text and settings, so that errors deeper in the tree are worded and
// located by the same rules as here.
Reader Reader::child(const Value& v) const noexcept {
    Reader r(v, source_, text_);
    r.null_word_ = null_word_;
    r.buffered_ = buffered_;
    return r;
}

// As child, but also carries the key and its offset, so a callback can see which member it was
// given.
Reader Reader::member(const Member& m) const noexcept {
    Reader r(m.value, source_, text_);
    r.null_word_ = null_word_;
    r.buffered_ = buffered_;
    r.key_ = m.key;
    r.key_offset_ = m.key_offset;
    return r;
}

// Adds a position only for a text source, a known offset and an error that has none yet. Every
// level on the way up may therefore call it, and the innermost position stays.
Error Reader::locate_at(Error e, std::uint32_t offset) const {
    if (source_ == Source::Text && !e.position && offset != no_offset)
        e.position = position_at(text_, offset);
    return e;
}

Error Reader::locate(Error e) const { return locate_at(std::move(e), value_->source_offset()); }

Error Reader::syntax(std::string_view message, std::uint32_t offset) const {
    return locate_at(Error{std::string(message), std::nullopt}, offset);
}

Error Reader::invalid_type(std::string_view expected) const {
    // The json:: prefix is needed because this method hides the free function of the same name.
    return locate(json::invalid_type(describe(*value_, null_word_), expected));
}

Error Reader::invalid_value(std::string_view expected) const {
    return locate(json::invalid_value(describe(*value_, null_word_), expected));
}

std::expected<std::string_view, Error> Reader::read_string(std::string_view expected) const {
    if (!value_->is_string()) return std::unexpected(invalid_type(expected));
    return std::string_view(value_->as_string());
}

std::expected<bool, Error> Reader::read_bool(std::string_view expected) const {
    if (!value_->is_bool()) return std::unexpected(invalid_type(expected));
    return value_->as_bool();
}

std::expected<std::int64_t, Error> Reader::read_i64(std::string_view expected) const {
    if (!value_->is_number()) return std::unexpected(invalid_type(expected));
    if (auto n = value_->as_i64()) return *n;
    // A number that fits only the unsigned type is an integer out of range, so the value is at
    // fault. One that fits neither type is reported as the wrong type.
    if (value_->as_u64()) return std::unexpected(invalid_value(expected));
    return std::unexpected(invalid_type(expected));
}

std::expected<std::uint64_t, Error> Reader::read_u64(std::string_view expected) const {
    if (!value_->is_number()) return std::unexpected(invalid_type(expected));
    if (auto n = value_->as_u64()) return *n;
    // The mirror of read_i64: an integer such as -1 fits only the signed type, so it is an invalid
    // value, not an invalid type.
    if (value_->as_i64()) return std::unexpected(invalid_value(expected));
    return std::unexpected(invalid_type(expected));
}

std::expected<std::uint32_t, Error> Reader::read_u32(std::string_view expected) const {
    auto n = read_u64(expected);
    if (!n) return std::unexpected(std::move(n.error()));
    // Checked before the cast, which would otherwise drop the high bits without notice. Errors
    // from read_u64 have already been passed on unchanged.
    if (*n > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(invalid_value(expected));
    return static_cast<std::uint32_t>(*n);
}

std::expected<std::uint8_t, Error> Reader::read_u8(std::string_view expected) const {
    auto n = read_u64(expected);
    if (!n) return std::unexpected(std::move(n.error()));
    // The same check for eight bits: 255 passes and 256 is an invalid value.
    if (*n > std::numeric_limits<std::uint8_t>::max())
        return std::unexpected(invalid_value(expected));
    return static_cast<std::uint8_t>(*n);
}

std::expected<double, Error> Reader::read_f64(std::string_view expected) const {
    if (!value_->is_number()) return std::unexpected(invalid_type(expected));
    // A number with no finite double is refused as a value, since its type is right.
    if (auto d = value_->as_finite_double()) return *d;
    return std::unexpected(invalid_value(expected));
}

ReadResult Reader::read_unit() const {
    if (value_->is_null()) return {};
    // Only the Content source also accepts an empty object as unit.
    if (source_ == Source::Content && value_->is_object() && value_->size() == 0) return {};
    return std::unexpected(invalid_type("unit"));
}

// Calls each with the index and a Reader for every element in order, and stops at the first
// failure. That error gets the element's position unless something deeper has set one.
ReadResult Reader::read_array(std::string_view expected, FieldFn each) const {
    if (!value_->is_array()) return std::unexpected(invalid_type(expected));
    const Array& items = value_->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Reader element = child(items[i]);
        if (auto r = each(i, element); !r) return std::unexpected(element.locate(r.error()));
    }
    return {};
}

ReadResult Reader::read_map(std::string_view expected, FieldFn each) const {
    if (!value_->is_object()) return std::unexpected(invalid_type(expected));
    for (const Member& m : value_->members()) {
        const Reader entry = member(m);
        // Maps have no declared fields, so the index is always 0 and the callback takes the key
        // from entry. Repeated keys still in the tree are each passed on.
        if (auto r = each(0, entry); !r) return std::unexpected(entry.locate(r.error()));
    }
    return {};
}

// Reads an object by field name or, where the form allows it, an array by field order. Absent
// fields are not an error here: they stay false in present, and the caller passes the result to
// require_fields.
std::expected<RecordRead, Error> Reader::read_record(const RecordForm& form, FieldFn field) const {
    RecordRead read;
    read.present.assign(form.fields.size(), false);
    if (value_->is_object()) {
        for (const Member& m : value_->members()) {
            const Reader entry = member(m);
            const std::size_t index = index_of(form.fields, m.key);
            // The index equals the field count for an undeclared key. Refuse fails, Skip counts
            // the member without calling field, and otherwise field is called with that same
            // index, so the callback must expect it.
            if (index == form.fields.size()) {
                if (form.unknown == UnknownFields::Refuse)
                    return std::unexpected(
                        locate_at(unknown_field(m.key, form.fields), m.key_offset));
                if (form.unknown == UnknownFields::Skip) {
                    ++read.count;
                    continue;
                }
            } else {
                // Only declared fields are checked for repeats, and the second occurrence fails
                // before its value is read.
                if (read.present[index])
                    return std::unexpected(locate_at(duplicate_field(m.key), m.key_offset));
                read.present[index] = true;
            }
            ++read.count;
            if (auto r = field(index, entry); !r) return std::unexpected(entry.locate(r.error()));
        }
        return read;
    }
    if (value_->is_array() && form.positional) {
        read.positional = true;
        const Array& items = value_->items();
        const std::size_t declared = form.fields.size();
        // Element i belongs to field i. A short array just ends the loop and leaves the later
        // fields marked absent.
        for (std::size_t i = 0; i < items.size() && i < declared; ++i) {
            const Reader element = child(items[i]);
            read.present[i] = true;
            ++read.count;
            if (auto r = field(i, element); !r) return std::unexpected(element.locate(r.error()));
        }
        // Extra elements are reported only after the declared ones were read, so an error inside a
        // field comes first.
        if (items.size() > declared) {
            if (buffered_ && source_ != Source::Content)
                return std::unexpected(locate_at(
                    invalid_length(items.size(), count_text(declared, "element") + " in sequence"),
                    items[declared].source_offset()));
            // The wording depends on the source. With two fields and three elements, Tree says
            // invalid length 3, expected fewer elements in array, Content expects 2 elements in
            // sequence, and Text reports trailing characters at the third element.
            switch (source_) {
            case Source::Tree:
                return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
            case Source::Content:
                return std::unexpected(
                    invalid_length(items.size(), count_text(declared, "element") + " in sequence"));
            case Source::Text:
                return std::unexpected(
                    syntax("trailing characters", items[declared].source_offset()));
            }
        }
        return read;
    }
    return std::unexpected(invalid_type(form.name));
}

ReadResult Reader::require_fields(const RecordForm& form, const RecordRead& read,
                                  std::span<const bool> required) const {
    // read must come from read_record with the same form, because present is indexed by field.
    // Fields beyond the end of required count as optional.
    for (std::size_t i = 0; i < form.fields.size() && i < required.size(); ++i) {
        if (!required[i] || read.present[i]) continue;
        // An array has no field names to miss, so the error gives its length instead. Both errors
        // point to the end of the container, where the absent field could still have come.
        if (read.positional) {
            std::string expected(form.name);
            expected += " with ";
            expected += count_text(form.fields.size(), "element");
            return std::unexpected(
                locate_at(invalid_length(read.count, expected), value_->source_end_offset()));
        }
        return std::unexpected(
            locate_at(missing_field(form.fields[i]), value_->source_end_offset()));
    }
    return {};
}

// Accepts a bare string naming a variant, or an object whose first key names it and whose value is
// the payload. Returns the index of the variant in form.names once the callback has succeeded.
std::expected<std::size_t, Error> Reader::read_variant(const VariantForm& form,
                                                       VariantFn each) const {
    const bool single_key = form.shape == VariantForm::Shape::SingleKey;
    // In this one combination the shape errors below are worded as syntax errors at a text offset.
    // In the others they describe the value instead.
    const bool text_syntax = single_key && source_ == Source::Text && !buffered_;
    if (value_->is_string()) {
        const std::string& name = value_->as_string();
        const std::size_t index = index_of(form.names, name);
        if (index == form.names.size())
            return std::unexpected(locate(unknown_variant(name, form.names)));
        // A null payload tells the callback that only a name was given, so it must decide whether
        // this variant may stand without data.
        if (auto r = each(index, nullptr); !r) return std::unexpected(locate(r.error()));
        return index;
    }
    if (!value_->is_object()) {
        if (text_syntax) return std::unexpected(syntax("expected value", value_->source_offset()));
        return std::unexpected(invalid_type(form.expected));
    }
    const Object& members = value_->members();
    if (members.empty()) {
        if (text_syntax)
            return std::unexpected(syntax("expected value", value_->source_end_offset()));
        if (single_key)
            return std::unexpected(locate(json::invalid_value("map", "map with a single key")));
        return std::unexpected(locate(json::invalid_type("map", "enum")));
    }
    // Where the text reader would stop in a second member: the comma before its key.
    auto second_member_offset = [&]() -> std::uint32_t {
        std::uint32_t at = members[1].key_offset;
        // Without a usable offset there is nothing to walk back through, so the offset is returned
        // as it is and text_ is not read.
        if (at == no_offset || at > text_.size()) return at;
        while (at > 0) {
            const char c = text_[at - 1];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            --at;
        }
        // at now stands just after the last byte that is not whitespace, so one step back lands on
        // the comma. In {"a":1 , "b":2} the key is at 9, the walk stops at 8 and the result is 7.
        return at > 0 ? at - 1 : at;
    };
    // The single-key shape refuses extra members before the callback runs. The other shape reads
    // the payload first and checks the count afterwards, so a payload error takes precedence
    // there.
    if (single_key && members.size() > 1) {
        if (text_syntax) return std::unexpected(syntax("expected value", second_member_offset()));
        return std::unexpected(locate(json::invalid_value("map", "map with a single key")));
    }
    const Member& m = members[0];
    const std::size_t index = index_of(form.names, m.key);
    if (index == form.names.size())
        return std::unexpected(locate_at(unknown_variant(m.key, form.names), m.key_offset));
    const Reader payload = member(m);
    // payload is a local, so the callback must not keep the pointer after it returns.
    if (auto r = each(index, &payload); !r) return std::unexpected(payload.locate(r.error()));
    if (members.size() > 1) {
        if (source_ == Source::Content)
            return std::unexpected(invalid_length(members.size(), "1 element in map"));
        return std::unexpected(locate_at(invalid_length(members.size(), "fewer elements in map"),
                                         second_member_offset()));
    }
    return index;
}

}  // namespace zevadev::platform::json
