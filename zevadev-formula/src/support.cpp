#include "support.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula::detail {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number with an optional leading "+".
std::optional<std::int64_t> read_plain_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!all_digits(s) || s.size() > 12) return std::nullopt;
    std::int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<std::int64_t> strict_date(std::string_view text) {
    const std::size_t a = text.find('-');
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t b = text.find('-', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    const auto y = read_plain_number(text.substr(0, a));
    const auto m = read_plain_number(text.substr(a + 1, b - a - 1));
    const auto d = read_plain_number(text.substr(b + 1));
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31 || *y > 9999) return std::nullopt;
    if (static_cast<unsigned>(*d) > days_in_month(*y, static_cast<unsigned>(*m))) return std::nullopt;
    return model::days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)) *
           model::kMillisPerDay;
}

std::optional<unsigned> fixed_digits(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
}

// YYYY-MM-DD[T| ]HH:MM[:SS[.f+]][Z|±HH[:]MM]
std::optional<std::int64_t> iso_date_time(std::string_view s) {
    const auto y = fixed_digits(s, 0, 4);
    if (!y || s.size() < 16 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ' && s[10] != 't'))
        return std::nullopt;
    const auto mo = fixed_digits(s, 5, 2);
    const auto d = fixed_digits(s, 8, 2);
    const auto h = fixed_digits(s, 11, 2);
    const auto mi = fixed_digits(s, 14, 2);
    if (!mo || !d || !h || !mi || s[13] != ':') return std::nullopt;
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59)
        return std::nullopt;
    std::size_t i = 16;
    unsigned sec = 0;
    std::int64_t ms = 0;
    if (i < s.size() && s[i] == ':') {
        const auto se = fixed_digits(s, i + 1, 2);
        if (!se || *se > 59) return std::nullopt;
        sec = *se;
        i += 3;
        if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
            ++i;
            std::size_t digits = 0;
            std::int64_t scale = 100;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                if (digits < 3) ms += (s[i] - '0') * scale;
                scale /= 10;
                ++digits;
                ++i;
            }
            if (digits == 0) return std::nullopt;
        }
    }
    std::int64_t offset_s = 0;
    if (i < s.size()) {
        if (s[i] == 'Z' || s[i] == 'z') {
            ++i;
        } else if (s[i] == '+' || s[i] == '-') {
            const int sign = s[i] == '-' ? -1 : 1;
            const auto oh = fixed_digits(s, i + 1, 2);
            if (!oh) return std::nullopt;
            std::size_t j = i + 3;
            if (j < s.size() && s[j] == ':') ++j;
            const auto om = fixed_digits(s, j, 2);
            if (!om || *oh > 23 || *om > 59) return std::nullopt;
            offset_s = sign * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
            i = j + 2;
        } else {
            return std::nullopt;
        }
    }
    if (i != s.size()) return std::nullopt;
    const std::int64_t days = model::days_from_civil(*y, *mo, *d);
    return days * model::kMillisPerDay + (static_cast<std::int64_t>(*h) * 3600 + *mi * 60 + sec - offset_s) * 1000 + ms;
}

constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

std::string pad2(unsigned v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

bool is_decimal_index(std::string_view piece, std::size_t& index) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (!all_digits(piece)) return false;
    index = 0;
    for (const char c : piece) {
        if (index > (SIZE_MAX - 9) / 10) return false;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> parse_date_text(std::string_view text) {
    text = model::trim_white_space(text);
    if (auto d = strict_date(text)) return d;
    return iso_date_time(text);
}

std::string format_date_utc(std::int64_t utc_ms, DateStyle style, bool include_time) {
    std::int64_t days = utc_ms / model::kMillisPerDay;
    std::int64_t time = utc_ms % model::kMillisPerDay;
    if (time < 0) {
        time += model::kMillisPerDay;
        --days;
    }
    const model::CivilDate c = model::civil_from_days(days);
    std::string out;
    switch (style) {
    case DateStyle::Iso: {
        std::string y = std::to_string(c.year < 0 ? -c.year : c.year);
        while (y.size() < 4) y = "0" + y;
        out = (c.year < 0 ? "-" : "") + y + "-" + pad2(c.month) + "-" + pad2(c.day);
        break;
    }
    case DateStyle::Us:
        out = std::to_string(c.month) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year);
        break;
    case DateStyle::European:
        out = std::to_string(c.day) + "/" + std::to_string(c.month) + "/" + std::to_string(c.year);
        break;
    case DateStyle::Friendly:
        out = std::string(kMonthNames[c.month - 1]) + " " + std::to_string(c.day) + ", " +
              std::to_string(c.year);
        break;
    }
    if (include_time) {
        const unsigned hour = static_cast<unsigned>(time / 3'600'000);
        const unsigned minute = static_cast<unsigned>((time / 60'000) % 60);
        const unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
        out += " " + std::to_string(h12) + ":" + pad2(minute) + (hour < 12 ? " AM" : " PM");
    }
    return out;
}

bool validate_json_path(std::string_view path) noexcept {
    if (path.empty() || path.size() > 256 || path.front() != '/') return false;
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view seg =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<json::Value> parse_json(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::optional<FormulaValue> cell_value_from_json(const json::Value& value) {
    switch (value.kind()) {
    case json::Kind::Null: return FormulaValue::null();
    case json::Kind::Boolean: return FormulaValue::boolean(value.as_bool());
    case json::Kind::String: return FormulaValue::text(value.as_string());
    case json::Kind::Array:
    case json::Kind::Object: return FormulaValue::json(json::to_compact(value));
    case json::Kind::Number: {
        const std::string& t = value.number_text();
        std::string_view digits = t;
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        if (all_digits(digits)) {
            // Above 2^53 a double no longer holds every integer: keep the digits as written.
            const std::string_view trimmed = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
            if (trimmed.size() > 16 || (trimmed.size() == 16 && trimmed > "9007199254740992"))
                return FormulaValue::text(t);
        }
        const auto d = value.as_finite_double();
        if (!d) return std::nullopt;
        return FormulaValue::number(*d);
    }
    }
    return std::nullopt;
}

std::vector<std::string> json_pointer_pieces(std::string_view pointer) {
    std::vector<std::string> out;
    if (pointer.empty()) return out;
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = pointer.find('/', start);
        std::string_view raw = pointer.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        std::string piece;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '1' || raw[i + 1] == '0')) {
                piece += raw[i + 1] == '1' ? '/' : '~';
                ++i;
            } else {
                piece += raw[i];
            }
        }
        out.push_back(std::move(piece));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

const json::Value* json_pointer_find(const json::Value& root, std::string_view pointer) {
    const json::Value* node = &root;
    for (const std::string& piece : json_pointer_pieces(pointer)) {
        if (node->is_object()) {
            node = node->find(piece);
        } else if (node->is_array()) {
            std::size_t index = 0;
            if (!is_decimal_index(piece, index) || index >= node->items().size()) return nullptr;
            node = &node->items()[index];
        } else {
            return nullptr;
        }
        if (node == nullptr) return nullptr;
    }
    return node;
}

void json_pointer_step(const std::vector<const json::Value*>& nodes, std::string_view piece,
                       std::vector<const json::Value*>& out) {
    for (const json::Value* node : nodes) {
        if (node->is_object()) {
            if (const json::Value* m = node->find(piece)) out.push_back(m);
        } else if (node->is_array()) {
            if (piece == "*") {
                for (const json::Value& item : node->items()) out.push_back(&item);
            } else {
                std::size_t index = 0;
                if (is_decimal_index(piece, index) && index < node->items().size())
                    out.push_back(&node->items()[index]);
            }
        }
    }
}

bool is_skip_marker(const json::Value& object) {
    if (!object.is_object() || object.members().size() != 1) return false;
    const json::Member& m = object.members().front();
    if (m.key != "skipped" || !m.value.is_string()) return false;
    const std::string& v = m.value.as_string();
    return v == "missing_input" || v == "condition_false" || v == "cap_reached";
}

}  // namespace zevadev::formula::detail
