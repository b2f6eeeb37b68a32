#include "zevadev/ui/text_input.hpp"

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/layout.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace zevadev::ui {
namespace {

// UTF-16 index of a UTF-8 byte offset (the offset lies on a code point boundary).
qsizetype utf16_index(const std::string& s, std::size_t byte) {
    qsizetype units = 0;
    for (std::size_t i = 0; i < byte && i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

std::size_t utf8_offset(const QString& q, qsizetype index) {
    return static_cast<std::size_t>(q.left(index).toUtf8().size());
}

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

TextInput::TextInput(Options options) : options_(std::move(options)) {
    options_.min_rows = std::max(1, options_.min_rows);
    options_.max_rows = std::max(options_.min_rows, options_.max_rows);
}

std::pair<std::size_t, std::size_t> TextInput::selection() const {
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
        if (anchor_ > c.start && anchor_ < c.end) anchor_ = c.start;
        if (cursor_ > c.start && cursor_ < c.end) cursor_ = c.end;
    }
}

std::string TextInput::display_text() const {
    std::string shown;
    if (options_.masked) {
        for (std::size_t i = 0; i < count_code_points(text_); ++i) shown += "\u2022";
        for (std::size_t i = 0; i < count_code_points(preedit_); ++i) shown += "\u2022";
        return shown;
    }
    shown = text_;
    shown.insert(cursor_, preedit_);
    return shown;
}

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
    select(anchor_, cursor_);
}

int TextInput::visible_rows() const {
    int lines = 1 + static_cast<int>(std::count(text_.begin(), text_.end(), '\n'));
    if (!options_.multiline) return 1;
    return std::clamp(lines, options_.min_rows, options_.max_rows);
}

void TextInput::restore(const Snapshot& s) {
    text_ = s.text;
    cursor_ = s.cursor;
    anchor_ = s.anchor;
    chips_ = s.chips;
}

void TextInput::record(bool typing) {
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
    text_ = std::move(text);
    chips_.clear();
    cursor_ = anchor_ = text_.size();
    undo_.clear();
    redo_.clear();
    typing_run_ = false;
    preedit_.clear();
    if (silent)
        cx.notify();
    else
        changed(cx);
}

// Replaces [start, end) and moves chips after it; chips the range touches go with it.
void TextInput::replace_range(std::size_t start, std::size_t end, std::string_view with) {
    for (const auto& c : chips_)
        if (c.start < end && c.end > start) {
            start = std::min(start, c.start);
            end = std::max(end, c.end);
        }
    std::vector<Chip> kept;
    long delta = static_cast<long>(with.size()) - static_cast<long>(end - start);
    for (auto c : chips_) {
        if (c.end <= start)
            kept.push_back(c);
        else if (c.start >= end) {
            c.start = static_cast<std::size_t>(static_cast<long>(c.start) + delta);
            c.end = static_cast<std::size_t>(static_cast<long>(c.end) + delta);
            kept.push_back(c);
        }
    }
    chips_ = std::move(kept);
    text_.replace(start, end - start, with);
    cursor_ = anchor_ = start + with.size();
}

std::size_t TextInput::prev_boundary(std::size_t at) const {
    if (at == 0) return 0;
    if (const Chip* c = chip_ending_at(at)) return c->start;
    QString q = QString::fromStdString(text_);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, q);
    f.setPosition(utf16_index(text_, at));
    qsizetype p = f.toPreviousBoundary();
    return p < 0 ? 0 : utf8_offset(q, p);
}

std::size_t TextInput::next_boundary(std::size_t at) const {
    if (at >= text_.size()) return text_.size();
    if (const Chip* c = chip_starting_at(at)) return c->end;
    QString q = QString::fromStdString(text_);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, q);
    f.setPosition(utf16_index(text_, at));
    qsizetype p = f.toNextBoundary();
    return p < 0 ? text_.size() : utf8_offset(q, p);
}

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
    if (!options_.multiline) std::erase_if(clean, [](char c) { return c == '\n' || c == '\r'; });
    if (clean.empty() && cursor_ == anchor_) return;
    record(true);
    auto [a, b] = selection();
    replace_range(a, b, clean);
    changed(cx);
}

void TextInput::backspace(EntityContext& cx) {
    auto [a, b] = selection();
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
    record(false);
    replace_range(a, b, "");
    changed(cx);
}

void TextInput::move_left(bool extend) {
    typing_run_ = false;
    auto [a, b] = selection();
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
    std::size_t line =
        options_.multiline ? text_.rfind('\n', cursor_ == 0 ? 0 : cursor_ - 1) : std::string::npos;
    cursor_ = line == std::string::npos || (cursor_ == 0) ? 0 : line + 1;
    if (!extend) anchor_ = cursor_;
}

void TextInput::move_end(bool extend) {
    typing_run_ = false;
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

void TextInput::set_preedit(std::string text, std::size_t cursor) {
    preedit_ = std::move(text);
    preedit_cursor_ = std::min(cursor, preedit_.size());
}

void TextInput::commit(std::string_view text, EntityContext& cx) {
    preedit_.clear();
    preedit_cursor_ = 0;
    if (!text.empty())
        insert(text, cx);
    else
        cx.notify();
}

Element TextInput::render(ViewContext<TextInput>& cx) {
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
            ecx.notify();
        });
    };
    hooks->commit = [self](const std::string& t) {
        (void)self.update([&](TextInput& in, EntityContext& ecx) { in.commit(t, ecx); });
    };

    double rem = window.rem_size();
    double line_height = std::ceil(rem * 0.875 * 1.3);
    ResolvedText style;
    style.size_px = rem * 0.875;

    std::string shown = display_text();
    bool placeholder = shown.empty() && !options_.placeholder.empty();
    Element field = Element::div()
                        .id(ElementId(options_.id))
                        .key_context("Input")
                        .track_focus(focus_)
                        .input_hooks(hooks)
                        .cursor(CursorStyle::Text)
                        .flex_col()
                        .px_(rems(0.5))
                        .py(px(4))
                        .h(px(line_height * visible_rows() + 8))
                        .text_size(rems(0.875))
                        .border(1, focused ? theme.color("highlight") : theme.color("border"))
                        .rounded(rems(0.375));
    if (options_.multiline)
        field.overflow_y_scroll();
    else
        field.overflow_hidden();

    // Cursor position: measured on the cursor's line of the shown text.
    if (focused) {
        std::size_t shown_cursor = options_.masked ? count_code_points(text_.substr(0, cursor_)) * 3
                                                   : cursor_ + preedit_cursor_;
        std::size_t line_start = shown.rfind('\n', shown_cursor == 0 ? 0 : shown_cursor - 1);
        line_start = line_start == std::string::npos || shown_cursor == 0 ? 0 : line_start + 1;
        int row = static_cast<int>(
            std::count(shown.begin(), shown.begin() + static_cast<long>(line_start), '\n'));
        double x = window.text_measurer().width(
            std::string_view(shown).substr(line_start, shown_cursor - line_start), style);
        field.child(Element::div()
                        .id("caret")
                        .absolute()
                        .left(px(x + rem * 0.5))
                        .top(px(4 + row * line_height))
                        .w(px(1))
                        .h(px(line_height))
                        .bg(theme.color("text")));
    }
    if (placeholder)
        field.child(Element::text(options_.placeholder)
                        .id("placeholder")
                        .text_color(theme.color("muted_text"))
                        .truncate());
    else
        field.child(Element::text(shown).id("value").truncate());

    for (std::size_t i = 0; i < chips_.size(); ++i)
        field.child(Element::div()
                        .id(ElementId("chip", static_cast<std::int64_t>(i)))
                        .hidden()
                        .child(Element::text(chips_[i].label)));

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
        ax.app().platform().write_clipboard(in.selected_text());
        in.insert("", e);
    });
    act(input::Paste{}, [](TextInput& in, EntityContext& e, ActionContext& ax) {
        if (auto t = ax.app().platform().read_clipboard()) in.insert(*t, e);
    });
    act(input::Enter{}, [](TextInput&, EntityContext& e, ActionContext&) {
        e.emit_event(TextInputEvent{TextInputEvent::Kind::Enter});
    });
    act(input::Newline{}, [](TextInput& in, EntityContext& e, ActionContext& ax) {
        if (in.options_.multiline)
            in.insert("\n", e);
        else
            ax.propagate();
    });
    // Up and down move between lines only in a multi-line field; elsewhere they go on.
    act(input::Up{}, [](TextInput& in, EntityContext&, ActionContext& ax) {
        if (!in.options_.multiline) return ax.propagate();
        in.move_home(false);
        in.move_left(false);
    });
    act(input::Down{}, [](TextInput& in, EntityContext&, ActionContext& ax) {
        if (!in.options_.multiline) return ax.propagate();
        in.move_end(false);
        in.move_right(false);
    });
    field.on_focus_in([self](EventContext&) {
        (void)self.update([](TextInput&, EntityContext& e) {
            e.emit_event(TextInputEvent{TextInputEvent::Kind::FocusGained});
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
