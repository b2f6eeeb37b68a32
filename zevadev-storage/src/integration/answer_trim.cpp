/*
 * Shapes provider answers for storage: success and failure answers become objects that carry the
 * HTTP status, chosen JSON paths are cut out, and an answer above the size limit is shrunk or
 * given up. A failure passes through stored_failure_answer, then path removal, then the error
 * envelope, so the paths cannot touch the envelope. trim_answer drops the largest unprotected
 * members and notes their sizes under _zevadev_trimmed. Sizes are those of compact JSON, so
 * estimates and final checks share one measure.
 */
#include "zevadev/storage/integration/answer_trim.hpp"

#include <algorithm>

#include "zevadev/model/cell_json.hpp"
#include "zevadev/storage/integration/failure_texts.hpp"

namespace zevadev::storage {

namespace json = platform::json;

namespace {

// Zero counts as one digit, as JSON prints it; 300000 gives 6.
std::size_t decimal_digits(std::size_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// Measures the written form, so quotes and escapes count: the key raw takes 5 bytes.
std::size_t json_string_size(std::string_view s) {
    std::string out;
    json::write_string(s, out);
    return out.size();
}

bool reserved_key(std::string_view key) { return key.starts_with("_zevadev"); }

}  // namespace

std::size_t compact_json_size(const json::Value& value) {
    std::string out;
    json::write_compact(value, out);
    return out.size();
}

// The array [1,2] with status 200 becomes {"http_status":200,"response":[1,2]}. An object keeps
// its members, but an http_status of its own is replaced.
model::CellValue stored_success_answer(const json::Value& answer, std::uint16_t status) {
    json::Value stored;
    if (answer.is_object()) {
        stored = answer;
        stored.set("http_status", json::Value::from_u64(status));
    } else {
        stored = json::Value::object();
        stored.append("http_status", json::Value::from_u64(status));
        stored.append("response", answer);
    }
    // An object always converts.
    return *model::cell_value_from_json(stored);
}

json::Value stored_failure_answer(const json::Value& answer, std::uint16_t status) {
    json::Value stored;
    if (answer.is_object()) {
        stored = answer;
    } else {
        stored = json::Value::object();
        stored.append("response", answer);
    }
    // Reserved members that arrived inside the answer are taken out here, so they cannot mix with
    // the result that failed_answer_cell writes afterwards.
    for (const std::string_view key :
         {"_zevadev_display", "_zevadev_outcome", "_zevadev_result", "_zevadev_error"}) {
        stored.take_member(key);
    }
    stored.set("http_status", json::Value::from_u64(status));
    return stored;
}

FailedAnswer failed_answer_cell(std::string_view provider_id, std::uint16_t status,
                                const json::Value& answer, ProblemClass problem,
                                const std::optional<std::string>& provider_message,
                                std::span<const std::string_view> ignored_paths) {
    json::Value stored = stored_failure_answer(answer, status);
    // Removal runs after http_status is set, so an ignored path of /http_status takes the status
    // out too.
    remove_json_paths(stored, ignored_paths);
    ResultProblem result;
    // Refused input is assembled by hand because its message can draw on the provider's own words;
    // without them it falls back to the class text.
    if (problem == ProblemClass::invalid_input) {
        const auto name = catalog_provider_name(provider_id);
        result.type_uri = problem_type_uri(problem);
        result.problem = problem;
        result.label = std::string(problem_class_label(problem));
        result.message = provider_message ? refused_input_message(name, *provider_message)
                                          : problem_message(problem, name);
    } else {
        result = problem_for_class(problem, provider_id);
    }
    return FailedAnswer{problem, write_error_envelope(std::move(stored), result)};
}

json::Value error_stub(const json::Value& value, ProblemClass problem) {
    json::Value stub = json::Value::object();
    stub.append("error", json::Value::string(std::string(problem_class_name(problem))));
    if (const json::Value* error = value.is_object() ? value.find("_zevadev_error") : nullptr) {
        json::Value copy = *error;
        // The message of refused input may hold provider wording, so the stub's copy gets the
        // general text, with no provider name.
        if (problem == ProblemClass::invalid_input && copy.is_object()) {
            copy.set("message",
                     json::Value::string(problem_message(ProblemClass::invalid_input, std::nullopt)));
        }
        stub.append("_zevadev_error", std::move(copy));
    }
    return stub;
}

// Splits a JSON Pointer and undoes its escapes: /a~1b/c gives "a/b" and "c", and a lone slash
// gives one empty segment. An empty pointer, a missing leading slash or a bad escape yields
// nullopt.
std::optional<std::vector<std::string>> json_pointer_segments(std::string_view pointer) {
    if (pointer.empty() || pointer.front() != '/') return std::nullopt;
    std::vector<std::string> segments;
    std::string current;
    // Running one step past the end flushes the last segment, which has no slash after it.
    for (std::size_t i = 1; i <= pointer.size(); ++i) {
        if (i == pointer.size() || pointer[i] == '/') {
            segments.push_back(std::move(current));
            current.clear();
            continue;
        }
        if (pointer[i] == '~') {
            if (i + 1 >= pointer.size()) return std::nullopt;
            if (pointer[i + 1] == '0') current += '~';
            else if (pointer[i + 1] == '1') current += '/';
            else return std::nullopt;
            // Skipping the escape digit keeps decoding to one pass, so ~01 becomes ~1 and not a
            // slash.
            ++i;
            continue;
        }
        current += pointer[i];
    }
    return segments;
}

// Consumes one segment per level and changes nothing where the path does not match. A * covers
// every member or element; arrays accept no other segment, so /items/0 leaves an array under items
// as it is.
void remove_json_path(json::Value& value, std::span<const std::string> segments) {
    if (segments.empty()) return;
    const std::string& head = segments.front();
    const bool last = segments.size() == 1;
    if (value.is_object()) {
        if (head == "*") {
            if (last) {
                value.members().clear();
            } else {
                for (auto& member : value.members()) remove_json_path(member.value, segments.subspan(1));
            }
        } else if (last) {
            value.take_member(head);
        } else if (json::Value* child = value.find(head)) {
            remove_json_path(*child, segments.subspan(1));
        }
    } else if (value.is_array() && head == "*") {
        if (last) {
            value.items().clear();
        } else {
            for (auto& item : value.items()) remove_json_path(item, segments.subspan(1));
        }
    }
}

void remove_json_paths(json::Value& value, std::span<const std::string_view> pointers) {
    for (const std::string_view pointer : pointers) {
        if (auto segments = json_pointer_segments(pointer)) remove_json_path(value, *segments);
    }
}

std::optional<json::Value> trim_answer(json::Value answer, const json::Value& mapped_outputs,
                                       std::span<const std::string_view> ignored_paths) {
    // s0 is measured before merging and removal, so the marker reports the size as passed in. An
    // answer within the limit returns unchanged, without mapped outputs or path removal.
    const std::size_t s0 = compact_json_size(answer);
    if (s0 <= kStoredAnswerLimit) return answer;
    if (!mapped_outputs.is_object() || !answer.is_object()) return std::nullopt;
    for (const auto& member : mapped_outputs.members()) {
        // provider and operation are not copied in, yet the candidate check below still protects
        // members of those names when mapped_outputs has them.
        if (member.key == "provider" || member.key == "operation" || reserved_key(member.key)) {
            continue;
        }
        answer.set(member.key, member.value);
    }
    remove_json_paths(answer, ignored_paths);
    if (!answer.is_object()) return std::nullopt;

    struct Candidate {
        std::string key;
        std::size_t size;
    };
    std::vector<Candidate> candidates;
    for (const auto& member : answer.members()) {
        if (mapped_outputs.find(member.key) != nullptr || reserved_key(member.key) ||
            member.key == "http_status") {
            continue;
        }
        candidates.push_back({member.key, compact_json_size(member.value)});
    }
    // Taking the largest first tends to drop fewer members; the stable sort leaves equal sizes in
    // answer order, so the result is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.size > b.size; });

    std::size_t current = compact_json_size(answer);
    // {"bytes":S0,"dropped":{}} plus the marker's key, its colon and comma.
    std::size_t marker = std::string_view(R"({"bytes":,"dropped":{}})").size() + decimal_digits(s0) +
                         json_string_size("_zevadev_trimmed") + 2;
    json::Value dropped = json::Value::object();
    for (const Candidate& candidate : candidates) {
        answer.take_member(candidate.key);
        const std::size_t key_size = json_string_size(candidate.key);
        // The 2 is colon and comma: key raw with a 12000-byte value frees 12000 + 5 + 2 = 12007
        // bytes, and as first entry adds 5 + 1 + 5 = 11 to the marker.
        const std::size_t removed = candidate.size + key_size + 2;
        current = current > removed ? current - removed : 0;
        marker += key_size + 1 + decimal_digits(candidate.size) + (dropped.size() > 0 ? 1 : 0);
        dropped.append(candidate.key, json::Value::from_u64(candidate.size));
        if (current + marker <= kStoredAnswerLimit) {
            json::Value trimmed = json::Value::object();
            trimmed.append("bytes", json::Value::from_u64(s0));
            trimmed.append("dropped", dropped);
            answer.set("_zevadev_trimmed", std::move(trimmed));
            // The running figures are an estimate, since a sole remaining member has no comma, so
            // the real size decides. On a miss the marker comes off again before the next
            // candidate is dropped.
            if (compact_json_size(answer) <= kStoredAnswerLimit) return answer;
            answer.take_member("_zevadev_trimmed");
        }
    }
    return std::nullopt;
}

}  // namespace zevadev::storage
