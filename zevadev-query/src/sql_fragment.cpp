/*
 * Builds SQL text together with the parameters it binds, so that the two cannot drift apart when
 * pieces are nested or joined. The rule throughout is that parameters stand in the same order as
 * their question marks in the text, and append keeps it by extending both at once. sql_format and
 * sql_join assemble larger fragments on top of append.
 */
#include "zevadev/query/sql_fragment.hpp"

#include "zevadev/platform/assert.hpp"

namespace zevadev::query {

void SqlFragment::append(const SqlFragment& other) {
    sql.append(other.sql);
    params.insert(params.end(), other.params.begin(), other.params.end());
}

// With one parameter p inside left, the format "{} > ?" and extra value v give the parameters p,
// v. Inserted fragments are not scanned again, so their own question marks take nothing from
// extra.
SqlFragment sql_format(std::string_view format, std::initializer_list<const SqlFragment*> args,
                       std::initializer_list<SqlParam> extra) {
    SqlFragment out;
    const auto* arg_list = args.begin();
    const auto* extra_it = extra.begin();
    std::size_t next = 0;
    bool in_quote = false;  // a "?" inside an SQL string literal is a character, not a slot
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A doubled quote inside a literal flips the flag twice and leaves it as it was.
        if (c == '\'') {
            in_quote = !in_quote;
            out.sql.push_back(c);
        } else if (c == '{' && !in_quote) {
            const std::size_t close = format.find('}', i);
            ZV_ASSERT(close != std::string_view::npos, "sql_format: unclosed brace");
            // Only an empty pair of braces advances next: "{1} {}" yields argument 1 and then
            // argument 0.
            std::size_t index = next;
            if (close == i + 1) {
                ++next;
            } else {
                index = 0;
                for (std::size_t k = i + 1; k < close; ++k) {
                    ZV_ASSERT(format[k] >= '0' && format[k] <= '9', "sql_format: bad index");
                    index = index * 10 + static_cast<std::size_t>(format[k] - '0');
                }
            }
            ZV_ASSERT(index < args.size(), "sql_format: missing argument");
            out.append(*arg_list[index]);
            i = close;
        } else if (c == '?' && !in_quote) {
            ZV_ASSERT(extra_it != extra.end(), "sql_format: missing parameter");
            out.sql.push_back('?');
            out.params.push_back(*extra_it++);
        } else {
            out.sql.push_back(c);
        }
    }
    ZV_ASSERT(extra_it == extra.end(), "sql_format: unused parameter");
    return out;
}

SqlFragment sql_join(const std::vector<SqlFragment>& pieces, std::string_view separator) {
    SqlFragment out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out.append_text(separator);
        out.append(pieces[i]);
    }
    return out;
}

}  // namespace zevadev::query
