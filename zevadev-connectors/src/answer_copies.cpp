/*
 * Copies chosen members of a provider answer when they have the expected type, and skips them
 * silently otherwise. Each copy goes through source_member, which yields null for a source that is
 * no object, and put, which keeps an existing member. When several sources can fill one key, the
 * first successful call therefore wins, so callers must copy the preferred source first.
 */
#include "answer_copies.hpp"

#include <algorithm>

namespace zevadev::connectors {

namespace json = platform::json;
using json::Value;

namespace {

const Value* source_member(const Value& source, std::string_view key) {
    return source.is_object() ? source.find(key) : nullptr;
}

void put(Value& target, std::string_view key, const Value& v) {
    if (!target.find(key)) target.append(std::string(key), v);
}

}  // namespace

void copy_answer_id(const Value& source, std::string_view source_key, Value& target,
                    std::string_view target_key) {
    const Value* v = source_member(source, source_key);
    if (v && ((v->is_string() && !v->as_string().empty()) || v->is_number())) put(target, target_key, *v);
}

void copy_answer_text(const Value& source, std::string_view key, Value& target) {
    const Value* v = source_member(source, key);
    if (v && v->is_string() && !v->as_string().empty()) put(target, key, *v);
}

// False is copied like true; only a value of another type is skipped.
void copy_answer_bool(const Value& source, std::string_view key, Value& target) {
    const Value* v = source_member(source, key);
    if (v && v->is_bool()) put(target, key, *v);
}

void copy_answer_number(const Value& source, std::string_view key, Value& target) {
    const Value* v = source_member(source, key);
    if (v && v->is_number()) put(target, key, *v);
}

// An empty array is copied too, unlike an empty text.
void copy_answer_array(const Value& source, std::string_view source_key, Value& target,
                       std::string_view target_key) {
    const Value* v = source_member(source, source_key);
    if (v && v->is_array()) put(target, target_key, *v);
}

void copy_ok_as_success(const Value& answer, Value& target) {
    const Value* ok = source_member(answer, "ok");
    if (ok && ok->is_bool()) put(target, "success", *ok);
}

bool positive_count(const Value* v) {
    if (!v || !v->is_number()) return false;
    const std::string& t = v->number_text();
    // The digit test turns away a sign, fraction or exponent, so "2.0" doesn't count although its
    // value is whole.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // No value here means the digits don't fit 64 bits; such a count is not positive either.
    const auto n = v->as_u64();
    return n && *n > 0;
}

}  // namespace zevadev::connectors
