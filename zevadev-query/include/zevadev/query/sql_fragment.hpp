#pragma once

// An SQL text with the parameters that bind its "?" placeholders from left to right. Every
// variable part of a compiled query travels as a parameter; nothing from a filter, a cursor or a
// field id is ever spliced into the text.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevadev::query {

struct SqlText {
    std::string value;
    friend bool operator==(const SqlText&, const SqlText&) = default;
};
struct SqlReal {
    double value = 0;
    friend bool operator==(const SqlReal&, const SqlReal&) = default;
};
// A flag bound as the integer 0 or 1.
struct SqlInteger {
    std::uint8_t value = 0;
    friend bool operator==(const SqlInteger&, const SqlInteger&) = default;
};
using SqlParam = std::variant<SqlText, SqlReal, SqlInteger>;

struct SqlFragment {
    std::string sql;
    std::vector<SqlParam> params;

    SqlFragment() = default;
    explicit SqlFragment(std::string text, std::vector<SqlParam> ps = {})
        : sql(std::move(text)), params(std::move(ps)) {}
    // Appends another fragment's text and parameters.
    void append(const SqlFragment& other);
    void append_text(std::string_view text) { sql.append(text); }
    friend bool operator==(const SqlFragment&, const SqlFragment&) = default;
};

// Fills a format: "{}" takes the next argument, "{N}" argument N again (its parameters are
// repeated there). Parameters follow the order of the text. The format's own "?" placeholders
// take `extra` parameters in order, interleaved where they stand.
SqlFragment sql_format(std::string_view format, std::initializer_list<const SqlFragment*> args,
                       std::initializer_list<SqlParam> extra = {});

// The pieces joined by the separator, parameters in order.
SqlFragment sql_join(const std::vector<SqlFragment>& pieces, std::string_view separator);

}  // namespace zevadev::query
