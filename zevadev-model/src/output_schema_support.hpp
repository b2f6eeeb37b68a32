/*
 * Builds the errors, answer paths and nullable wrapper that schema building and answer checking
 * have in common.
 */
#pragma once

// Pieces shared by the output schema check and its field-list and answer parts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model::detail {

namespace json = platform::json;

inline std::unexpected<StorageError> fail(std::string reason) {
    return std::unexpected(StorageError::invalid_argument("schema", std::move(reason)));
}

// Differs from fail in blaming the "answer" argument, which tells a bad answer apart from a bad
// schema.
inline std::unexpected<StorageError> fail_answer(std::string reason) {
    return std::unexpected(StorageError::invalid_argument("answer", std::move(reason)));
}

inline std::string answer_where(std::string_view name) {
    return name.empty() ? std::string("the answer") : "answer field " + std::string(name);
}

// An empty parent still yields a leading slash, so "city" at the root becomes "/city".
inline std::string child_name(std::string_view parent, std::string_view key) {
    return std::string(parent) + "/" + std::string(key);
}

inline json::Value null_type() {
    json::Value v = json::Value::object();
    v.append("type", json::Value::string("null"));
    return v;
}

// Puts the given branch first and the null type second. The description goes on the outer object
// beside "anyOf", so the branch itself stays unchanged.
inline json::Value optional_of(json::Value branch, std::optional<json::Value> description) {
    json::Value list = json::Value::array();
    list.push_back(std::move(branch));
    list.push_back(null_type());
    json::Value out = json::Value::object();
    out.append("anyOf", std::move(list));
    if (description) out.append("description", std::move(*description));
    return out;
}

}  // namespace zevadev::model::detail
