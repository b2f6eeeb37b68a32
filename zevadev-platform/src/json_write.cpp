/*
 * Turns JSON trees, strings and doubles into text, appending to a caller's string without clearing
 * it. Compact and pretty output share one walk, while canonical output has its own, which visits
 * object members in sorted key order. Both walks alternate between writing a value and searching
 * the innermost open container for the next one, and keep open containers on a heap stack instead
 * of recursing. Numbers in a tree are copied as stored; the shortest-digit formatting serves only
 * the functions that take a double.
 */
#include "zevadev/platform/json.hpp"

#include "zevadev/platform/assert.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace zevadev::platform::json {

namespace {

// Escape of each byte: 0 copies it, 'u' writes \u00xx, any other letter writes \ and it.
struct EscapeTable {
    char code[256] = {};
    constexpr EscapeTable() {
        // All control characters first get the long form, then the assignments below replace it
        // where a short escape exists, so the loop must come first. Other bytes keep 0, including
        // those from 0x80 up, so UTF-8 sequences pass through unchanged.
        for (int c = 0; c < 0x20; ++c) code[c] = 'u';
        code[0x08] = 'b';
        code[0x09] = 't';
        code[0x0A] = 'n';
        code[0x0C] = 'f';
        code[0x0D] = 'r';
        code[static_cast<unsigned char>('"')] = '"';
        code[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr EscapeTable escapes{};

// Shortest round-trip digits of a finite, non-zero |d| and the decimal exponent of the first.
struct Digits {
    // Not terminated: only the first count characters are set, with the decimal point left out.
    char digits[24];
    int count = 0;
    int exponent = 0;
};

Digits shortest_digits(double d) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    // Layout from to_chars: d[.ddd]e±xx
    Digits out;
    const char* p = buf;
    out.digits[out.count++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') out.digits[out.count++] = *p++;
    }
    ++p;  // 'e'
    // The sign is consumed by hand because from_chars does not accept a plus. The text 1.5e-07
    // yields digits 15 and exponent -7.
    const bool negative = *p == '-';
    ++p;
    int e = 0;
    std::from_chars(p, r.ptr, e);
    out.exponent = negative ? -e : e;
    return out;
}

void append_int(std::string& out, int n) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// Plain notation of digits d1..dn times 10^exponent; `point_zero` adds ".0" to integers.
void append_plain(std::string& out, const Digits& g, bool point_zero) {
    const int n = g.count;
    const int e = g.exponent;
    // With digits 15, an exponent of -3 gives 0.0015, 3 gives 1500 and 0 gives 1.5. The last
    // branch is reached only when at least one digit remains after the point.
    if (e < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out.append(g.digits, static_cast<std::size_t>(n));
    } else if (e + 1 >= n) {
        out.append(g.digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(e + 1 - n), '0');
        if (point_zero) out += ".0";
    } else {
        out.append(g.digits, static_cast<std::size_t>(e + 1));
        out.push_back('.');
        out.append(g.digits + e + 1, static_cast<std::size_t>(n - e - 1));
    }
}

// The shared walk of both writers, with an explicit stack of open containers.
void write_value(const Value& root, std::string& out, bool pretty) {
    struct Frame {
        const Value* container;
        // Index of the next child to write; once it equals the container's size, the container can
        // be closed.
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto newline = [&](std::size_t depth) {
        out.push_back('\n');
        out.append(depth * 2, ' ');
    };
    const Value* v = &root;
    for (;;) {
        // Write v, or open it and descend to its first child.
        switch (v->kind()) {
        case Kind::Null: out += "null"; break;
        case Kind::Boolean: out += v->as_bool() ? "true" : "false"; break;
        case Kind::Number: out += v->number_text(); break;
        case Kind::String: write_string(v->as_string(), out); break;
        case Kind::Array:
            // Empty containers are written whole and not pushed, so a closing bracket on its own
            // line in pretty output follows at least one child.
            if (v->items().empty()) {
                out += "[]";
            } else {
                out.push_back('[');
                stack.push_back({v, 0});
            }
            break;
        case Kind::Object:
            if (v->members().empty()) {
                out += "{}";
            } else {
                out.push_back('{');
                stack.push_back({v, 0});
            }
            break;
        }
        // Find the next value to write: the next child of the innermost open container,
        // closing the containers that are done.
        for (;;) {
            if (stack.empty()) return;
            // This reference is used only until the next push or pop, either of which can
            // invalidate it.
            Frame& top = stack.back();
            const bool is_object = top.container->is_object();
            const std::size_t size = top.container->size();
            if (top.next == size) {
                // The frame being closed is still on the stack, so one is subtracted to align the
                // bracket with the line that opened it.
                if (pretty) newline(stack.size() - 1);
                out.push_back(is_object ? '}' : ']');
                stack.pop_back();
                continue;
            }
            if (top.next > 0) out.push_back(',');
            if (pretty) newline(stack.size());
            if (is_object) {
                const Member& m = top.container->members()[top.next];
                write_string(m.key, out);
                out.push_back(':');
                if (pretty) out.push_back(' ');
                v = &m.value;
            } else {
                v = &top.container->items()[top.next];
            }
            // Advanced before v is written, because writing v may push a frame and leave top
            // dangling. On return to this container the next child is then already selected.
            ++top.next;
            break;
        }
    }
}

}  // namespace

void write_canonical_json(const Value& root, std::string& out) {
    // As write_value, but an open object walks its members through a sorted index.
    struct Frame {
        const Value* container;
        std::size_t next;
        // Member indexes in key order, left empty for arrays. Sorting indexes lets the tree stay
        // const: keys b, a give the order 1, 0.
        std::vector<std::uint32_t> order;
    };
    std::vector<Frame> stack;
    const Value* v = &root;
    for (;;) {
        switch (v->kind()) {
        case Kind::Null: out += "null"; break;
        case Kind::Boolean: out += v->as_bool() ? "true" : "false"; break;
        case Kind::Number: out += v->number_text(); break;
        case Kind::String: write_string(v->as_string(), out); break;
        case Kind::Array:
            if (v->items().empty()) {
                out += "[]";
            } else {
                out.push_back('[');
                stack.push_back({v, 0, {}});
            }
            break;
        case Kind::Object:
            if (v->members().empty()) {
                out += "{}";
            } else {
                out.push_back('{');
                const Object& members = v->members();
                std::vector<std::uint32_t> order(members.size());
                for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
                // string_view compares as unsigned bytes, which is UTF-8 code point order.
                std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return std::string_view(members[a].key) < std::string_view(members[b].key);
                });
                // The stable sort keeps members with equal keys in their stored order, so
                // duplicates are all written and the output is repeatable.
                stack.push_back({v, 0, std::move(order)});
            }
            break;
        }
        for (;;) {
            if (stack.empty()) return;
            Frame& top = stack.back();
            const bool is_object = top.container->is_object();
            if (top.next == top.container->size()) {
                out.push_back(is_object ? '}' : ']');
                stack.pop_back();
                continue;
            }
            if (top.next > 0) out.push_back(',');
            if (is_object) {
                // Here next counts positions in the sorted order, which is then mapped to the
                // stored member.
                const Member& m = top.container->members()[top.order[top.next]];
                write_string(m.key, out);
                out.push_back(':');
                v = &m.value;
            } else {
                v = &top.container->items()[top.next];
            }
            ++top.next;
            break;
        }
    }
}

std::string to_canonical_json(const Value& v) {
    std::string out;
    write_canonical_json(v, out);
    return out;
}

void write_string(std::string_view s, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Bytes are read as unsigned because they index the 256-entry table; a signed char from 0x80
    // up would give a negative index.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Gathers the longest stretch that needs no escape and appends it at once, which may be
        // empty when two escapes are adjacent.
        const auto* run = p;
        while (p < end && escapes.code[*p] == 0) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char code = escapes.code[*p];
        if (code == 'u') {
            // The two hex digits are the high and low half of the byte, so 0x1F ends in 1f.
            const char seq[6] = {'\\', 'u', '0', '0', hex[*p >> 4], hex[*p & 0xF]};
            out.append(seq, 6);
        } else {
            out.push_back('\\');
            out.push_back(code);
        }
        ++p;
    }
    out.push_back('"');
}

void write_double(double d, std::string& out) {
    ZV_ASSERT(std::isfinite(d), "json numbers are finite");
    // signbit also sees the sign of negative zero, which d < 0 would miss, so -0.0 is written as
    // -0.0.
    if (std::signbit(d)) out.push_back('-');
    if (d == 0) {
        out += "0.0";
        return;
    }
    const Digits g = shortest_digits(d);
    // Plain notation covers 0.00001 up to 16 integer digits: 1e15 is written out with .0 at the
    // end, while 1e16 becomes 1e+16 and 0.000001 becomes 1e-6.
    if (g.exponent >= -5 && g.exponent <= 15) {
        append_plain(out, g, true);
        return;
    }
    out.push_back(g.digits[0]);
    if (g.count > 1) {
        out.push_back('.');
        out.append(g.digits + 1, static_cast<std::size_t>(g.count - 1));
    }
    out.push_back('e');
    out.push_back(g.exponent < 0 ? '-' : '+');
    append_int(out, g.exponent < 0 ? -g.exponent : g.exponent);
}

std::string double_text(double d) {
    std::string out;
    write_double(d, out);
    return out;
}

std::string double_plain_text(double d) {
    ZV_ASSERT(std::isfinite(d), "json numbers are finite");
    std::string out;
    if (std::signbit(d)) out.push_back('-');
    if (d == 0) {
        out.push_back('0');
        return out;
    }
    // No exponent is used at any magnitude and whole numbers get no .0, so 3.0 gives 3 and 1e300
    // gives 301 digits.
    append_plain(out, shortest_digits(d), false);
    return out;
}

void write_compact(const Value& v, std::string& out) { write_value(v, out, false); }

std::string to_compact(const Value& v) {
    std::string out;
    write_compact(v, out);
    return out;
}

void write_pretty(const Value& v, std::string& out) { write_value(v, out, true); }

std::string to_pretty(const Value& v) {
    std::string out;
    write_pretty(v, out);
    return out;
}

}  // namespace zevadev::platform::json
