/*
 * Builds the words shown for a stored commit: its title, field label and type, provider name,
 * enrichment label and weight. A change of field type branches off at once, because its note holds
 * two types instead of one. Other commits first get their provider and field note resolved, then
 * an enrichment label made from both, and only then a title, since the title choice depends on
 * those earlier results. Kinds without wording of their own fall through to the general display
 * text.
 */
#include "zevadev/storage/vc/commit_texts.hpp"

#include <cctype>

#include "zevadev/model/text.hpp"
#include "zevadev/storage/integration/result_contract.hpp"
#include "zevadev/storage/vc/commit_display.hpp"

namespace zevadev::storage {
namespace {

// Only A to Z change, whatever the locale, so the bytes of UTF-8 letters beyond ASCII pass through
// intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True for 16 or more characters that are all hex digits. A short word such as "facade" therefore
// stays a label, and so does a long one with a dash or space in it.
bool id_like(std::string_view label) {
    if (label.size() < 16) return false;
    for (char c : label)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string field_type_display_name(const std::optional<std::string>& key) {
    return field_type_label(key ? std::optional<std::string_view>(*key) : std::nullopt);
}

std::string display_text(CommitKind kind, std::string_view message,
                         const std::optional<std::string>& provider) {
    return commit_change_text(kind, message,
                              provider ? std::optional<std::string_view>(*provider) : std::nullopt);
}

CommitTexts field_type_change(const TableHistoryCommit& e) {
    CommitTexts out;
    const auto outer = split_field_note(e.summary.note.value_or(""));
    const std::optional<std::string> to = outer ? outer->type : std::nullopt;
    std::optional<std::string> from;
    std::optional<std::string> label;
    // The note is "label|from|to": the outer split gives "label|from" as its label. An id-like
    // outer label is dropped, so read the raw part before the last bar again.
    const std::string note = e.summary.note.value_or("");
    // For "Stage|text|single_select" the last bar cuts off the new type, and splitting
    // "Stage|text" again gives the label "Stage" and the old type "text".
    if (outer && outer->type) {
        const auto bar = note.rfind('|');
        if (auto inner = split_field_note(std::string_view(note).substr(0, bar))) {
            from = inner->type;
            label = inner->label;
        }
    } else if (outer) {
        label = outer->label;
    }
    // An unchanged select type means that only its options were edited. Testing `from` first also
    // makes `*to` valid, as an engaged optional equals only another engaged one.
    if (from && from == to && (*to == "single_select" || *to == "multi_select")) {
        out.title = label ? "Edited options of " + *label : "Edited options";
    } else {
        out.title = label ? "Changed field type of " + *label + " from " +
                                field_type_display_name(from) + " to " + field_type_display_name(to)
                          : "Changed field type from " + field_type_display_name(from) + " to " +
                                field_type_display_name(to);
    }
    const auto emptied = e.summary.outcomes_empty;
    if (emptied == 1) out.title += " \u00b7 1 value emptied";
    if (emptied > 1) out.title += " \u00b7 " + std::to_string(emptied) + " values emptied";
    // Moved last because the titles above still read the label.
    out.field_label = std::move(label);
    out.field_type = to;
    return out;
}

// Larger numbers go to smaller changes, from 0 to 2. Views are told apart by exact message text,
// so rewording one of these messages where commits are written also changes its weight here. A
// manual batch gets 1 only if it neither added nor deleted rows.
std::uint8_t weight_of(const TableHistoryCommit& e) {
    switch (e.kind) {
        case CommitKind::view_changed:
            if (e.message == "Rename view") return 0;
            for (auto light : {"Resize column", "Reorder columns", "Change table query",
                               "Change column visibility"})
                if (e.message == light) return 2;
            return 1;
        case CommitKind::field_renamed:
            return 1;
        case CommitKind::manual_edit_batch:
            return e.summary.rows_added == 0 && e.summary.rows_deleted == 0 ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace

// Gives nothing only when the note has neither label nor type. An id-like label is dropped while
// the type is kept, so callers must expect a note without a label.
std::optional<ShownFieldNote> split_field_note(std::string_view note) {
    FieldNote parsed = parse_field_note(note);
    if (parsed.label.empty() && !parsed.type_name) return std::nullopt;
    ShownFieldNote out;
    out.type = std::move(parsed.type_name);
    if (!id_like(parsed.label)) out.label = std::move(parsed.label);
    return out;
}

CommitTexts commit_change_text(const TableHistoryCommit& e) {
    if (e.kind == CommitKind::field_type_changed) return field_type_change(e);
    CommitTexts out;
    if (e.provider_id) out.provider_name = provider_display_name(*e.provider_id);
    const bool import =
        e.kind == CommitKind::import_applied || e.kind == CommitKind::list_import_applied;
    if (!import && e.summary.note)
        if (auto note = split_field_note(*e.summary.note)) {
            out.field_label = note->label;
            out.field_type = note->type;
        }
    const bool field_add_or_delete =
        e.kind == CommitKind::field_added || e.kind == CommitKind::field_deleted;
    // The message alone can decide this; otherwise an added or deleted field counts when it has a
    // provider or when its note gave the type "enrichment", which is why the note is split first.
    const bool enrichment =
        e.message == "Add enrichment column" || e.message == "Delete enrichment column" ||
        (field_add_or_delete && (e.provider_id || out.field_type == "enrichment"));
    if ((e.kind == CommitKind::provider_results_applied || enrichment) && out.field_label) {
        const std::string lowered = ascii_lower(*out.field_label);
        // These generic labels name nothing, so the title falls back to the provider name or the
        // plain wording.
        if (lowered != "enrichment field" && lowered != "enrichment column") {
            // Avoids naming the provider twice: with provider "Alpha", the label "Email" becomes
            // "Alpha Email", while "alpha email" is kept as it is.
            if (!out.provider_name || lowered.starts_with(ascii_lower(*out.provider_name)))
                out.enrichment_label = out.field_label;
            else
                out.enrichment_label = *out.provider_name + " " + *out.field_label;
        }
    }
    const auto& s = e.summary;
    if (enrichment) {
        const bool deleted = e.kind == CommitKind::field_deleted || e.message.starts_with("Delete");
        const std::string verb = deleted ? "Deleted" : "Added";
        out.title = out.enrichment_label ? verb + " " + *out.enrichment_label
                    : out.provider_name  ? verb + " " + *out.provider_name + " field"
                                         : verb + " enrichment field";
    } else if (out.enrichment_label) {
        // Only applied provider results get here, since added and deleted enrichment fields were
        // taken by the branch above.
        out.title = "Ran " + *out.enrichment_label;
    } else if (e.kind == CommitKind::import_applied && e.message == "Import CSV") {
        out.title = s.rows_added == 0 ? "Imported CSV"
                    : s.rows_added == 1
                        ? "Imported 1 row from CSV"
                        : "Imported " + std::to_string(s.rows_added) + " rows from CSV";
    } else if (e.kind == CommitKind::list_import_applied && e.message == "Imported provider rows") {
        out.title = s.rows_added == 0 ? "No results" : "Imported " + row_count_text(s.rows_added);
    } else if (e.kind == CommitKind::local_undo) {
        // The text after either prefix is the message of another change, so it goes through the
        // display wording before being quoted.
        constexpr std::string_view kUndo = "Undo: ";
        constexpr std::string_view kRestore = "Restore version: ";
        const std::string_view m = e.message;
        if (m == "Redo")
            out.title = "Redid the undone change";
        else if (m.starts_with(kUndo))
            out.title = "Undid \"" +
                        display_text(CommitKind::local_undo, m.substr(kUndo.size()), std::nullopt) +
                        "\"";
        else if (m.starts_with(kRestore))
            out.title =
                "Restored the version after \"" +
                display_text(CommitKind::local_undo, m.substr(kRestore.size()), std::nullopt) +
                "\"";
        else
            out.title = e.message;
    } else if (e.kind == CommitKind::reverted_to_version) {
        out.title = e.message;
    } else {
        out.title = display_text(e.kind, e.message, out.provider_name);
    }
    // Added after the whole chain, so it can follow any title built there; zero adds nothing.
    if (s.duplicates_removed == 1) out.title += "; 1 duplicate removed";
    if (s.duplicates_removed > 1)
        out.title += "; " + std::to_string(s.duplicates_removed) + " duplicates removed";
    out.weight = weight_of(e);
    // Fills the type in when the note was absent or held none; a type read from the note wins.
    if (!out.field_type && enrichment) out.field_type = "enrichment";
    return out;
}

// Fills only the four members that the title is built from. If a title comes to depend on another
// member of the commit, it must be passed in here too, or this path will see its default.
std::string stored_commit_title(CommitKind kind, std::string_view message,
                                const std::optional<std::string>& provider_id,
                                const CommitSummary& summary) {
    TableHistoryCommit e;
    e.kind = kind;
    e.message = std::string(message);
    e.provider_id = provider_id;
    e.summary = summary;
    return commit_change_text(e).title;
}

}  // namespace zevadev::storage
