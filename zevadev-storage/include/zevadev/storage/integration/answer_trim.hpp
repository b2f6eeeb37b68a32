#pragma once

// The stored forms of a provider's answer: success and failure shapes, the failure value with its
// error object, the reduced error stub, removal of a method's ignored JSON paths, and trimming an
// over-large answer to the storage limit by dropping its largest top-level members.
//
// Removing a member here moves the object's last member into the freed place; adding one whose
// name is present replaces its value in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"

namespace zevadev::storage {

// At most this many bytes of compact JSON text are stored for one answer.
inline constexpr std::size_t kStoredAnswerLimit = 65536;

// The answer object with "http_status" set, or {"http_status": N, "response": answer}.
model::CellValue stored_success_answer(const platform::json::Value& answer, std::uint16_t status);
// The answer (a non-object wrapped as {"response": answer}) without the reserved display,
// outcome, result and error members, with "http_status" set.
platform::json::Value stored_failure_answer(const platform::json::Value& answer,
                                            std::uint16_t status);

struct FailedAnswer {
    ProblemClass problem = ProblemClass::internal;
    platform::json::Value value;
};
// The failure value of an answer the provider's integration classed as `problem`: ignored paths
// removed and the error object written. For invalid_input, the provider's own message (when the
// integration gave one) is quoted in the sentence.
FailedAnswer failed_answer_cell(std::string_view provider_id, std::uint16_t status,
                                const platform::json::Value& answer, ProblemClass problem,
                                const std::optional<std::string>& provider_message,
                                std::span<const std::string_view> ignored_paths);

// {"error": class name} with a copy of the value's error object when it has one.
platform::json::Value error_stub(const platform::json::Value& value, ProblemClass problem);

// The segments of a JSON Pointer ("~1" is "/", "~0" is "~"); none for a text that is not one.
std::optional<std::vector<std::string>> json_pointer_segments(std::string_view pointer);
// Removes what the segments name; "*" stands for every member or element. Segments that lead
// nowhere change nothing; array elements are never addressed by number.
void remove_json_path(platform::json::Value& value, std::span<const std::string> segments);
// Each pointer split and removed in turn.
void remove_json_paths(platform::json::Value& value, std::span<const std::string_view> pointers);

// The answer when its compact text fits; otherwise the mapped outputs copied in, the ignored
// paths removed and the largest other members dropped until it fits, with a "_zevadev_trimmed"
// marker of what was dropped. None when nothing makes it fit.
std::optional<platform::json::Value> trim_answer(platform::json::Value answer,
                                                 const platform::json::Value& mapped_outputs,
                                                 std::span<const std::string_view> ignored_paths);

// The size of a value's compact JSON text.
std::size_t compact_json_size(const platform::json::Value& value);

}  // namespace zevadev::storage
