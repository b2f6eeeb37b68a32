#pragma once

// Text inputs: single-line or multi-line (growing between a minimum and a maximum number of
// rows), masked, with a placeholder, undo and redo, IME pre-edit, and chips: byte ranges of the
// text shown as one unit that the cursor steps over and deletion removes whole.
//
// Design notes
// - Offsets (cursor, selection anchor, chip ranges) are UTF-8 byte offsets into `text()`; they
//   always lie on grapheme boundaries (found with Qt's boundary finder over the UTF-16 form).
// - Invariant: no offset lies strictly inside a chip; chips are sorted and do not overlap.
// - Every edit records the prior state for undo; consecutive typing merges into one step. A
//   silent `set_text` replaces the text without a Changed event and clears the history.
// - Pre-edit text is shown at the cursor but is not part of `text()` until committed.
// - Drawing, caret, selection and clicks share one measured layout of the shown text (lines of
//   plain pieces and chip labels), so a click lands on the offset drawn under it. A single
//   line scrolls sideways to keep the caret in view.
// - A view may draw the chips itself (`set_chip_renderer`). The input still owns the layout: it
//   asks the renderer how wide each chip is and draws the element in a box of that width, so
//   caret, selection and clicks keep agreeing with what is drawn.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/layout.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {

struct Theme;

struct Chip {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string label;
    friend bool operator==(const Chip&, const Chip&) = default;
};

// Emitted by the input entity (subscribe<TextInputEvent>).
struct TextInputEvent {
    enum class Kind { Changed, Enter, FocusGained, FocusLost } kind;
};

// Emitted when the left button goes down on a chip (subscribe<TextInputChipClicked>); the
// caret moves as for any other press.
struct TextInputChipClicked {
    std::size_t index = 0;  // the chip's place among the input's chips, in text order
    std::size_t start = 0, end = 0;
    friend bool operator==(const TextInputChipClicked&, const TextInputChipClicked&) = default;
};

// What a chip renderer is given for one chip.
struct ChipDraw {
    std::size_t index = 0;  // in text order, unique within the input
    Chip chip;
    std::string_view source;  // the characters of the text the chip covers
    double height = 0;        // the input's line height
    double max_width = 0;     // the room the chip has: its line's width at most
    bool selected = false;    // the chip lies inside a non-empty selection
    const Theme* theme = nullptr;
};

// A view's own drawing of an input's chips. Both functions are called while the input lays out
// and draws, so they must not update the input.
struct ChipRenderer {
    using Measure = std::function<double(std::string_view)>;
    std::function<Element(const ChipDraw&)> render;
    // The chip's width on its line (capped at `max_width`); `measure` gives a text's width at
    // the input's text size. Without it a chip takes its label's width and 10 px.
    std::function<double(const ChipDraw&, const Measure& measure, double rem)> width;
    explicit operator bool() const { return static_cast<bool>(render); }
};

class TextInput {
public:
    struct Options {
        std::string id = "text-input";
        std::string placeholder;
        bool multiline = false;
        int min_rows = 1;
        int max_rows = 1;
        bool masked = false;
    };
    explicit TextInput(Options options);
    // A masked value is wiped from memory when the input goes.
    ~TextInput();
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;

    const std::string& text() const { return text_; }
    // Replaces the text, cursor at the end. A silent set sends no Changed event.
    void set_text(std::string text, bool silent, EntityContext& cx);
    std::size_t cursor() const { return cursor_; }
    // (start, end) of the selection in bytes; empty when start == end.
    std::pair<std::size_t, std::size_t> selection() const;
    std::string selected_text() const;
    void select(std::size_t anchor, std::size_t head);
    const std::string& preedit() const { return preedit_; }
    // What the field shows: bullets for a masked value, pre-edit at the cursor.
    std::string display_text() const;
    const std::vector<Chip>& chips() const { return chips_; }
    // Replaces the chips; ranges must lie on the text and not overlap.
    void set_chips(std::vector<Chip> chips);
    // Draws chips through `renderer` from the next frame on; an empty one draws their labels.
    // Takes effect without a redraw of its own, so a view may renew it on every render.
    void set_chip_renderer(ChipRenderer renderer) { chip_renderer_ = std::move(renderer); }
    const FocusHandle& focus_handle() const { return focus_; }
    const Options& options() const { return options_; }
    // Rows the field shows now: the text's lines clamped to [min_rows, max_rows].
    int visible_rows() const;

    // Editing, as the input's actions do it.
    void insert(std::string_view s, EntityContext& cx);
    void backspace(EntityContext& cx);
    void delete_forward(EntityContext& cx);
    void move_left(bool extend);
    void move_right(bool extend);
    void move_home(bool extend);
    void move_end(bool extend);
    void select_all();
    void undo(EntityContext& cx);
    void redo(EntityContext& cx);
    void set_preedit(std::string text, std::size_t cursor);
    void commit(std::string_view text, EntityContext& cx);

    Element render(ViewContext<TextInput>& cx);

private:
    struct Snapshot {
        std::string text;
        std::size_t cursor, anchor;
        std::vector<Chip> chips;
    };
    Snapshot snapshot() const { return {text_, cursor_, anchor_, chips_}; }
    void restore(const Snapshot& s);
    void record(bool typing);
    void replace_range(std::size_t start, std::size_t end, std::string_view with);
    void changed(EntityContext& cx);
    std::size_t prev_boundary(std::size_t at) const;
    std::size_t next_boundary(std::size_t at) const;
    const Chip* chip_ending_at(std::size_t at) const;
    const Chip* chip_starting_at(std::size_t at) const;

    // The shown text as lines of pieces: plain text (chip < 0) or a chip drawn as its label.
    struct Piece {
        std::size_t start, end;  // bytes of text() this piece stands for
        std::string shown;
        double width;
        int chip;
    };
    struct Line {
        std::size_t start, end;  // bytes, end before the line break
        std::vector<Piece> pieces;
    };
    using Layout = std::vector<Line>;
    Layout lay_out(TextMeasurer& m, const ResolvedText& style, const Theme& theme,
                   double line_height, double rem) const;
    ChipDraw chip_draw(std::size_t index, const Theme& theme, double line_height, double rem) const;
    std::size_t line_of(const Layout& lines, std::size_t offset) const;
    double x_of(const Line& line, std::size_t offset, TextMeasurer& m,
                const ResolvedText& style) const;
    double caret_x(const Layout& lines, TextMeasurer& m, const ResolvedText& style) const;
    std::size_t offset_at(const Line& line, double x, TextMeasurer& m,
                          const ResolvedText& style) const;

    // A masked value grows in a buffer of its own, so no copy is left behind in freed memory.
    void reserve_masked(std::size_t size);
    void wipe_masked() noexcept;

    Options options_;
    ScrollHandle scroll_ = ScrollHandle::make();
    std::string text_;
    std::size_t cursor_ = 0, anchor_ = 0;
    std::vector<Chip> chips_;
    ChipRenderer chip_renderer_;
    std::string preedit_;
    std::size_t preedit_cursor_ = 0;
    std::vector<Snapshot> undo_, redo_;
    bool typing_run_ = false;
    bool was_focused_ = false;
    FocusHandle focus_ = FocusHandle::make();
};

}  // namespace zevadev::ui
