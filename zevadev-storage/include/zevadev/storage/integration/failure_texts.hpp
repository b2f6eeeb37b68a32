#pragma once

// The label and sentence a user reads for every failure class, worded with the provider's
// display name when the catalog knows one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/storage/integration/result_envelope.hpp"

namespace zevadev::storage {

// The catalog's display name of a provider through the installed catalog view; none for the
// custom HTTP provider, an unlisted id, or without a view.
std::optional<std::string> catalog_provider_name(std::string_view provider_id);

std::string problem_message(ProblemClass problem, const std::optional<std::string>& display_name);
ResultProblem problem_for_class(ProblemClass problem, std::string_view provider_id);
// The class of a failed HTTP answer by its status; no status means no answer arrived.
ProblemClass problem_class_for_http_status(std::optional<std::uint16_t> status) noexcept;
// The invalid_input sentence quoting the provider's own message (trimmed), control characters
// turned into spaces and cut after 200 characters.
std::string refused_input_message(const std::optional<std::string>& display_name,
                                  std::string_view provider_message);

}  // namespace zevadev::storage
