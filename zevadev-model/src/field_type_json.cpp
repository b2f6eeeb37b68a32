/*
 * Converts field types and their options between C++ values and JSON. Reading goes through
 * FieldType::read, which picks a kind from the tag and hands the payload to the reader for that
 * kind; writing goes through write_field_type_value, which builds a tree that the text writers
 * then print. A type is either a bare name such as "Boolean" or an object with the name as its
 * single key. The name tables at the top drive both directions, and their order is significant
 * because positions are cast to enum values or used as case numbers.
 */
#include "zevadev/model/field_type_json.hpp"

#include <array>

#include "field_type_json_support.hpp"

namespace zevadev::model {

namespace json = platform::json;
using detail::Error;
using detail::Reader;
using json::ReadResult;

namespace {

// Must follow the order of FieldType::Kind, since FieldType::read casts the position to a Kind,
// and must match the spellings in field_type_variant_name, which the writer uses.
constexpr std::array<std::string_view, 12> kVariants = {
    "Text",       "Number", "Boolean", "Date",  "Json",         "Formula",
    "Enrichment", "Url",    "Email",   "Phone", "SingleSelect", "MultiSelect"};
// Positions are the case numbers in read_number_format; inserting a name in the middle shifts the
// cases after it.
constexpr std::array<std::string_view, 10> kNumberFields = {
    "abbreviate",   "currency", "currency_after", "decimals",   "negative_parens",
    "no_negatives", "percent",  "percent_whole",  "separators", "thousands"};
constexpr std::array<std::string_view, 4> kDateFields = {"clock_24h", "format", "include_time",
                                                         "time_zone"};
// Three lists share this order: the names here, the flags array in read_url_options and the values
// array in write_field_type_value. Changing one alone would attach a setting to the wrong name
// without any error.
constexpr std::array<std::string_view, 7> kUrlFields = {
    "add_scheme",   "domain_only",          "linkedin_canonical", "strip_query",
    "strip_scheme", "strip_trailing_slash", "strip_www"};
constexpr std::array<std::string_view, 1> kSelectFields = {"choices"};
constexpr std::array<std::string_view, 3> kChoiceFields = {"color", "id", "name"};
// Not alphabetical like the option tables above: "format" comes last and is handled by the default
// case in read_formula.
constexpr std::array<std::string_view, 5> kFormulaFields = {
    "expression", "language_version", "referenced_field_ids", "result_type", "format"};
// This table and the next three list their words in enumerator order, because readers cast a
// position to the enum and the _name functions index by the enum value.
constexpr std::array<std::string_view, 3> kSeparators = {"comma_period", "period_comma",
                                                         "space_comma"};
constexpr std::array<std::string_view, 7> kDateFormats = {
    "local", "friendly", "us", "european", "iso", "weekday", "weekday_short"};
constexpr std::array<std::string_view, 10> kColors = {"blue",   "cyan", "teal", "green",  "yellow",
                                                      "orange", "red",  "pink", "purple", "gray"};
constexpr std::array<std::string_view, 4> kResultTypes = {"number", "boolean", "text", "date"};
constexpr std::array<std::string_view, 2> kFormatTags = {"number", "date"};

constexpr std::string_view kFieldTypeExpected =
    "a field type name or a single-key field type object";

// Reported when a tag stands alone although its variant needs a payload, for example the bare
// string "Formula".
Error newtype_as_unit() { return json::invalid_type("unit variant", "newtype variant"); }

// Moves a parsed value into its target or passes the error on, so a record callback can handle a
// field in a single return. On failure the target is left as it was.
template <class T>
ReadResult assign(std::expected<T, Error> r, T& target) {
    if (!r) return std::unexpected(std::move(r.error()));
    target = std::move(*r);
    return {};
}

// Reads an optional enum written as a word. Null clears the target and counts as success, while a
// word's position in the table becomes the enum value: "us" is position 2 in kDateFormats and so
// the third DateFormat.
template <class E, std::size_t N>
ReadResult assign_word(const Reader& v, const std::array<std::string_view, N>& words,
                       std::optional<E>& target) {
    if (v.value().is_null()) {
        target.reset();
        return {};
    }
    auto w = detail::read_word(v, words);
    if (!w) return std::unexpected(std::move(w.error()));
    target = static_cast<E>(*w);
    return {};
}

std::expected<ChoiceColor, Error> read_color(const Reader& v) {
    auto w = detail::read_word(v, kColors);
    if (!w) return std::unexpected(std::move(w.error()));
    return static_cast<ChoiceColor>(*w);
}

std::expected<SelectChoice, Error> read_select_choice(const Reader& r) {
    const json::RecordForm form{"struct SelectChoice", kChoiceFields};
    SelectChoice out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        if (i == 0) return assign(read_color(v), out.color);
        return assign(detail::read_text(v), i == 1 ? out.id : out.name);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // A choice has no usable default for any member, so color, id and name must all be present.
    static constexpr std::array<bool, 3> required = {true, true, true};
    if (auto ok = r.require_fields(form, *read, required); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Reads a formula's payload. The expression is the one member that must be given; the others keep
// the defaults of FormulaDefinition when absent.
std::expected<FormulaDefinition, Error> read_formula(const Reader& r) {
    json::RecordForm form{"struct FormulaDefinition", kFormulaFields};
    // Unknown members are skipped here, whereas the other records in this code leave the form's
    // setting untouched. read_formula_definition_member follows the same rule by reporting an
    // unknown name without an error.
    form.unknown = json::UnknownFields::Skip;
    FormulaDefinition out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        switch (i) {
            case 0: return assign(detail::read_text(v), out.expression);
            case 1: return assign(v.read_u32("u32"), out.language_version);
            case 2: {
                // Checked before read_array so that a value of the wrong kind is reported through
                // invalid_type_of.
                if (!v.value().is_array())
                    return std::unexpected(detail::invalid_type_of(v, "a sequence"));
                return v.read_array("a sequence",
                                    [&](std::size_t, const Reader& item) -> ReadResult {
                                        auto s = detail::read_text(item);
                                        if (!s) return std::unexpected(std::move(s.error()));
                                        out.referenced_field_ids.push_back(std::move(*s));
                                        return {};
                                    });
            }
            // Both this and the format accept null and then leave the member unset.
            case 3: return assign(read_formula_result_type(v), out.result_type);
            default: return assign(read_formula_format(v), out.format);
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    static constexpr std::array<bool, 5> required = {true, false, false, false, false};
    if (auto ok = r.require_fields(form, *read, required); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// A number where a field type belongs. A value tree names integers beyond 64 bits by their
// 128-bit reading.
Error field_type_number(const Reader& r) {
    const json::Value& v = r.value();
    // Applies when the number fits neither a signed nor an unsigned 64-bit integer.
    // 18446744073709551616, one above the unsigned maximum, is reported "as u128", and
    // -9223372036854775809, one below the signed minimum, "as i128".
    if (r.source() == json::Source::Tree && v.is_integer() && !v.as_i64() && !v.as_u64()) {
        const std::string& t = v.number_text();
        const bool negative = !t.empty() && t[0] == '-';
        return json::invalid_type("integer `" + t + (negative ? "` as i128" : "` as u128"),
                                  kFieldTypeExpected);
    }
    return r.invalid_type(kFieldTypeExpected);
}

json::Value string_value(std::string_view s) { return json::Value::string(std::string(s)); }

// Wraps a payload as a single-key object, the form read_variant takes apart again: tag "Number"
// with {"decimals":2} gives {"Number":{"decimals":2}}.
json::Value tagged(std::string_view tag, json::Value payload) {
    json::Value out = json::Value::object();
    out.append(std::string(tag), std::move(payload));
    return out;
}

}  // namespace

// This and the following three name functions index their table without a range check, so the
// value must be a real enumerator; one cast from an unchecked number would read past the array.
std::string_view number_separators_name(NumberSeparators value) noexcept {
    return kSeparators[static_cast<std::size_t>(value)];
}
std::string_view date_format_name(DateFormat value) noexcept {
    return kDateFormats[static_cast<std::size_t>(value)];
}
std::string_view choice_color_name(ChoiceColor value) noexcept {
    return kColors[static_cast<std::size_t>(value)];
}
std::string_view formula_result_type_name(FormulaResultType value) noexcept {
    return kResultTypes[static_cast<std::size_t>(value)];
}

// No member is required, so an empty object gives a default NumberFormat. The number format inside
// a formula is read here too, which keeps both places in step.
std::expected<NumberFormat, Error> read_number_format(const Reader& r) {
    const json::RecordForm form{"struct NumberFormat", kNumberFields};
    NumberFormat out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        switch (i) {
            case 0: return assign(detail::read_flag(v), out.abbreviate);
            case 1: return assign(detail::read_optional_text(v), out.currency);
            case 2: return assign(detail::read_flag(v), out.currency_after);
            case 3: {
                // Null means that no number of decimals is set, which differs from 0.
                if (v.value().is_null()) {
                    out.decimals.reset();
                    return {};
                }
                // The bound of 255 is what makes the narrowing cast below lossless; 256 is an
                // error rather than wrapping to 0.
                auto n = detail::read_bounded_unsigned(v, 255, "u8");
                if (!n) return std::unexpected(std::move(n.error()));
                out.decimals = static_cast<std::uint8_t>(*n);
                return {};
            }
            case 4: return assign(detail::read_flag(v), out.negative_parens);
            case 5: return assign(detail::read_flag(v), out.no_negatives);
            case 6: return assign(detail::read_flag(v), out.percent);
            case 7: return assign(detail::read_flag(v), out.percent_whole);
            case 8: return assign_word(v, kSeparators, out.separators);
            default: return assign(detail::read_flag(v), out.thousands);
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

// As with number formats, absent members keep their defaults. The last case, time_zone, is taken
// as text and not checked here against known zones.
std::expected<DateOptions, Error> read_date_options(const Reader& r) {
    const json::RecordForm form{"struct DateOptions", kDateFields};
    DateOptions out;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        switch (i) {
            case 0: return assign(detail::read_flag(v), out.clock_24h);
            case 1: return assign_word(v, kDateFormats, out.format);
            case 2: return assign(detail::read_flag(v), out.include_time);
            default: return assign(detail::read_optional_text(v), out.time_zone);
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

std::expected<UrlOptions, Error> read_url_options(const Reader& r) {
    const json::RecordForm form{"struct UrlOptions", kUrlFields};
    UrlOptions out;
    // One pointer per entry of kUrlFields, in the same order, so the field index selects the flag:
    // index 1 is "domain_only" and sets out.domain_only.
    bool* flags[] = {&out.add_scheme,  &out.domain_only,  &out.linkedin_canonical,
                     &out.strip_query, &out.strip_scheme, &out.strip_trailing_slash,
                     &out.strip_www};
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        return assign(detail::read_flag(v), *flags[i]);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

// Choices are stored in the order they are listed. The first bad choice stops the reading, and its
// error is returned instead of a partial config.
std::expected<SelectConfig, Error> read_select_config(const Reader& r) {
    const json::RecordForm form{"struct SelectConfig", kSelectFields};
    SelectConfig out;
    auto read = r.read_record(form, [&](std::size_t, const Reader& v) -> ReadResult {
        if (!v.value().is_array()) return std::unexpected(detail::invalid_type_of(v, "a sequence"));
        return v.read_array("a sequence", [&](std::size_t, const Reader& item) -> ReadResult {
            auto c = read_select_choice(item);
            if (!c) return std::unexpected(std::move(c.error()));
            out.choices.push_back(std::move(*c));
            return {};
        });
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // The member must be present, but an empty array is accepted and gives a select without
    // choices.
    static constexpr std::array<bool, 1> required = {true};
    if (auto ok = r.require_fields(form, *read, required); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Two layers of result: the outer one carries errors, the inner optional is empty when the JSON
// holds null. Otherwise the value is an object tagged "number" or "date", in lowercase, unlike the
// capitalised field type names.
std::expected<std::optional<FormulaFormat>, Error> read_formula_format(const Reader& r) {
    if (r.value().is_null()) return std::optional<FormulaFormat>{};
    // A number in a value tree is turned away before read_variant sees it, which fixes the wording
    // of the error for that source.
    if (r.source() == json::Source::Tree && r.value().is_number())
        return std::unexpected(detail::invalid_type_of(r, "string or map"));
    FormulaFormat out;
    json::VariantForm form;
    form.names = kFormatTags;
    auto read = r.read_variant(form, [&](std::size_t index, const Reader* payload) -> ReadResult {
        // Both tags need options, so "number" on its own is an error here, although the bare
        // "Number" is a valid field type.
        if (!payload) return std::unexpected(newtype_as_unit());
        if (index == 0) {
            auto f = read_number_format(*payload);
            if (!f) return std::unexpected(std::move(f.error()));
            out.options = std::move(*f);
        } else {
            auto d = read_date_options(*payload);
            if (!d) return std::unexpected(std::move(d.error()));
            out.options = std::move(*d);
        }
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<FormulaFormat>(std::move(out));
}

// Wraps assign_word so that an unset result type (null) and an unknown word stay distinct: the
// first is an empty optional, the second an error.
std::expected<std::optional<FormulaResultType>, Error> read_formula_result_type(const Reader& r) {
    std::optional<FormulaResultType> out;
    if (auto ok = assign_word(r, kResultTypes, out); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Writes the settings that are turned on or present and leaves out the rest, which the reader
// fills in with defaults. A format with percent and two decimals becomes
// {"decimals":2,"percent":true}. Members are appended in the order of kNumberFields, so equal
// formats give equal text.
json::Value number_format_to_json_value(const NumberFormat& f) {
    json::Value out = json::Value::object();
    auto flag = [&](std::string_view key, bool on) {
        if (on) out.append(std::string(key), json::Value::boolean(true));
    };
    flag("abbreviate", f.abbreviate);
    if (f.currency) out.append("currency", json::Value::string(*f.currency));
    flag("currency_after", f.currency_after);
    // Tests whether a value is set, not whether it is non-zero, so zero decimals are still
    // written.
    if (f.decimals) out.append("decimals", json::Value::from_u64(*f.decimals));
    flag("negative_parens", f.negative_parens);
    flag("no_negatives", f.no_negatives);
    flag("percent", f.percent);
    flag("percent_whole", f.percent_whole);
    if (f.separators) out.append("separators", string_value(number_separators_name(*f.separators)));
    flag("thousands", f.thousands);
    return out;
}

// Follows the same rule as number formats: a flag that is off or an option that is unset does not
// appear, and the order is that of kDateFields.
json::Value date_options_to_json_value(const DateOptions& d) {
    json::Value out = json::Value::object();
    if (d.clock_24h) out.append("clock_24h", json::Value::boolean(true));
    if (d.format) out.append("format", string_value(date_format_name(*d.format)));
    if (d.include_time) out.append("include_time", json::Value::boolean(true));
    if (d.time_zone) out.append("time_zone", json::Value::string(*d.time_zone));
    return out;
}

// Each choice is written with its three members, since read_select_choice requires them all, and
// "choices" appears even when the list is empty because the reader requires it too.
json::Value select_config_to_json_value(const SelectConfig& config) {
    json::Value choices = json::Value::array();
    for (const SelectChoice& c : config.choices) {
        json::Value item = json::Value::object();
        item.append("color", string_value(choice_color_name(c.color)));
        item.append("id", json::Value::string(c.id));
        item.append("name", json::Value::string(c.name));
        choices.push_back(std::move(item));
    }
    json::Value out = json::Value::object();
    out.append("choices", std::move(choices));
    return out;
}

// The first three members are written even at their default values; result_type and format appear
// when they are set.
json::Value formula_definition_to_json_value(const FormulaDefinition& d) {
    json::Value out = json::Value::object();
    out.append("expression", json::Value::string(d.expression));
    out.append("language_version", json::Value::from_u64(d.language_version));
    json::Value refs = json::Value::array();
    for (const std::string& id : d.referenced_field_ids) refs.push_back(json::Value::string(id));
    out.append("referenced_field_ids", std::move(refs));
    if (d.result_type)
        out.append("result_type", string_value(formula_result_type_name(*d.result_type)));
    if (d.format) {
        // The options hold either a number or a date format, so if_date() is dereferenced without
        // a check once the number case is ruled out.
        if (const auto* n = d.format->if_number())
            out.append("format", tagged("number", number_format_to_json_value(*n)));
        else
            out.append("format", tagged("date", date_options_to_json_value(*d.format->if_date())));
    }
    return out;
}

// Leaving the switch with break means the bare name is enough: a default number is written as
// "Number", and one with two decimals as {"Number":{"decimals":2}}. Formula, enrichment and the
// selects do not take that path, because FieldType::read rejects their bare names.
json::Value write_field_type_value(const FieldType& type) {
    const std::string_view name = field_type_variant_name(type.kind());
    switch (type.kind()) {
        case FieldType::Kind::Number:
            // The bare form is read back through FieldType::number() with default options, so
            // dropping an unchanged format loses nothing.
            if (type.if_number()->is_default()) break;
            return tagged(name, number_format_to_json_value(*type.if_number()));
        case FieldType::Kind::Date:
            if (type.if_date()->is_default()) break;
            return tagged(name, date_options_to_json_value(*type.if_date()));
        case FieldType::Kind::Url: {
            const UrlOptions& u = *type.if_url();
            // With no flag on, the payload would be an empty object, so the bare "Url" is written
            // instead.
            if (!u.any()) break;
            json::Value flags = json::Value::object();
            const bool values[] = {u.add_scheme,  u.domain_only,  u.linkedin_canonical,
                                   u.strip_query, u.strip_scheme, u.strip_trailing_slash,
                                   u.strip_www};
            for (std::size_t i = 0; i < kUrlFields.size(); ++i)
                if (values[i]) flags.append(std::string(kUrlFields[i]), json::Value::boolean(true));
            return tagged(name, std::move(flags));
        }
        case FieldType::Kind::Formula:
            return tagged(name, formula_definition_to_json_value(*type.if_formula()));
        case FieldType::Kind::Enrichment:
            return tagged(name, type.if_enrichment()->to_json_value());
        case FieldType::Kind::SingleSelect:
        case FieldType::Kind::MultiSelect:
            return tagged(name, select_config_to_json_value(*type.if_select()));
        default: break;
    }
    return string_value(name);
}

// This and the next two writers wrap the options under a tag chosen by the caller, so the same
// options can be written outside a complete field type.
void write_number_format(std::string& out, std::string_view tag, const NumberFormat& format) {
    json::write_compact(tagged(tag, number_format_to_json_value(format)), out);
}

void write_date_options(std::string& out, std::string_view tag, const DateOptions& options) {
    json::write_compact(tagged(tag, date_options_to_json_value(options)), out);
}

void write_select_config(std::string& out, std::string_view tag, const SelectConfig& config) {
    json::write_compact(tagged(tag, select_config_to_json_value(config)), out);
}

// Tiers become an array of id arrays; the order of the tiers and of the ids within a tier is kept.
// The three members are written even when dedupe is disabled, so the tiers are not lost with the
// switch.
void write_table_dedupe(const TableDedupe& dedupe, std::string& out) {
    json::Value tiers = json::Value::array();
    for (const auto& tier : dedupe.tiers) {
        json::Value ids = json::Value::array();
        for (const std::string& id : tier) ids.push_back(json::Value::string(id));
        tiers.push_back(std::move(ids));
    }
    json::Value v = json::Value::object();
    v.append("enabled", json::Value::boolean(dedupe.enabled));
    v.append("tiers", std::move(tiers));
    v.append("keep_newest", json::Value::boolean(dedupe.keep_newest));
    json::write_compact(v, out);
}

void write_field_type_text(const FieldType& type, std::string& out) {
    json::write_compact(write_field_type_value(type), out);
}

// Returns the position in kVariants, which equals the Kind value. The comparison is exact, so
// "number" in lowercase is an unknown variant.
std::expected<std::size_t, Error> read_field_type_variant_name(std::string_view name) {
    for (std::size_t i = 0; i < kVariants.size(); ++i)
        if (kVariants[i] == name) return i;
    return std::unexpected(json::unknown_variant(name, kVariants));
}

// An unknown name gives 5, one past the last valid position, instead of an error; callers must
// test for it before using the result as an index.
std::size_t read_formula_definition_member(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kFormulaFields.size(); ++i)
        if (kFormulaFields[i] == name) return i;
    return kFormulaFields.size();
}

// Unlike the formula lookup above, an unknown name is an error that carries the list of accepted
// names.
std::expected<std::size_t, Error> read_url_options_member(std::string_view name) {
    for (std::size_t i = 0; i < kUrlFields.size(); ++i)
        if (kUrlFields[i] == name) return i;
    return std::unexpected(json::unknown_field(name, kUrlFields));
}

// Returns the position in the list, or 7 for an unknown name. Reordering the entries changes the
// numbers that callers receive.
std::size_t convert_field_member_index(std::string_view name) noexcept {
    static constexpr std::array<std::string_view, 7> members = {
        "table_id", "field_id", "key", "label", "field_type", "position", "converter_version"};
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i] == name) return i;
    return members.size();
}

std::expected<FieldType, Error> FieldType::read(const Reader& r) {
    // Handled before read_variant so that the message names the expected field type forms and can
    // describe integers wider than 64 bits.
    if (r.value().is_number()) return std::unexpected(field_type_number(r));
    FieldType out;
    json::VariantForm form;
    form.names = kVariants;
    form.expected = kFieldTypeExpected;
    form.shape = json::VariantForm::Shape::Counted;
    auto read = r.read_variant(form, [&](std::size_t index, const Reader* payload) -> ReadResult {
        // Valid because the form's names are kVariants, listed in Kind order.
        const auto kind = static_cast<Kind>(index);
        // A bare name has no payload. Number, Date and Url then go through their factories to
        // receive default options; storing monostate for them would make if_number() and its
        // siblings return null for their own kind.
        if (!payload) {
            switch (kind) {
                case Kind::Formula:
                case Kind::Enrichment:
                case Kind::SingleSelect:
                case Kind::MultiSelect: return std::unexpected(newtype_as_unit());
                case Kind::Number: out = FieldType::number(); return {};
                case Kind::Date: out = FieldType::date(); return {};
                case Kind::Url: out = FieldType::url(); return {};
                default: out = FieldType(kind, std::monostate{}); return {};
            }
        }
        switch (kind) {
            case Kind::Number: {
                auto f = read_number_format(*payload);
                if (!f) return std::unexpected(std::move(f.error()));
                out = FieldType::number(std::move(*f));
                return {};
            }
            case Kind::Date: {
                auto d = read_date_options(*payload);
                if (!d) return std::unexpected(std::move(d.error()));
                out = FieldType::date(std::move(*d));
                return {};
            }
            case Kind::Url: {
                auto u = read_url_options(*payload);
                if (!u) return std::unexpected(std::move(u.error()));
                out = FieldType::url(*u);
                return {};
            }
            case Kind::Formula: {
                auto f = read_formula(*payload);
                if (!f) return std::unexpected(std::move(f.error()));
                out = FieldType::formula(std::move(*f));
                return {};
            }
            case Kind::Enrichment: {
                auto e = EnrichmentConfig::read(*payload);
                if (!e) return std::unexpected(std::move(e.error()));
                out = FieldType::enrichment(std::move(*e));
                return {};
            }
            case Kind::SingleSelect:
            case Kind::MultiSelect: {
                auto s = read_select_config(*payload);
                if (!s) return std::unexpected(std::move(s.error()));
                // Both kinds share one payload format, so the tag is the one thing that separates
                // them, and it has to be carried over here.
                out = kind == Kind::SingleSelect ? FieldType::single_select(std::move(*s))
                                                 : FieldType::multi_select(std::move(*s));
                return {};
            }
            default:
                // Kinds without options may still be written as a single-key object, but the
                // payload must then read as a unit; an object with settings under "Text" is not
                // silently dropped.
                if (auto ok = payload->read_unit(); !ok) return ok;
                out = FieldType(kind, std::monostate{});
                return {};
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

// Parses JSON text and applies the same read as the tree functions below, so text and tree follow
// one set of rules for what a field type is.
std::expected<FieldType, Error> FieldType::deserialize(std::string_view text) {
    return detail::read_whole_text(text, [](const Reader& r) { return read(r); });
}

// Goes through the same tree as to_json_value, so text and tree forms cannot drift apart.
void FieldType::serialize(std::string& out) const { write_field_type_text(*this, out); }

std::string FieldType::to_json_text() const {
    std::string out;
    serialize(out);
    return out;
}

json::Value FieldType::to_json_value() const { return write_field_type_value(*this); }

// This and the next function differ in the source they declare. The source affects error
// reporting: the special treatment of numbers in field_type_number and read_formula_format applies
// to Tree and not to Content.
std::expected<FieldType, Error> read_field_type_content(const json::Value& content) {
    return FieldType::read(Reader(content, json::Source::Content));
}

std::expected<FieldType, Error> read_field_type_value(const json::Value& tree) {
    return FieldType::read(Reader(tree, json::Source::Tree));
}

// Gives callers access to read_formula, which is local to this source file, so a formula can be
// read without the surrounding field type tag.
std::expected<FormulaDefinition, Error> FormulaDefinition::read(const Reader& r) {
    return read_formula(r);
}

std::expected<FormulaDefinition, Error> FormulaDefinition::deserialize(std::string_view text) {
    return detail::read_whole_text(text, [](const Reader& r) { return read_formula(r); });
}

// Writes the bare definition without the "Formula" tag, which is the form that deserialize above
// expects.
void FormulaDefinition::serialize(std::string& out) const {
    json::write_compact(formula_definition_to_json_value(*this), out);
}

}  // namespace zevadev::model
