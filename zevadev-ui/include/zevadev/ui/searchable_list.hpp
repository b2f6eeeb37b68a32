#pragma once

// A list with a search field on top. What it lists is its delegate's: the delegate gives the
// row count and each row's element, takes the search text and draws the empty state; the
// list keeps the selection, moves it with Up and Down, scrolls, and confirms a row on Enter or
// a click (a `ListConfirmed` event). Escape is left to the enclosing elements: the owner binds
// `menu::Cancel` around the list and decides whether it goes further.
//
// A delegate D provides
//   std::size_t row_count() const;
//   std::optional<Element> render_row(std::size_t row, bool selected, const Theme&) const;
//   void search(std::string trimmed_query);
//   Element render_empty(const Theme&) const;

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevadev::ui {

// Emitted by the list entity when a row is confirmed.
struct ListConfirmed {
    std::size_t row = 0;
};

// The search field's text without surrounding white space.
std::string trimmed_search_text(const std::string& text);

// The selection after a step: one row up or down, stopping at the ends; from no selection down
// takes the first row and up the last. None with no rows.
std::optional<std::size_t> step_list_selection(std::optional<std::size_t> selected,
                                               std::size_t count, bool down);

template <class D>
class SearchableList {
public:
    struct Options {
        std::string id = "list";  // the list's element id; rows go inside "<id>-rows"
        std::string placeholder = "Search";
        double width = 280;
        double max_height = 320;
        // With every row this tall, only the rows in view (and a few around them) are drawn,
        // and spacers stand for the others; 0 draws every row.
        double row_height = 0;
    };

    SearchableList(D delegate, Options options)
        : delegate_(std::move(delegate)), options_(std::move(options)) {
        TextInput::Options input;
        input.id = options_.id + "-search";
        input.placeholder = options_.placeholder;
        search_ = make_entity<TextInput>(input);
        selected_ = delegate_.row_count() > 0 ? std::optional<std::size_t>(0) : std::nullopt;
    }

    D& delegate() { return delegate_; }
    const D& delegate() const { return delegate_; }
    std::optional<std::size_t> selected() const { return selected_; }
    void select(std::optional<std::size_t> row) { selected_ = row; }
    const Entity<TextInput>& search_input() const { return search_; }
    const ScrollHandle& scroll() const { return scroll_; }
    void set_width(double w) { options_.width = w; }
    const Options& options() const { return options_; }

    // Puts `text` into the search field and searches with it, as typing would.
    void set_search_text(std::string text) {
        search_.update([&](TextInput& t, EntityContext& cx) { t.set_text(std::move(text), true, cx); });
        run_search();
    }
    // The delegate searches the field's text; the first row is selected when there is one.
    void run_search() {
        delegate_.search(
            trimmed_search_text(search_.read([](const TextInput& t) { return t.text(); })));
        selected_ = delegate_.row_count() > 0 ? std::optional<std::size_t>(0) : std::nullopt;
    }

    Element render(ViewContext<SearchableList>& cx) {
        auto self = cx.weak();
        if (!subscribed_) {
            subscribed_ = search_.template subscribe<TextInputEvent>([self](const TextInputEvent& e) {
                if (e.kind != TextInputEvent::Kind::Changed) return;
                (void)self.update([](SearchableList& l, EntityContext& lcx) {
                    l.run_search();
                    lcx.notify();
                });
            });
        }
        const Theme& theme = cx.app().theme();
        const std::size_t count = delegate_.row_count();
        if (selected_ && *selected_ >= count)
            selected_ = count > 0 ? std::optional<std::size_t>(count - 1) : std::nullopt;
        auto rows = Element::div()
                        .id(options_.id + "-rows")
                        .flex_col()
                        .overflow_y_scroll()
                        .track_scroll(scroll_)
                        .max_h(px(options_.max_height));
        if (count == 0) rows.child(delegate_.render_empty(theme));
        std::size_t first = 0;
        std::size_t last = count;
        if (options_.row_height > 0 && count > 0) {
            constexpr std::size_t kAround = 4;
            const double top = std::max(0.0, scroll_.offset().y);
            first = std::min(count, static_cast<std::size_t>(top / options_.row_height));
            first = first > kAround ? first - kAround : 0;
            last = std::min(count, static_cast<std::size_t>(
                                       (top + options_.max_height) / options_.row_height) +
                                       1 + kAround);
            if (first > 0)
                rows.child(Element::div().flex_none().h(px(first * options_.row_height)));
            // The rows drawn follow the scroll offset, which the wheel moves after this.
            rows.on_scroll_wheel([self](const ScrollWheelEvent&, EventContext&) {
                (void)self.update([](SearchableList&, EntityContext& lcx) { lcx.notify(); });
            });
        }
        for (std::size_t r = first; r < last; ++r) {
            auto row = delegate_.render_row(r, selected_ == r, theme);
            if (!row) continue;
            row->on_click([self, r](const ClickEvent&, EventContext&) {
                (void)self.update([&](SearchableList& l, EntityContext& lcx) {
                    l.selected_ = r;
                    lcx.emit_event(ListConfirmed{r});
                    lcx.notify();
                });
            });
            rows.child(std::move(*row));
        }
        if (last < count)
            rows.child(Element::div().flex_none().h(px((count - last) * options_.row_height)));
        return Element::div()
            .id(options_.id)
            .key_context("List")
            .flex_col()
            .gap(px(4))
            .w(px(options_.width))
            .capture_key_down([self](const KeyDownEvent& e, EventContext& ecx) {
                const auto& k = e.keystroke;
                if (k.modifiers.secondary || k.modifiers.alt || k.modifiers.shift) return;
                if (k.key != "up" && k.key != "down" && k.key != "enter") return;
                ecx.stop_propagation();
                (void)self.update([&](SearchableList& l, EntityContext& lcx) {
                    if (k.key == "enter") {
                        if (l.selected_) lcx.emit_event(ListConfirmed{*l.selected_});
                        return;
                    }
                    l.selected_ = step_list_selection(l.selected_, l.delegate_.row_count(),
                                                      k.key == "down");
                    lcx.notify();
                });
            })
            .child(Element::div()
                       .h(px(30))
                       .px_(px(6))
                       .rounded(px(6))
                       .border(1, theme.color("border"))
                       .child(Element::view(search_)))
            .child(std::move(rows));
    }

private:
    D delegate_;
    Options options_;
    Entity<TextInput> search_;
    ScrollHandle scroll_ = ScrollHandle::make();
    std::optional<std::size_t> selected_;
    std::optional<Subscription> subscribed_;
};

}  // namespace zevadev::ui
