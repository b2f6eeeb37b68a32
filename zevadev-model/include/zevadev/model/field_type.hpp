#pragma once

// The type of a field with the options of that type, and the one JSON form in which it is
// stored, synced, copied and compared.
//
// FieldType has twelve variants in a fixed order (the order of error texts and of
// FieldType::Kind). Option records are plain values; copies are deep, the enrichment
// configuration included.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

enum class NumberSeparators : std::uint8_t { CommaPeriod, PeriodComma, SpaceComma };

// Display options of a number. The default: no currency, decimals or separators, all flags
// false.
struct NumberFormat {
    bool abbreviate = false;
    std::optional<std::string> currency;
    bool currency_after = false;
    std::optional<std::uint8_t> decimals;
    bool negative_parens = false;
    bool no_negatives = false;
    bool percent = false;
    bool percent_whole = false;
    std::optional<NumberSeparators> separators;  // absent: the workspace's regional choice
    bool thousands = false;

    bool is_default() const { return *this == NumberFormat{}; }
    friend bool operator==(const NumberFormat&, const NumberFormat&) = default;
};

enum class DateFormat : std::uint8_t { Local, Friendly, Us, European, Iso, Weekday, WeekdayShort };

// Display options of a date. The default: no format or time zone, both flags false.
struct DateOptions {
    bool clock_24h = false;
    std::optional<DateFormat> format;
    bool include_time = false;
    std::optional<std::string> time_zone;  // IANA zone id

    bool is_default() const { return *this == DateOptions{}; }
    friend bool operator==(const DateOptions&, const DateOptions&) = default;
};

// Normalisation steps of URL input; all false by default.
struct UrlOptions {
    bool add_scheme = false;
    bool domain_only = false;
    bool linkedin_canonical = false;
    bool strip_query = false;
    bool strip_scheme = false;
    bool strip_trailing_slash = false;
    bool strip_www = false;

    bool any() const { return !(*this == UrlOptions{}); }
    friend bool operator==(const UrlOptions&, const UrlOptions&) = default;
};

enum class ChoiceColor : std::uint8_t {
    Blue,
    Cyan,
    Teal,
    Green,
    Yellow,
    Orange,
    Red,
    Pink,
    Purple,
    Gray
};
using SelectColor = ChoiceColor;

struct SelectChoice {
    ChoiceColor color = ChoiceColor::Blue;
    std::string id;
    std::string name;
    friend bool operator==(const SelectChoice&, const SelectChoice&) = default;
};

struct SelectConfig {
    std::vector<SelectChoice> choices;
    friend bool operator==(const SelectConfig&, const SelectConfig&) = default;
};

enum class FormulaResultType : std::uint8_t { Number, Boolean, Text, Date };

// The display format of a formula's result: number options or date options.
struct FormulaFormat {
    std::variant<NumberFormat, DateOptions> options;

    const NumberFormat* if_number() const noexcept { return std::get_if<NumberFormat>(&options); }
    const DateOptions* if_date() const noexcept { return std::get_if<DateOptions>(&options); }
    friend bool operator==(const FormulaFormat&, const FormulaFormat&) = default;
};

struct FormulaDefinition {
    std::string expression;
    std::uint32_t language_version = 1;
    std::vector<std::string> referenced_field_ids;
    std::optional<FormulaResultType> result_type;
    std::optional<FormulaFormat> format;
    friend bool operator==(const FormulaDefinition&, const FormulaDefinition&) = default;

    // Reads a FormulaDefinition object or array (the formula_json column); only white space
    // may surround the value.
    static std::expected<FormulaDefinition, platform::json::Error> deserialize(
        std::string_view text);
    static std::expected<FormulaDefinition, platform::json::Error> read(
        const platform::json::Reader& reader);
    // Compact JSON object as written inside {"Formula":...}.
    void serialize(std::string& out) const;
};

class FieldType {
public:
    enum class Kind : std::uint8_t {
        Text,
        Number,
        Boolean,
        Date,
        Json,
        Formula,
        Enrichment,
        Url,
        Email,
        Phone,
        SingleSelect,
        MultiSelect,
    };

    FieldType() = default;  // Text
    FieldType(const FieldType& other);
    // A moved-from field type is Text.
    FieldType(FieldType&& other) noexcept;
    FieldType& operator=(const FieldType& other);
    FieldType& operator=(FieldType&& other) noexcept;
    ~FieldType();

    static FieldType text() { return FieldType(); }
    static FieldType number(NumberFormat format = {});
    static FieldType boolean();
    static FieldType date(DateOptions options = {});
    static FieldType json();
    static FieldType formula(FormulaDefinition definition);
    static FieldType enrichment(EnrichmentConfig config);
    static FieldType url(UrlOptions options = {});
    static FieldType email();
    static FieldType phone();
    static FieldType single_select(SelectConfig config);
    static FieldType multi_select(SelectConfig config);

    Kind kind() const noexcept { return kind_; }

    // The options of the variant, or null for another variant.
    const NumberFormat* if_number() const noexcept;
    const DateOptions* if_date() const noexcept;
    const FormulaDefinition* if_formula() const noexcept;
    const EnrichmentConfig* if_enrichment() const noexcept;
    const UrlOptions* if_url() const noexcept;
    // The choices of SingleSelect and MultiSelect.
    const SelectConfig* if_select() const noexcept;

    // Checked accessors; each asserts the variant.
    const NumberFormat& number_format() const;
    const DateOptions& date_options() const;
    const FormulaDefinition& formula_definition() const;
    const EnrichmentConfig& enrichment_config() const;
    const UrlOptions& url_options() const;
    const SelectConfig& select_config() const;

    // Appends the compact JSON text ("Text", {"Number":{"decimals":2}}, ...).
    void serialize(std::string& out) const;
    std::string to_json_text() const;
    // The same form as a value tree.
    platform::json::Value to_json_value() const;
    // Reads the field_type_json column: one value, only white space around it. Errors carry
    // the line and column.
    static std::expected<FieldType, platform::json::Error> deserialize(std::string_view text);
    // Reads a value already parsed; the reader's source selects the error texts.
    static std::expected<FieldType, platform::json::Error> read(
        const platform::json::Reader& reader);

    friend bool operator==(const FieldType& a, const FieldType& b);

private:
    using Payload = std::variant<std::monostate, NumberFormat, DateOptions, FormulaDefinition,
                                 std::unique_ptr<EnrichmentConfig>, UrlOptions, SelectConfig>;
    FieldType(Kind kind, Payload payload);

    Kind kind_ = Kind::Text;
    Payload payload_;
};

// Equal variant and equal options field by field (choice order matters).
bool field_type_eq(const FieldType& a, const FieldType& b);

// The lower-case name agents and tools use: "text", "number", "date" or "datetime", ...
std::string_view field_type_name(const FieldType& type) noexcept;

// The PascalCase variant name of the JSON form ("SingleSelect").
std::string_view field_type_variant_name(FieldType::Kind kind) noexcept;

// A field of a table.
struct Field {
    std::string id;
    std::string key;
    std::string label;
    FieldType field_type;
    friend bool operator==(const Field&, const Field&) = default;
};

}  // namespace zevadev::model
