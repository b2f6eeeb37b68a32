/*
 * Decides what committing a cell edit should do, and what its save result means, without touching
 * the store itself. A take function checks the edit and either closes it or marks it pending and
 * returns what to write; the caller writes and reports back to the matching finish function, which
 * ends the edit or reopens it for another try. Both sides compare editor_id, so a late answer
 * cannot affect an edit opened since. The remaining functions choose the editor for a text and
 * turn a picked day into cell text.
 */
#include "shell/table/edit_commit.hpp"

#include "zevadev/model/ids.hpp"
#include "zevadev/model/time_zone.hpp"

namespace zevadev::app {

// A save begun at generation 4 that answers at 5 patches no row, even on success, because the
// loaded rows have been replaced. Its failure is still reported, with the table's name, since
// another table may be on screen.
CellSaveOutcome cell_save_outcome(const CellSaveOrigin& origin, std::uint64_t current_generation,
                                  const std::expected<void, std::string>& result) {
    const bool current = origin.load_generation == current_generation;
    CellSaveOutcome outcome;
    outcome.patch_row = current && result.has_value();
    if (!result) {
        outcome.table_error =
            current ? result.error()
                    : "Couldn't save a change in " + origin.table_name + ": " + result.error();
    }
    return outcome;
}

namespace {

bool is_select(const model::FieldType& type) {
    return type.kind() == model::FieldType::Kind::SingleSelect ||
           type.kind() == model::FieldType::Kind::MultiSelect;
}

}  // namespace

CommitDecision take_inline_edit(std::optional<InlineEdit>& edit, std::uint64_t editor_id,
                                const std::string& text, const std::vector<model::Field>& fields) {
    CommitDecision decision;
    if (!edit || edit->editor_id != editor_id || edit->commit_pending ||
        edit->field_index >= fields.size()) {
        return decision;
    }
    const model::Field& field = fields[edit->field_index];
    // Select fields close here without a write even if the text differs.
    if (text == edit->opened_text || is_select(field.field_type)) {
        decision.step = CommitStep::CloseAndMove;
        return decision;
    }
    // Makes a second commit of the same edit fall out at the check above instead of writing twice.
    edit->commit_pending = true;
    decision.step = CommitStep::Write;
    decision.record_id = edit->record_id;
    decision.field_id = field.id;
    decision.field_type = field.field_type;
    return decision;
}

bool finish_inline_commit(std::optional<InlineEdit>& edit, std::uint64_t editor_id,
                          bool succeeded) {
    if (!edit || edit->editor_id != editor_id) return false;
    if (succeeded) {
        edit.reset();
        return true;
    }
    edit->commit_pending = false;
    return false;
}

CommitDecision take_expanded_edit(std::optional<ExpandedEdit>& edit, std::uint64_t editor_id,
                                  const std::string& text,
                                  const std::vector<model::Field>& fields) {
    CommitDecision decision;
    if (!edit || edit->editor_id != editor_id || edit->save_pending) return decision;
    // Tested before the field index, so an unchanged editor can close even when its field is gone
    // from the list.
    if (text == edit->opened_text || edit->no_write) {
        decision.step = CommitStep::CloseAndMove;
        return decision;
    }
    if (edit->field_index >= fields.size()) return decision;
    edit->save_pending = true;
    decision.step = CommitStep::Write;
    decision.record_id = edit->record_id;
    decision.field_id = fields[edit->field_index].id;
    return decision;
}

bool finish_expanded_save(std::optional<ExpandedEdit>& edit, std::uint64_t editor_id,
                          bool succeeded) {
    if (!edit || edit->editor_id != editor_id) return false;
    if (succeeded) {
        edit.reset();
        return true;
    }
    edit->save_pending = false;
    return false;
}

bool opens_expanded_editor(const model::FieldType& type, std::string_view text) {
    const auto kind = type.kind();
    if (kind != model::FieldType::Kind::Text && kind != model::FieldType::Kind::Json) return false;
    if (text.find('\n') != std::string_view::npos) return true;
    // Characters, not bytes: continuation bytes are not counted.
    std::size_t characters = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    // 120 characters stay inline and 121 open the larger editor; a two-byte é counts once.
    return characters > 120;
}

std::string date_pick_text(int year, unsigned month, unsigned day,
                           const model::DateOptions& options,
                           std::optional<std::int64_t> current_utc_ms) {
    const model::CivilDate picked{year, month, day};
    if (!options.include_time) return model::format_civil_date(picked);
    const model::TimeZone zone =
        options.time_zone ? model::find_time_zone(*options.time_zone).value_or(model::TimeZone())
                          : model::TimeZone();
    std::int64_t time_of_day_ms = 0;
    if (current_utc_ms) {
        const auto local = model::to_local_date_time(zone, *current_utc_ms);
        // Picking the day the value already has returns that instant untouched. Going through
        // local time could shift it when clocks go back and one local time names two instants.
        if (local.year == year && local.month == month && local.day == day)
            return model::format_utc_ms_iso(*current_utc_ms);
        // Another day keeps the local time of day: 14:30:05.250 becomes 52205250 ms. Without a
        // current value it stays 0, local midnight.
        time_of_day_ms =
            ((static_cast<std::int64_t>(local.hour) * 60 + local.minute) * 60 + local.second) *
                1000 +
            local.millisecond;
    }
    const std::int64_t local_ms =
        model::days_from_civil(year, month, day) * model::kMillisPerDay + time_of_day_ms;
    return model::format_utc_ms_iso(model::local_to_utc_ms(zone, local_ms));
}

}  // namespace zevadev::app
