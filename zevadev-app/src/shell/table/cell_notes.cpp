/*
 * Turns the stored texts of one row into short cell notes. The walker goes through the columns,
 * picks a reader by field type and stamps the column position on the note it gets back. Enrichment
 * texts are first read as a status chip and then, when the field has an enrichment configuration,
 * as a provider failure, which replaces the chip. JSON texts are summarised by their keys, except
 * in the list-import origin column, which gets a source label. Text that doesn't parse or fit
 * yields no note instead of an error.
 */
#include "shell/table/cell_notes.hpp"

#include <algorithm>
#include <set>

#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/failure_texts.hpp"
#include "zevadev/storage/integration/list_import_checks.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"

namespace zevadev::app {

namespace json = platform::json;

namespace {

constexpr std::string_view kOriginKey = "list_import_origin";
constexpr std::size_t kMaxTitleChars = 60;
constexpr std::size_t kArrayKeySample = 20;

// An error tone leaves the switch and gets 2, as would a tone that none of the cases match, so an
// unknown outcome shows as a failure.
std::uint8_t severity_of(storage::Tone tone) {
    switch (tone) {
        case storage::Tone::success:
            return 0;
        case storage::Tone::warning:
            return 1;
        case storage::Tone::error:
            break;
    }
    return 2;
}

// The answer's own title: trimmed, trailing full stops dropped, 1 to 60 characters of a clean
// name (no control, invisible or bidirectional formatting character).
std::optional<std::string> provider_title(const json::Value& object) {
    const auto* title = object.find("title");
    if (title == nullptr || !title->is_string()) return std::nullopt;
    std::string_view text = model::trim_white_space(title->as_string());
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    // Counted in code points after trimming, so accented letters aren't charged by their bytes. A
    // title made of full stops alone is empty by now and is refused, and the caller falls back to
    // the problem's own label.
    const auto chars = model::count_code_points(text);
    if (chars < 1 || chars > kMaxTitleChars) return std::nullopt;
    if (!model::validate_display_name("provider title", text)) return std::nullopt;
    return std::string(text);
}

// " (422)" for an "http_status" written with digits only that fits 64 bits.
std::string http_status_suffix(const json::Value& object) {
    const auto* status = object.find("http_status");
    if (status == nullptr || !status->is_number()) return {};
    const std::string& digits = status->number_text();
    // JSON numbers such as -1, 4.5 or 4e2 stop here, because they contain more than digits. A
    // digit string too large for 64 bits gets past this test and is dropped by the empty as_u64
    // result.
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    const auto value = status->as_u64();
    return value ? " (" + std::to_string(*value) + ")" : std::string();
}

std::optional<json::Value> parse_trimmed(std::string_view text) {
    auto parsed = json::parse(model::trim_white_space(text));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<CellStatusNote> enrichment_note(std::string_view text, const model::Field& field) {
    // The chip decides whether there is a note at all: without one, the failure reader isn't
    // tried.
    auto chip = storage::status_chip_for_text(text);
    if (!chip) return std::nullopt;
    const auto* config = field.field_type.if_enrichment();
    if (config)
        if (auto failure = provider_failure_note(text, config->provider_id)) return failure;
    return CellStatusNote{0, std::move(chip->text), std::move(chip->detail),
                          severity_of(chip->tone)};
}

std::optional<CellStatusNote> json_shape_note(std::string_view text) {
    const auto trimmed = model::trim_white_space(text);
    // Looking at the first character spares plain text and JSON scalars a parse, since only
    // objects and arrays have a shape to show.
    if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) return std::nullopt;
    auto value = parse_trimmed(trimmed);
    if (!value) return std::nullopt;
    std::vector<std::string> names;
    if (value->is_object()) {
        for (const auto& m : value->members()) names.push_back(m.key);
        return CellStatusNote{0, storage::count_summary_text(names.size(), "field", names),
                              std::nullopt, 0};
    }
    if (!value->is_array()) return std::nullopt;
    std::set<std::string> keys;  // byte order, each once
    const auto& items = value->items();
    // Keys are sampled from the first 20 items to bound the work, but the count covers all of
    // them: an array of 50 objects reads as 50 items, with names from the first 20.
    for (std::size_t i = 0; i < std::min(items.size(), kArrayKeySample); ++i)
        if (items[i].is_object())
            for (const auto& m : items[i].members()) keys.insert(m.key);
    names.assign(keys.begin(), keys.end());
    return CellStatusNote{0, storage::count_summary_text(items.size(), "item", names),
                          std::nullopt, 0};
}

std::optional<CellStatusNote> note_for(const model::Field& field, std::string_view text) {
    switch (field.field_type.kind()) {
        case model::FieldType::Kind::Enrichment:
            return enrichment_note(text, field);
        case model::FieldType::Kind::Json:
            if (field.key == kOriginKey) {
                if (model::trim_white_space(text).empty()) return std::nullopt;
                return CellStatusNote{0, storage::list_source_label(text).value_or("Row added"),
                                      std::nullopt, 0};
            }
            return json_shape_note(text);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<CellStatusNote> provider_failure_note(std::string_view cell_text,
                                                    std::string_view provider_id) {
    // For a provider named P whose answer is labelled L with status 422, the text is "Failed · L
    // (422)" and the detail starts with "P: L (422).". An id missing from the catalog stands in
    // for the provider's name.
    auto value = parse_trimmed(cell_text);
    if (!value || !value->is_object()) return std::nullopt;
    auto problem = storage::read_result_error_envelope(*value);
    if (!problem || (problem->problem != storage::ProblemClass::provider_unavailable &&
                     problem->problem != storage::ProblemClass::provider_error))
        return std::nullopt;
    const std::string provider =
        storage::catalog_provider_name(provider_id).value_or(std::string(provider_id));
    const std::string label = provider_title(*value).value_or(problem->label);
    const std::string status = http_status_suffix(*value);
    return CellStatusNote{0, "Failed \u00b7 " + label + status,
                          provider + ": " + label + status + ". " + problem->message, 2};
}

// The field pointers are borrowed, so the fields must outlive the walker; the texts are owned.
CellStatusNotes::CellStatusNotes(std::vector<const model::Field*> columns,
                                 std::vector<std::string> texts)
    : columns_(std::move(columns)), texts_(std::move(texts)) {}

std::optional<CellStatusNote> CellStatusNotes::next_cell_status_note() {
    // If the two lists differ in length, the extra entries of the longer one are ignored.
    const std::size_t end = std::min(columns_.size(), texts_.size());
    while (next_ < end) {
        // The position advances before the column is examined, so the next call resumes after it
        // whether or not it gave a note, and calls after the end keep returning none.
        const std::size_t column = next_++;
        if (!columns_[column]) continue;
        if (auto note = note_for(*columns_[column], texts_[column])) {
            note->column = column;
            return note;
        }
    }
    return std::nullopt;
}

std::vector<CellStatusNote> cell_status_notes(std::vector<const model::Field*> columns,
                                              std::vector<std::string> texts) {
    CellStatusNotes walk(std::move(columns), std::move(texts));
    std::vector<CellStatusNote> notes;
    while (auto note = walk.next_cell_status_note()) notes.push_back(std::move(*note));
    return notes;
}

}  // namespace zevadev::app
