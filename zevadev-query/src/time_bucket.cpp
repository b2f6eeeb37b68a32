/*
 * Decides which fields can be grouped by time and turns the key of a bucket into a readable label.
 * Labelling is lenient: a key that does not start with a real date in year-month-day form comes
 * back unchanged instead of failing.
 */
#include "zevadev/query/time_bucket.hpp"

#include <array>
#include <chrono>

#include "zevadev/formula/checker.hpp"

namespace zevadev::query {

std::expected<model::FieldType, model::StorageError> time_bucket_field_type(
    const model::Field& field, FieldList fields) {
    using K = model::FieldType::Kind;
    if (field.field_type.kind() == K::Date) return field.field_type;
    if (field.field_type.kind() == K::Formula) {
        auto type = formula::formula_field_result_type(field, fields);
        // A formula giving a date or a date with time is accepted, but both are reported as a
        // plain date with default options.
        if (type &&
            (*type == formula::FormulaType::Date || *type == formula::FormulaType::DateTime))
            return model::FieldType::date();
    }
    return std::unexpected(model::StorageError::invalid_value("time bucket field"));
}

std::string time_bucket_label(std::string_view key, TimeBucket bucket) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto digits = [&](std::size_t from, std::size_t n) {
        // The -1 marks a non-digit; it cannot clash with a real value, since parsed numbers are
        // never negative.
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (key[i] < '0' || key[i] > '9') return -1;
            v = v * 10 + (key[i] - '0');
        }
        return v;
    };
    // The length test must come first, as the indexing after it relies on ten characters. Anything
    // past the tenth is ignored, so a trailing time does no harm.
    if (key.size() < 10 || key[4] != '-' || key[7] != '-') return std::string(key);
    const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (y < 0 || m < 0 || d < 0) return std::string(key);
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)),
                                          std::chrono::day(unsigned(d))};
    // Rejects dates such as 2023-02-30, and guarantees a month from 1 to 12 for the table lookup
    // below.
    if (!ymd.ok()) return std::string(key);
    const std::string month(kMonths[static_cast<std::size_t>(m - 1)]);
    switch (bucket) {
        case TimeBucket::Day: return month + " " + std::to_string(d);
        case TimeBucket::Week: return "Week of " + month + " " + std::to_string(d);
        case TimeBucket::Month: return month + " " + std::to_string(y);
        case TimeBucket::Quarter:
            // For 2024-05-17 this is (5 - 1) / 3 + 1 = 2, giving "Q2 2024".
            return "Q" + std::to_string((m - 1) / 3 + 1) + " " + std::to_string(y);
        case TimeBucket::Year: return std::to_string(y);
    }
    return std::string(key);
}

}  // namespace zevadev::query
