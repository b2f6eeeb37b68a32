#pragma once

// Copies of single members from a provider's answer into a code-built answer. A copy never
// replaces a member the target already holds and reads nothing from a value that is no object.

#include <string_view>

#include "zevadev/platform/json.hpp"

namespace zevadev::connectors {

// A non-empty text or a number.
void copy_answer_id(const platform::json::Value& source, std::string_view source_key,
                    platform::json::Value& target, std::string_view target_key);
void copy_answer_text(const platform::json::Value& source, std::string_view key,
                      platform::json::Value& target);
void copy_answer_bool(const platform::json::Value& source, std::string_view key,
                      platform::json::Value& target);
void copy_answer_number(const platform::json::Value& source, std::string_view key,
                        platform::json::Value& target);
void copy_answer_array(const platform::json::Value& source, std::string_view source_key,
                       platform::json::Value& target, std::string_view target_key);
// `success` from a boolean `ok`.
void copy_ok_as_success(const platform::json::Value& answer, platform::json::Value& target);
// A positive integer written in plain digits.
bool positive_count(const platform::json::Value* v);

}  // namespace zevadev::connectors
