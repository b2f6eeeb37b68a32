/*
 * Writes and reads the error part of a result envelope and condenses a stored cell value into a
 * short status chip with a tone. Errors are written by write_error_envelope and read back under
 * stricter limits by read_result_error_envelope. status_chip_for_text parses cell text and hands
 * JSON to status_chip_for_value, which tries the possible sources in a fixed order and stops at
 * the first usable one. The problem table ties the enum, the stored names and the labels together.
 */
#include "zevadev/storage/integration/result_envelope.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "zevadev/model/text.hpp"

namespace zevadev::storage {

namespace json = platform::json;

namespace {

struct ProblemRow {
    std::string_view name;
    std::string_view label;
};

// Rows are indexed by the numeric value of ProblemClass, so their order must match the enum. The
// first column is stored in envelopes and parsed back: once a name is changed, envelopes that
// carry the former one read as internal. The labels are display text and may repeat.
constexpr std::array<ProblemRow, kProblemClassCount> kProblems{{
    {"auth_failed", "Unauthenticated"},
    {"forbidden", "Forbidden"},
    {"payment_required", "Payment required"},
    {"invalid_input", "Invalid input"},
    {"rate_limited", "Rate limited"},
    {"provider_unavailable", "Provider unavailable"},
    {"provider_error", "Provider error"},
    {"provider_circuit_open", "Provider unavailable"},
    {"provider_response_lost", "Provider response lost"},
    {"response_too_large", "Answer too large"},
    {"stopped", "Stopped"},
    {"no_credits", "No credits"},
    {"credential_unavailable", "Key unavailable"},
    {"answer_mismatch", "Unusable answer"},
    {"internal", "Internal error"},
}};

constexpr std::string_view kProblemTypeBase = "https://zevadev.app/problems/";

Tone result_class_tone(ResultClass outcome) {
    switch (outcome) {
    case ResultClass::valid:
    case ResultClass::found:
    case ResultClass::created:
    case ResultClass::updated:
    case ResultClass::removed:
        return Tone::success;
    case ResultClass::invalid:
    case ResultClass::error:
    case ResultClass::rejected:
        return Tone::error;
    // Classes such as not_found, unknown, catch_all and accepted land here, as would a newly added
    // class until it gets its own case.
    default:
        return Tone::warning;
    }
}

bool well_formed_class_name(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

std::optional<Tone> tone_from_name(std::string_view name) {
    if (name == "success") return Tone::success;
    if (name == "warning") return Tone::warning;
    if (name == "error") return Tone::error;
    return std::nullopt;
}

Tone http_status_tone(std::uint64_t status) {
    if (status >= 200 && status <= 299) return Tone::success;
    // Codes below 200 and from 300 to 499 fall through to warning, so 404 is a warning and 503 an
    // error.
    if (status >= 500) return Tone::error;
    return Tone::warning;
}

std::optional<std::uint64_t> http_status_of(const json::Value& v) {
    if (v.is_number()) {
        if (!v.is_integer()) return std::nullopt;
        return v.as_u64();
    }
    if (v.is_string()) {
        const std::string& s = v.as_string();
        if (s.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (const char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tests for overflow before multiplying, since unsigned arithmetic would wrap
            // silently. With n at 1844674407370955161, a further 5 still fits the 64-bit maximum,
            // but a 6 lowers the bound to 1844674407370955160 and is refused.
            if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            n = n * 10 + digit;
        }
        return n;
    }
    return std::nullopt;
}

// Leaves the chip's second text empty; a readable error envelope is the one source here that fills
// it, with its message.
StatusChip chip(std::string text, Tone tone) { return StatusChip{std::move(text), std::nullopt, tone}; }

}  // namespace

std::string_view problem_class_name(ProblemClass problem) noexcept {
    // The index is not checked, so the argument must be a real ProblemClass value below
    // kProblemClassCount.
    return kProblems[static_cast<std::size_t>(problem)].name;
}

std::optional<ProblemClass> problem_class_from_code(std::string_view code) noexcept {
    for (std::size_t i = 0; i < kProblems.size(); ++i) {
        if (kProblems[i].name == code) return static_cast<ProblemClass>(i);
    }
    return std::nullopt;
}

std::string_view problem_class_label(ProblemClass problem) noexcept {
    return kProblems[static_cast<std::size_t>(problem)].label;
}

std::string problem_type_uri(ProblemClass problem) {
    std::string uri(kProblemTypeBase);
    uri += problem_class_name(problem);
    return uri;
}

std::string_view tone_name(Tone tone) noexcept {
    switch (tone) {
    case Tone::success: return "success";
    case Tone::warning: return "warning";
    case Tone::error: return "error";
    }
    return "error";
}

bool is_control_char(char32_t c) noexcept {
    // Covers the C0 range, DEL and the C1 range, so tabs and line breaks count as control
    // characters.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Attaches the error to the value while keeping the original answer: an object keeps its other
// members, and anything else moves under "response". Label and message are not measured here, but
// the reader refuses a label above 40 or a message above 200 code points, so callers must stay
// within that.
json::Value write_error_envelope(json::Value value, const ResultProblem& problem) {
    if (!value.is_object()) {
        json::Value wrapped = json::Value::object();
        wrapped.append("response", std::move(value));
        value = std::move(wrapped);
    }
    json::Value error = json::Value::object();
    error.append("type", json::Value::string(problem.type_uri));
    error.append("class", json::Value::string(std::string(problem_class_name(problem.problem))));
    error.append("label", json::Value::string(problem.label));
    error.append("message", json::Value::string(problem.message));
    if (problem.buy_credits) error.append("action", json::Value::string("buy_credits"));
    value.set("_zevadev_error", std::move(error));
    return value;
}

// Returns the text whole or not at all; it never shortens. The limit counts code points, not
// bytes, so 40 accented letters fit a limit of 40. Empty text and text with a control character
// are refused.
std::optional<std::string> read_bounded_text(const json::Value& object, std::string_view key,
                                             std::size_t max_chars) {
    const json::Value* member = object.find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    const std::string& text = member->as_string();
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = model::next_code_point(text, pos);
        if (is_control_char(c)) return std::nullopt;
        if (++count > max_chars) return std::nullopt;
    }
    if (count == 0) return std::nullopt;
    return text;
}

std::optional<ResultProblem> read_result_error_envelope(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    const json::Value* error = value.find("_zevadev_error");
    if (error == nullptr || !error->is_object()) return std::nullopt;
    const json::Value* cls = error->find("class");
    if (cls == nullptr || !cls->is_string()) return std::nullopt;
    std::optional<ProblemClass> problem = problem_class_from_code(cls->as_string());
    // A class name absent from the table but well formed is read as internal and keeps its own
    // label and message. This lets an envelope with an unfamiliar class still be shown.
    if (!problem) {
        if (!well_formed_class_name(cls->as_string())) return std::nullopt;
        problem = ProblemClass::internal;
    }
    auto label = read_bounded_text(*error, "label", 40);
    auto message = read_bounded_text(*error, "message", 200);
    if (!label || !message) return std::nullopt;
    ResultProblem out;
    out.type_uri = problem_type_uri(*problem);
    out.problem = *problem;
    out.label = std::move(*label);
    out.message = std::move(*message);
    // The flag and the type address are derived from the class; the stored "action" and "type"
    // members are not consulted.
    out.buy_credits = *problem == ProblemClass::no_credits;
    return out;
}

// Returns the first line that is not blank, trimmed and held to 120 code points. Blank lines
// before it are skipped, and text made up of blank lines gives nothing, so a returned string is
// never empty.
std::optional<std::string> first_line_clipped(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = model::trim_white_space(line);
        if (!trimmed.empty()) {
            if (model::count_code_points(trimmed) <= 120) return std::string(trimmed);
            std::string out;
            std::size_t pos = 0;
            // Takes 119 code points so that the ellipsis makes exactly 120. Stepping by code point
            // avoids cutting a UTF-8 sequence in half.
            for (int i = 0; i < 119; ++i) model::append_utf8(out, model::next_code_point(trimmed, pos));
            out += "\u2026";
            return out;
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> result_text_member(const json::Value* result, bool json_flag,
                                              std::string_view key) {
    if (result == nullptr || !result->is_object()) return std::nullopt;
    const json::Value* member = result->find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    auto clipped = first_line_clipped(member->as_string());
    if (!clipped) return std::nullopt;
    // When the envelope also carries structured JSON, text opening with a bracket, brace or
    // backtick is probably that data or a code block again, so it is not used as a label. front()
    // relies on the clipped text being non-empty.
    if (json_flag) {
        const char first = clipped->front();
        if (first == '[' || first == '{' || first == '`') return std::nullopt;
    }
    return clipped;
}

std::optional<StatusChip> status_chip_for_value(const json::Value& value) {
    // The order of sources is the rule here: the error envelope, then the display hint, the
    // outcome, an error code, a skip reason and last the HTTP status. Moving a later source up
    // would let, for instance, a 200 status hide a recorded failure.
    if (auto problem = read_result_error_envelope(value)) {
        return StatusChip{std::move(problem->label), std::move(problem->message), Tone::error};
    }
    if (!value.is_object()) return std::nullopt;
    // Reached when an error member exists but could not be read. The cell still shows as failed
    // and does not fall through to an outcome stored beside it.
    if (value.find("_zevadev_error") != nullptr) return chip("Failed", Tone::error);

    std::optional<StatusChip> candidate;
    if (const json::Value* outcome_v = value.find("_zevadev_outcome");
        outcome_v != nullptr && outcome_v->is_string()) {
        if (auto outcome = parse_outcome_class(outcome_v->as_string())) {
            const json::Value* result = value.find("_zevadev_result");
            const json::Value* json_member = value.find("json");
            const bool json_flag =
                json_member != nullptr && (json_member->is_object() || json_member->is_array());
            auto text = result_text_member(result, json_flag, "label");
            // For these three classes the value found says more than the class name, so email,
            // phone and value are tried in turn. A not_found or created outcome without a label
            // goes straight to the class label.
            if (!text && (*outcome == ResultClass::valid || *outcome == ResultClass::catch_all ||
                          *outcome == ResultClass::found)) {
                for (const std::string_view key : {"email", "phone", "value"}) {
                    text = result_text_member(result, json_flag, key);
                    if (text) break;
                }
            }
            if (!text) text = std::string(outcome_class_label(*outcome));
            candidate = chip(std::move(*text), result_class_tone(*outcome));
        }
    }

    if (const json::Value* hint = value.find("_zevadev_display"); hint != nullptr && hint->is_object()) {
        const json::Value* label = hint->find("label");
        const json::Value* tone = hint->find("tone");
        if (label != nullptr && label->is_string() && !model::is_blank(label->as_string()) &&
            model::count_code_points(label->as_string()) <= 120 && tone != nullptr &&
            tone->is_string()) {
            if (auto hint_tone = tone_from_name(tone->as_string())) {
                // A hint may replace the wording but not the verdict: if an outcome was read, its
                // tone wins. A hint of "Done" with tone success on an invalid outcome shows "Done"
                // in the error tone.
                return chip(label->as_string(), candidate ? candidate->tone : *hint_tone);
            }
        }
    }
    if (candidate) return candidate;

    if (const json::Value* error = value.find("error"); error != nullptr && error->is_string()) {
        const std::string& code = error->as_string();
        if (code == "input_missing") return chip("Input missing", Tone::error);
        if (code == "provider_validation") return chip("Invalid input", Tone::error);
        if (code == "duplicate_email") return chip("Duplicate email", Tone::error);
        return chip("Enrichment failed", Tone::error);
    }
    // An unrecognized skip reason gives no chip here and falls through to the HTTP status. An
    // unrecognized error code above, by contrast, ends in the general failure chip.
    if (const json::Value* skipped = value.find("skipped"); skipped != nullptr && skipped->is_string()) {
        if (skipped->as_string() == "condition_false") return chip("Condition not met", Tone::warning);
        if (skipped->as_string() == "missing_input") return chip("Missing input", Tone::warning);
    }
    if (const json::Value* status = value.find("http_status"); status != nullptr) {
        if (auto n = http_status_of(*status)) return chip(std::to_string(*n), http_status_tone(*n));
    }
    return std::nullopt;
}

std::optional<StatusChip> status_chip_for_text(std::string_view text) {
    const std::string_view trimmed = model::trim_white_space(text);
    // Blank text and a lone dash stand for a cell without a result, so they get no chip.
    if (trimmed.empty() || trimmed == "-") return std::nullopt;
    if (trimmed.front() == '{' || trimmed.front() == '[') {
        auto parsed = json::parse(trimmed);
        // Text that opens like JSON but does not parse is shown as its first 40 code points with a
        // warning, with no further attempt to interpret it.
        if (!parsed) {
            std::string head;
            std::size_t pos = 0;
            for (int i = 0; i < 40 && pos < trimmed.size(); ++i) {
                model::append_utf8(head, model::next_code_point(trimmed, pos));
            }
            return chip(std::move(head), Tone::warning);
        }
        if (auto c = status_chip_for_value(*parsed)) return c;
        // Valid JSON without any recognized status member counts as a plain success, and so does
        // ordinary text at the end of this function.
        return chip("200", Tone::success);
    }
    if (trimmed.size() == 3 && std::all_of(trimmed.begin(), trimmed.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t n = 0;
        // The parse result needs no check, because the condition above admits exactly three
        // digits. The chip keeps the original text, so 099 is shown as written while its tone
        // comes from 99.
        std::from_chars(trimmed.data(), trimmed.data() + 3, n);
        return chip(std::string(trimmed), http_status_tone(n));
    }
    return chip("200", Tone::success);
}

// The count and the names are independent, and at most three names are shown. A count of 5 with
// noun "row" and names a, b, c, d gives "5 rows · a, b, c, …". The plural simply adds an s, so the
// noun must suit that.
std::string count_summary_text(std::uint64_t count, std::string_view noun,
                               std::span<const std::string> names) {
    std::string out = std::to_string(count);
    out += ' ';
    out += noun;
    if (count != 1) out += 's';
    if (!names.empty()) {
        out += " \u00b7 ";
        for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
            if (i > 0) out += ", ";
            out += names[i];
        }
        if (names.size() > 3) out += ", \u2026";
    }
    return out;
}

}  // namespace zevadev::storage
