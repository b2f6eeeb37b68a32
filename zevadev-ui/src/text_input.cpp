/*
 * An editable text field with selection, undo, input method pre-edit, masking and chips, which are
 * byte ranges drawn and edited as one unit. Text is UTF-8, and cursor_, anchor_ and chip ends are
 * byte offsets into it. An edit calls record, then replace_range, then changed, so the undo
 * snapshot holds the state before the edit. render lays the text out as measured pieces and uses
 * them for caret, selection and drawing; its mouse handler lays out again with the same functions.
 * Pre-edit text stays outside text_ until it is committed.
 */
#include "zevadev/ui/text_input.hpp"

#include "zevadev/platform/bytes.hpp"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <limits>

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/layout.hpp"

namespace zevadev::ui {
namespace {

// UTF-16 index of a UTF-8 byte offset (the offset lies on a code point boundary).
qsizetype utf16_index(const std::string& s, std::size_t byte) {
    qsizetype units = 0;
    for (std::size_t i = 0; i < byte && i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        // A four-byte sequence becomes a surrogate pair in UTF-16. One ASCII letter followed by an
        // emoji is 5 bytes but 3 units.
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

// The way back from utf16_index. The index must not split a surrogate pair, or the half left over
// would be converted wrongly.
std::size_t utf8_offset(const QString& q, qsizetype index) {
    return static_cast<std::size_t>(q.left(index).toUtf8().size());
}

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx, so counting the others counts code points: "é" is
    // two bytes and counts once.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

TextInput::TextInput(Options options) : options_(std::move(options)) {
    // The lower limit is fixed first, because the upper one depends on it. A minimum of 4 with a
    // maximum of 2 becomes 4 and 4, which gives std::clamp in visible_rows a valid range.
    options_.min_rows = std::max(1, options_.min_rows);
    options_.max_rows = std::max(options_.min_rows, options_.max_rows);
}

TextInput::~TextInput() { wipe_masked(); }

void TextInput::wipe_masked() noexcept {
    if (!options_.masked) return;
    platform::wipe_string(text_);
    platform::wipe_string(preedit_);
}

// Called before masked text grows. If std::string grew by itself, it would free the old buffer
// with the characters still in it; here the text is copied to a larger buffer and the old one
// wiped before release. Doubling the capacity keeps these copies rare.
void TextInput::reserve_masked(std::size_t size) {
    if (!options_.masked || size <= text_.capacity()) return;
    std::string bigger;
    bigger.reserve(std::max(size, 2 * text_.capacity()));
    bigger.assign(text_);
    platform::wipe_string(text_);
    text_.swap(bigger);
}

std::pair<std::size_t, std::size_t> TextInput::selection() const {
    // The anchor stays where the selection began and the cursor moves, so either may be the
    // larger. Equal values mean a plain caret.
    return {std::min(cursor_, anchor_), std::max(cursor_, anchor_)};
}

std::string TextInput::selected_text() const {
    auto [a, b] = selection();
    return text_.substr(a, b - a);
}

void TextInput::select(std::size_t anchor, std::size_t head) {
    anchor_ = std::min(anchor, text_.size());
    cursor_ = std::min(head, text_.size());
    // Keep both ends outside chips.
    for (const auto& c : chips_) {
        // An end inside a chip moves to its edge, the anchor left and the cursor right. With a
        // chip at 3 to 8, select(5, 5) gives 3 and 8, so the whole chip is selected. Offsets on
        // the edges stay put.
        if (anchor_ > c.start && anchor_ < c.end) anchor_ = c.start;
        if (cursor_ > c.start && cursor_ < c.end) cursor_ = c.end;
    }
}

std::string TextInput::display_text() const {
    std::string shown;
    if (options_.masked) {
        // One bullet stands for each code point, not each byte, so "é" shows as one bullet.
        for (std::size_t i = 0; i < count_code_points(text_); ++i) shown += "\u2022";
        for (std::size_t i = 0; i < count_code_points(preedit_); ++i) shown += "\u2022";
        return shown;
    }
    shown = text_;
    shown.insert(cursor_, preedit_);
    return shown;
}

// Leaves the chips sorted, non-empty, within the text and free of overlap, which editing and
// layout rely on. Where two overlap, the one that starts first stays: 0 to 4, 2 to 6 and 6 to 8
// keep the first and the last, because touching chips do not overlap.
void TextInput::set_chips(std::vector<Chip> chips) {
    std::sort(chips.begin(), chips.end(),
              [](const Chip& a, const Chip& b) { return a.start < b.start; });
    std::vector<Chip> kept;
    for (auto& c : chips) {
        if (c.start >= c.end || c.end > text_.size()) continue;
        if (!kept.empty() && c.start < kept.back().end) continue;
        kept.push_back(std::move(c));
    }
    chips_ = std::move(kept);
    // The new chips may cover the caret or a selection end, so both are adjusted again.
    select(anchor_, cursor_);
}

int TextInput::visible_rows() const {
    // A trailing line break counts as starting another line, so "a\n" has two.
    int lines = 1 + static_cast<int>(std::count(text_.begin(), text_.end(), '\n'));
    if (!options_.multiline) return 1;
    return std::clamp(lines, options_.min_rows, options_.max_rows);
}

void TextInput::restore(const Snapshot& s) {
    text_ = s.text;
    cursor_ = s.cursor;
    anchor_ = s.anchor;
    // Chips go back together with the text, since their offsets fit only the text they were saved
    // with.
    chips_ = s.chips;
}

void TextInput::record(bool typing) {
    // A masked value keeps no history: undo would hold copies of the secret.
    if (options_.masked) return;
    // Consecutive inserts share one snapshot, so typing "abc" is undone in one step. Within a run
    // redo_ needs no clearing: undo and redo both end the run, so the next insert takes this
    // branch.
    if (!(typing && typing_run_)) {
        undo_.push_back(snapshot());
        redo_.clear();
    }
    typing_run_ = typing;
}

void TextInput::changed(EntityContext& cx) {
    cx.emit_event(TextInputEvent{TextInputEvent::Kind::Changed});
    cx.notify();
}

void TextInput::set_text(std::string text, bool silent, EntityContext& cx) {
    // The old masked value is wiped before its string is replaced.
    wipe_masked();
    text_ = std::move(text);
    chips_.clear();
    cursor_ = anchor_ = text_.size();
    undo_.clear();
    redo_.clear();
    // Ends the run, so the next insert takes a fresh snapshot instead of joining one whose history
    // was just cleared.
    typing_run_ = false;
    preedit_.clear();
    if (silent)
        cx.notify();
    else
        changed(cx);
}

// Replaces [start, end) and moves chips after it; chips the range touches go with it.
void TextInput::replace_range(std::size_t start, std::size_t end, std::string_view with) {
    // Widens the range to whole chips: deleting 7 to 8 from a chip at 3 to 8 removes 3 to 8. A
    // chip that just borders the range is not touched.
    for (const auto& c : chips_)
        if (c.start < end && c.end > start) {
            start = std::min(start, c.start);
            end = std::max(end, c.end);
        }
    std::vector<Chip> kept;
    // Signed, because the text may shrink: replacing 5 bytes with 2 gives -3, and a later chip at
    // 10 to 14 moves to 7 to 11.
    long delta = static_cast<long>(with.size()) - static_cast<long>(end - start);
    for (auto c : chips_) {
        // Uses the widened range, so a touched chip matches neither branch and is dropped.
        if (c.end <= start)
            kept.push_back(c);
        else if (c.start >= end) {
            c.start = static_cast<std::size_t>(static_cast<long>(c.start) + delta);
            c.end = static_cast<std::size_t>(static_cast<long>(c.end) + delta);
            kept.push_back(c);
        }
    }
    chips_ = std::move(kept);
    // Has to come before the replace, which then fits the capacity and does not reallocate. The
    // new text must not be a view into text_, whose buffer may be freed here.
    reserve_masked(text_.size() - (end - start) + with.size());
    text_.replace(start, end - start, with);
    cursor_ = anchor_ = start + with.size();
}

// Steps over a whole chip or one grapheme, so a letter with a combining accent goes as one. Qt
// finds boundaries in UTF-16, so the byte offset is converted there and back. At the start it
// returns 0.
std::size_t TextInput::prev_boundary(std::size_t at) const {
    if (at == 0) return 0;
    if (const Chip* c = chip_ending_at(at)) return c->start;
    QString q = QString::fromStdString(text_);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, q);
    f.setPosition(utf16_index(text_, at));
    qsizetype p = f.toPreviousBoundary();
    return p < 0 ? 0 : utf8_offset(q, p);
}

// The mirror of prev_boundary, returning the text size at the end. offset_at also walks a line
// with it, so clicks and arrow keys stop at the same places.
std::size_t TextInput::next_boundary(std::size_t at) const {
    if (at >= text_.size()) return text_.size();
    if (const Chip* c = chip_starting_at(at)) return c->end;
    QString q = QString::fromStdString(text_);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, q);
    f.setPosition(utf16_index(text_, at));
    qsizetype p = f.toNextBoundary();
    return p < 0 ? text_.size() : utf8_offset(q, p);
}

// At most one chip can match, since chips are non-empty and do not overlap. The pointer is valid
// until chips_ changes.
const Chip* TextInput::chip_ending_at(std::size_t at) const {
    for (const auto& c : chips_)
        if (c.end == at) return &c;
    return nullptr;
}
const Chip* TextInput::chip_starting_at(std::size_t at) const {
    for (const auto& c : chips_)
        if (c.start == at) return &c;
    return nullptr;
}

void TextInput::insert(std::string_view s, EntityContext& cx) {
    std::string clean(s);
    // A single-line field drops line breaks, so pasting "a\nb" gives "ab".
    if (!options_.multiline) std::erase_if(clean, [](char c) { return c == '\n' || c == '\r'; });
    // Empty text still deletes a selection, which Cut relies on. With no selection there is
    // nothing to do, so no undo entry is made.
    if (clean.empty() && cursor_ == anchor_) return;
    record(true);
    auto [a, b] = selection();
    replace_range(a, b, clean);
    changed(cx);
}

void TextInput::backspace(EntityContext& cx) {
    auto [a, b] = selection();
    // With a selection, that range goes; otherwise the step before the caret does. At the start it
    // returns before record, so no empty undo entry appears.
    if (a == b) {
        if (a == 0) return;
        a = prev_boundary(a);
    }
    record(false);
    replace_range(a, b, "");
    changed(cx);
}

void TextInput::delete_forward(EntityContext& cx) {
    auto [a, b] = selection();
    if (a == b) {
        if (b >= text_.size()) return;
        b = next_boundary(b);
    }
    // Passing false gives each deletion its own undo entry and ends a typing run.
    record(false);
    replace_range(a, b, "");
    changed(cx);
}

void TextInput::move_left(bool extend) {
    // Moving the caret ends the typing run, so text typed at the new place is undone separately.
    typing_run_ = false;
    auto [a, b] = selection();
    // Without extend, a selection collapses to its left edge instead of stepping: 2 to 5 puts the
    // caret at 2.
    if (!extend && a != b)
        cursor_ = a;
    else
        cursor_ = prev_boundary(cursor_);
    if (!extend) anchor_ = cursor_;
}

void TextInput::move_right(bool extend) {
    typing_run_ = false;
    auto [a, b] = selection();
    if (!extend && a != b)
        cursor_ = b;
    else
        cursor_ = next_boundary(cursor_);
    if (!extend) anchor_ = cursor_;
}

void TextInput::move_home(bool extend) {
    typing_run_ = false;
    // Searches backwards from the byte before the cursor, so a caret already at the line start
    // stays there. In "ab\ncd" at offset 5 the break is found at 2 and the caret goes to 3.
    std::size_t line =
        options_.multiline ? text_.rfind('\n', cursor_ == 0 ? 0 : cursor_ - 1) : std::string::npos;
    // Offset 0 is checked apart, because rfind from 0 would match a line break at the very start
    // and push the caret forward to 1.
    cursor_ = line == std::string::npos || (cursor_ == 0) ? 0 : line + 1;
    if (!extend) anchor_ = cursor_;
}

void TextInput::move_end(bool extend) {
    typing_run_ = false;
    // A line break right at the cursor is found at once, so a caret at the line end stays there.
    std::size_t line = options_.multiline ? text_.find('\n', cursor_) : std::string::npos;
    cursor_ = line == std::string::npos ? text_.size() : line;
    if (!extend) anchor_ = cursor_;
}

void TextInput::select_all() {
    typing_run_ = false;
    anchor_ = 0;
    cursor_ = text_.size();
}

void TextInput::undo(EntityContext& cx) {
    if (undo_.empty()) return;
    // The current state is saved for redo before restore overwrites it. In a masked field both
    // stacks stay empty, so undo and redo do nothing.
    redo_.push_back(snapshot());
    restore(undo_.back());
    undo_.pop_back();
    typing_run_ = false;
    changed(cx);
}

void TextInput::redo(EntityContext& cx) {
    if (redo_.empty()) return;
    undo_.push_back(snapshot());
    restore(redo_.back());
    redo_.pop_back();
    typing_run_ = false;
    changed(cx);
}

// Stores a composition in progress without touching text_, undo or events; the caller asks for the
// redraw. cursor is a byte offset within the pre-edit and is limited to its length.
void TextInput::set_preedit(std::string text, std::size_t cursor) {
    if (options_.masked) platform::wipe_string(preedit_);
    preedit_ = std::move(text);
    preedit_cursor_ = std::min(cursor, preedit_.size());
}

void TextInput::commit(std::string_view text, EntityContext& cx) {
    if (options_.masked) platform::wipe_string(preedit_);
    // The pre-edit is cleared before the insert, so the composed text is not shown twice. An empty
    // commit just ends the composition and redraws, with no Changed event.
    preedit_.clear();
    preedit_cursor_ = 0;
    if (!text.empty())
        insert(text, cx);
    else
        cx.notify();
}

// Gathers what a chip renderer needs, for measuring in lay_out and for drawing in render, so both
// get the same values. index must be valid, and source is a view into text_, good until the text
// changes.
ChipDraw TextInput::chip_draw(std::size_t index, const Theme& theme, double line_height,
                              double rem) const {
    const Chip& c = chips_[index];
    ChipDraw d;
    d.index = index;
    d.chip = c;
    d.source = std::string_view(text_).substr(c.start, c.end - c.start);
    d.height = line_height;
    // The line's inner width as last laid out (less border and side insets); before the first
    // layout there is no cap.
    const double inner = scroll_.viewport().size.width - 2 - rem;
    d.max_width = inner > 0 ? inner : std::numeric_limits<double>::infinity();
    auto [a, b] = selection();
    // A chip counts as selected only when a non-empty selection covers all of it.
    d.selected = a < b && a <= c.start && c.end <= b;
    d.theme = &theme;
    return d;
}

// Splits the text into lines and each line into pieces holding a byte range, the shown string, its
// width and a chip index (-1 for plain text). The result has at least one line, even for empty
// text, which line_of and the mouse handler depend on.
TextInput::Layout TextInput::lay_out(TextMeasurer& m, const ResolvedText& style, const Theme& theme,
                                     double line_height, double rem) const {
    Layout lines;
    auto width = [&](std::string_view t) { return m.width(t, style); };
    auto chip_width = [&](std::size_t ci) {
        // The extra 10 px must match the default chip drawn in render: 1 px margin and 4 px
        // padding on each side.
        if (!chip_renderer_.width) return width(chips_[ci].label) + 10;
        const ChipDraw d = chip_draw(ci, theme, line_height, rem);
        return std::min(d.max_width, chip_renderer_.width(d, width, rem));
    };
    if (options_.masked) {
        // A masked field is a single piece with neither chips nor line breaks.
        Line line{0, text_.size(), {}};
        std::string shown = display_text();
        line.pieces.push_back({0, text_.size(), shown, width(shown), -1});
        lines.push_back(std::move(line));
        return lines;
    }
    std::size_t ls = 0;
    for (;;) {
        // A line's end is the offset of its line break, which belongs to no piece. "ab\ncd" gives
        // 0 to 2 and 3 to 5, and a trailing break gives an empty last line.
        std::size_t le = text_.find('\n', ls);
        if (le == std::string::npos) le = text_.size();
        Line line{ls, le, {}};
        std::size_t at = ls;
        auto text_piece = [&](std::size_t a, std::size_t b) {
            std::string shown = text_.substr(a, b - a);
            // The pre-edit shows at the cursor, inside the piece that holds it.
            if (!preedit_.empty() && cursor_ >= a && cursor_ <= b)
                shown.insert(cursor_ - a, preedit_);
            else if (a == b)
                return;
            line.pieces.push_back({a, b, shown, width(shown), -1});
        };
        for (std::size_t ci = 0; ci < chips_.size(); ++ci) {
            const Chip& c = chips_[ci];
            // Skips chips of other lines. A chip that spans a line break fits no line, so its text
            // is laid out as plain text.
            if (c.start < ls || c.end > le) continue;
            // Called even for an empty gap, because the pre-edit may have to show between two
            // chips or before the first one.
            text_piece(at, c.start);
            line.pieces.push_back({c.start, c.end, c.label, chip_width(ci), static_cast<int>(ci)});
            at = c.end;
        }
        text_piece(at, le);
        // An empty line still gets one empty piece of zero width.
        if (line.pieces.empty()) line.pieces.push_back({ls, le, "", 0, -1});
        lines.push_back(std::move(line));
        if (le >= text_.size()) break;
        ls = le + 1;
    }
    return lines;
}

std::size_t TextInput::line_of(const Layout& lines, std::size_t offset) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (offset <= lines[i].end) return i;
    return lines.size() - 1;
}

// Adds the widths of the pieces that end at or before the offset, then measures the part of the
// piece that holds it. The result is relative to the line's start, before insets and scrolling.
double TextInput::x_of(const Line& line, std::size_t offset, TextMeasurer& m,
                       const ResolvedText& style) const {
    double x = 0;
    for (const auto& p : line.pieces) {
        // A piece's width includes the pre-edit shown in it. When the caret is at the end of such
        // a piece, adding that width would put it after the pre-edit, so its own text is measured
        // instead and caret_x adds the pre-edit part.
        if (offset >= p.end &&
            !(p.chip < 0 && offset == p.end && offset == cursor_ && !preedit_.empty())) {
            x += p.width;
            continue;
        }
        if (offset <= p.start) break;
        // Inside a text piece: measure its prefix (masked text counts bullets).
        if (options_.masked) {
            std::string bullets;
            for (std::size_t i = 0; i < count_code_points(text_.substr(0, offset)); ++i)
                bullets += "\u2022";
            return x + m.width(bullets, style);
        }
        return x + m.width(std::string_view(text_).substr(p.start, offset - p.start), style);
    }
    return x;
}

double TextInput::caret_x(const Layout& lines, TextMeasurer& m, const ResolvedText& style) const {
    const Line& line = lines[line_of(lines, cursor_)];
    double x = x_of(line, cursor_, m, style);
    // The caret moves on within the pre-edit, by the width of the text before the input method's
    // own cursor.
    if (!preedit_.empty())
        x += m.width(std::string_view(preedit_).substr(0, preedit_cursor_), style);
    return x;
}

// Measures each stop in the line. With stops at 0, 8 and 16, an x of 5 picks 8; a tie goes to the
// earlier one, and an x beyond the text picks the last.
std::size_t TextInput::offset_at(const Line& line, double x, TextMeasurer& m,
                                 const ResolvedText& style) const {
    // The grapheme boundary (or chip edge) drawn nearest to x.
    std::size_t best = line.start;
    double best_d = std::abs(x);
    for (std::size_t at = line.start; at < line.end;) {
        std::size_t next = next_boundary(at);
        // Stops at a step that would leave the line, or one that makes no progress and would loop
        // for ever.
        if (next > line.end || next == at) break;
        double d = std::abs(x_of(line, next, m, style) - x);
        if (d < best_d) {
            best_d = d;
            best = next;
        }
        at = next;
    }
    return best;
}

Element TextInput::render(ViewContext<TextInput>& cx) {
    // The handlers outlive this call and hold the input weakly, so the element does not keep it
    // alive.
    auto self = cx.weak();
    Window& window = cx.window();
    Theme& theme = cx.app().theme();
    bool focused = window.is_focused(focus_);

    auto hooks = std::make_shared<Element::TextInputHooks>();
    hooks->insert_text = [self](const std::string& t) {
        (void)self.update([&](TextInput& in, EntityContext& ecx) { in.insert(t, ecx); });
    };
    hooks->set_preedit = [self](const std::string& t, std::size_t c) {
        (void)self.update([&](TextInput& in, EntityContext& ecx) {
            in.set_preedit(t, c);
            // set_preedit does not ask for a redraw itself, so the hook does.
            ecx.notify();
        });
    };
    hooks->commit = [self](const std::string& t) {
        (void)self.update([&](TextInput& in, EntityContext& ecx) { in.commit(t, ecx); });
    };

    double rem = window.rem_size();
    // Rounded up to whole pixels: a rem of 16 gives 18.2, so 19.
    double line_height = std::ceil(rem * 0.875 * 1.3);
    ResolvedText style;
    style.size_px = rem * 0.875;

    // Uses the displayed text, so a composition hides the placeholder before anything is
    // committed.
    bool placeholder = display_text().empty() && !options_.placeholder.empty();
    // The height is the visible rows plus 4 px of padding above and below, so two rows of 19 px
    // take 46.
    Element field = Element::div()
                        .id(ElementId(options_.id))
                        .key_context("Input")
                        .track_focus(focus_)
                        .input_hooks(hooks)
                        .cursor(CursorStyle::Text)
                        .flex_col()
                        .w_full()
                        .px_(rems(0.5))
                        .py(px(4))
                        .h(px(line_height * visible_rows() + 8))
                        .text_size(rems(0.875))
                        .border(1, focused ? theme.color("highlight") : theme.color("border"))
                        .rounded(rems(0.375));
    // The shown text as lines of pieces (plain text or a chip) with their widths, so the caret,
    // the selection and clicks all agree on where each byte offset is drawn.
    TextMeasurer& measurer = window.text_measurer();
    Layout lines = lay_out(measurer, style, theme, line_height, rem);
    // Equals the field's left inset of half a rem, which the overlays and the click handler have
    // to add themselves.
    double pad = rem * 0.5;
    if (!options_.multiline && focused) {
        // Keep the caret in view by scrolling the line sideways.
        double caret = caret_x(lines, measurer, style);
        // The range is the caret's own 1 px width, and the last argument is both side insets plus
        // two 1 px borders. The offset is read after this, so the caret and selection use the new
        // one.
        scroll_.reveal_x(caret, caret + 1, 2 * pad + 2);
    }
    double sx = options_.multiline ? 0 : scroll_.offset().x;
    double sy = options_.multiline ? scroll_.offset().y : 0;
    field.track_scroll(scroll_);
    if (options_.multiline)
        field.overflow_y_scroll();
    else
        field.overflow_x_scroll();

    // Selection first, so the text draws over it.
    auto [sel_a, sel_b] = selection();
    if (focused && sel_a != sel_b && !options_.masked) {
        for (std::size_t li = 0; li < lines.size(); ++li) {
            const auto& line = lines[li];
            std::size_t a = std::max(sel_a, line.start), b = std::min(sel_b, line.end);
            // Skips lines outside the selection but keeps an empty line within it. In "ab\n\ncd"
            // with 1 to 5 selected, the middle line has a and b both 3 and passes, and the 4 px
            // added for its line break make it visible.
            if (a > b || (a == b && !(sel_a < line.start && sel_b > line.end))) continue;
            double xa = x_of(line, a, measurer, style), xb = x_of(line, b, measurer, style);
            if (b == line.end && sel_b > line.end) xb += 4;  // the selected line break
            field.child(Element::div()
                            .id(ElementId("selection", static_cast<std::int64_t>(li)))
                            .absolute()
                            .left(px(pad + xa - sx))
                            .top(px(4 + static_cast<double>(li) * line_height - sy))
                            .w(px(std::max(1.0, xb - xa)))
                            .h(px(line_height))
                            .bg(theme.color("highlight").fade(0.25f)));
        }
    }
    if (focused) {
        // The caret is placed by hand from its row and x, less the scroll offset, like the
        // selection boxes.
        std::size_t row = line_of(lines, cursor_);
        double x = caret_x(lines, measurer, style);
        field.child(Element::div()
                        .id("caret")
                        .absolute()
                        .left(px(pad + x - sx))
                        .top(px(4 + static_cast<double>(row) * line_height - sy))
                        .w(px(1))
                        .h(px(line_height))
                        .bg(theme.color("text")));
    }
    if (placeholder) {
        field.child(Element::text(options_.placeholder)
                        .id("placeholder")
                        .text_color(theme.color("muted_text"))
                        .truncate());
    } else {
        Element value = Element::div().id("value").flex_col().flex_none();
        for (const auto& line : lines) {
            Element row = Element::div().flex_row().flex_none().h(px(line_height)).items_center();
            for (const auto& piece : line.pieces) {
                if (piece.chip < 0) {
                    row.child(Element::text(piece.shown).flex_none());
                    continue;
                }
                if (chip_renderer_) {
                    const auto ci = static_cast<std::size_t>(piece.chip);
                    // The box is forced to the measured width, so what follows the chip is drawn
                    // where lay_out placed it.
                    row.child(
                        Element::div()
                            .id(ElementId("chip", piece.chip))
                            .flex_none()
                            .flex_row()
                            .items_center()
                            .w(px(piece.width))
                            .h(px(line_height))
                            .overflow_hidden()
                            .child(chip_renderer_.render(chip_draw(ci, theme, line_height, rem))));
                    continue;
                }
                // Margins and padding add up to the 10 px that lay_out reserves for a default
                // chip.
                row.child(Element::div()
                              .id(ElementId("chip", piece.chip))
                              .flex_none()
                              .ml(px(1))
                              .mr(px(1))
                              .px_(px(4))
                              .h(px(line_height))
                              .items_center()
                              .rounded(rems(0.25))
                              .bg(theme.color("highlight").fade(0.15f))
                              .child(Element::text(piece.shown).flex_none()));
            }
            value.child(std::move(row));
        }
        field.child(std::move(value));
    }
    field.on_mouse_down(MouseButton::Left, [self, pad, line_height](const MouseDownEvent& e,
                                                                    EventContext& ecx) {
        (void)self.update([&](TextInput& in, EntityContext& cx) {
            ResolvedText st;
            const double rem_px = ecx.window().rem_size();
            st.size_px = rem_px * 0.875;
            TextMeasurer& m = ecx.window().text_measurer();
            // Laid out again at the click, because text and chips may have changed since this
            // element was built.
            Layout ls = in.lay_out(m, st, ecx.window().app().theme(), line_height, rem_px);
            Bounds box = in.scroll_.viewport();
            Point off = in.scroll_.offset();
            // Turns the pointer into a position in the text by taking off the border and inset and
            // adding the scroll offset of the axis in use.
            double x = e.position.x - box.left() - 1 - pad + (in.options_.multiline ? 0 : off.x);
            double y = e.position.y - box.top() - 1 - 4 + (in.options_.multiline ? off.y : 0);
            std::size_t li = static_cast<std::size_t>(
                std::clamp(std::floor(y / line_height), 0.0, static_cast<double>(ls.size() - 1)));
            double left = 0;
            for (const auto& piece : ls[li].pieces) {
                // The right edge is left out, so a click between touching chips hits one of them.
                // The click is reported and then places the caret as usual.
                if (piece.chip >= 0 && x >= left && x < left + piece.width) {
                    const auto& c = in.chips_[static_cast<std::size_t>(piece.chip)];
                    cx.emit_event(
                        TextInputChipClicked{static_cast<std::size_t>(piece.chip), c.start, c.end});
                    break;
                }
                left += piece.width;
            }
            std::size_t at = in.offset_at(ls[li], x, m, st);
            // With shift the anchor stays and the selection stretches to the click; without it
            // both ends move there.
            if (e.modifiers.shift)
                in.select(in.anchor_, at);
            else
                in.select(at, at);
            // Runs after the caret is placed, so a double click ends with the whole text selected.
            if (e.click_count == 2) in.select_all();
            in.typing_run_ = false;
            cx.notify();
        });
    });

    // Registers one handler per action type; tag serves just to name the type. It asks for a
    // redraw after each action, so the move functions need not do so themselves.
    auto act = [&field, self](auto tag, auto fn) {
        using A = decltype(tag);
        field.on_action<A>([self, fn](const A&, ActionContext& ax) {
            (void)self.update([&](TextInput& in, EntityContext& ecx) {
                fn(in, ecx, ax);
                ecx.notify();
            });
        });
    };
    act(input::Backspace{},
        [](TextInput& in, EntityContext& e, ActionContext&) { in.backspace(e); });
    act(input::Delete{},
        [](TextInput& in, EntityContext& e, ActionContext&) { in.delete_forward(e); });
    act(input::Left{}, [](TextInput& in, EntityContext&, ActionContext&) { in.move_left(false); });
    act(input::Right{},
        [](TextInput& in, EntityContext&, ActionContext&) { in.move_right(false); });
    act(input::SelectLeft{},
        [](TextInput& in, EntityContext&, ActionContext&) { in.move_left(true); });
    act(input::SelectRight{},
        [](TextInput& in, EntityContext&, ActionContext&) { in.move_right(true); });
    act(input::Home{}, [](TextInput& in, EntityContext&, ActionContext&) { in.move_home(false); });
    act(input::End{}, [](TextInput& in, EntityContext&, ActionContext&) { in.move_end(false); });
    act(input::SelectAll{}, [](TextInput& in, EntityContext&, ActionContext&) { in.select_all(); });
    act(input::Undo{}, [](TextInput& in, EntityContext& e, ActionContext&) { in.undo(e); });
    act(input::Redo{}, [](TextInput& in, EntityContext& e, ActionContext&) { in.redo(e); });
    act(input::Copy{}, [](TextInput& in, EntityContext&, ActionContext& ax) {
        // A masked value never leaves the field.
        if (!in.options_.masked && !in.selected_text().empty())
            ax.app().platform().write_clipboard(in.selected_text());
    });
    act(input::Cut{}, [](TextInput& in, EntityContext& e, ActionContext& ax) {
        if (in.options_.masked || in.selected_text().empty()) return;
        // The clipboard is written first, because the insert of empty text then deletes the
        // selection.
        ax.app().platform().write_clipboard(in.selected_text());
        in.insert("", e);
    });
    act(input::Paste{}, [](TextInput& in, EntityContext& e, ActionContext& ax) {
        if (auto t = ax.app().platform().read_clipboard()) in.insert(*t, e);
    });
    // Leaves the text alone and just tells the listeners.
    act(input::Enter{}, [](TextInput&, EntityContext& e, ActionContext&) {
        e.emit_event(TextInputEvent{TextInputEvent::Kind::Enter});
    });
    act(input::Newline{}, [](TextInput& in, EntityContext& e, ActionContext& ax) {
        // A single-line field has no use for the key, so it is passed on to other handlers.
        if (in.options_.multiline)
            in.insert("\n", e);
        else
            ax.propagate();
    });
    // Up and down move between lines only in a multi-line field; elsewhere they go on.
    act(input::Up{}, [](TextInput& in, EntityContext&, ActionContext& ax) {
        if (!in.options_.multiline) return ax.propagate();
        // Goes to the end of the line above, not to the same column. In "ab\ncd" at 4, home gives
        // 3 and left gives 2. On the first line it ends at 0.
        in.move_home(false);
        in.move_left(false);
    });
    act(input::Down{}, [](TextInput& in, EntityContext&, ActionContext& ax) {
        if (!in.options_.multiline) return ax.propagate();
        // Goes to the start of the line below: in "ab\ncd" at 1, end gives 2 and right gives 3. On
        // the last line it stops at the end of the text.
        in.move_end(false);
        in.move_right(false);
    });
    field.on_focus_in([self](EventContext&) {
        (void)self.update([](TextInput&, EntityContext& e) {
            e.emit_event(TextInputEvent{TextInputEvent::Kind::FocusGained});
            // The border colour and the caret depend on focus, so a redraw is needed.
            e.notify();
        });
    });
    field.on_focus_out([self](EventContext&) {
        (void)self.update([](TextInput&, EntityContext& e) {
            e.emit_event(TextInputEvent{TextInputEvent::Kind::FocusLost});
            e.notify();
        });
    });
    return field;
}

}  // namespace zevadev::ui
