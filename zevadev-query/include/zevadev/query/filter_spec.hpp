#pragma once

// The query of a view, a dashboard block or an agent tool: a filter tree and up to three sort
// keys, and the clock that relative dates resolve against.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/time_zone.hpp"

namespace zevadev::query {

// In enumeration order; the wire names are filter_operator_name's.
enum class FilterOperator : std::uint8_t {
    IsEmpty,
    IsNotEmpty,
    Is,
    IsNot,
    Contains,
    DoesNotContain,
    StartsWith,
    EndsWith,
    DomainIs,
    IsAnyOf,
    IsNoneOf,
    Eq,
    Ne,
    Lt,
    Lte,
    Gt,
    Gte,
    IsTrue,
    IsFalse,
    Before,
    After,
    OnOrBefore,
    OnOrAfter,
    Between,
    HasAnyOf,
    HasAllOf,
    HasNoneOf,
    IsExactly,
    FoundBy,
};
inline constexpr std::size_t kFilterOperatorCount = 29;

// "is_empty", "is_not_empty", ...
std::string_view filter_operator_name(FilterOperator op) noexcept;
// The operator of that exact wire name.
std::optional<FilterOperator> filter_operator_from_name(std::string_view name) noexcept;

struct FilterValue {
    struct Text {
        std::string value;
    };
    struct Number {
        double value = 0;
    };
    struct Boolean {
        bool value = false;
    };
    struct TextList {
        std::vector<std::string> values;
    };
    struct NumberRange {
        double start = 0;
        double end = 0;
    };
    struct NumberList {
        std::vector<double> values;
    };
    struct None {};
    struct Date {
        std::string value;  // YYYY-MM-DD
    };
    struct DateRange {
        std::string start;
        std::string end;
    };
    struct RelativeDate {
        std::string value;  // a relative-date token
    };
    // In the order of the "kind" tags.
    enum class Kind : std::uint8_t {
        Text,
        Number,
        Boolean,
        TextList,
        NumberRange,
        NumberList,
        None,
        Date,
        DateRange,
        RelativeDate
    };

    std::variant<Text, Number, Boolean, TextList, NumberRange, NumberList, None, Date, DateRange,
                 RelativeDate>
        v = None{};

    Kind kind() const noexcept { return static_cast<Kind>(v.index()); }
    template <class T>
    const T* get() const noexcept {
        return std::get_if<T>(&v);
    }
    template <class T>
    T* get() noexcept {
        return std::get_if<T>(&v);
    }
};

// "text", "number", ..., "relative_date".
std::string_view filter_value_kind_name(FilterValue::Kind kind) noexcept;

struct FilterCondition {
    std::string field_id;
    FilterOperator op = FilterOperator::IsNotEmpty;
    FilterValue value;
    std::optional<std::string> json_path;  // an RFC 6901 pointer into a JSON cell
};

enum class FilterCombinator : std::uint8_t { And, Or };

struct FilterGroup {
    FilterCombinator combinator = FilterCombinator::And;
    std::vector<FilterCondition> conditions;
    std::vector<FilterGroup> groups;
};

// The default filter of a view is an and root without items: every record.
struct FilterSpec {
    FilterGroup root;
};

enum class SortDirection : std::uint8_t { Ascending = 0, Descending = 1 };

struct SortKey {
    std::string field_id;
    std::optional<std::string> json_path;
    SortDirection direction = SortDirection::Ascending;
};

// The clock of one query: relative dates resolve against it and its zone places the day
// boundaries of date-and-time fields.
struct RelativeDateContext {
    std::int64_t now_utc_ms = 0;
    model::TimeZone zone;
    std::uint8_t week_start = 1;  // ISO weekday, 1 Monday .. 7 Sunday
};

// Record columns that stand in for the two system names of sorts and filters.
inline constexpr std::string_view kCreatedAtName = "_created_at";
inline constexpr std::string_view kModifiedAtName = "_modified_at";
// The record column of a system name, or nothing for any other id.
std::optional<std::string_view> system_column_of(std::string_view field_id) noexcept;

// No condition, and every nested group empty in the same sense.
bool filter_group_is_empty(const FilterGroup& group) noexcept;

// Equal combinators, conditions and nested groups in the same order; numbers as doubles (NaN
// equals nothing, 0 equals -0).
bool filter_group_eq(const FilterGroup& a, const FilterGroup& b) noexcept;

}  // namespace zevadev::query
