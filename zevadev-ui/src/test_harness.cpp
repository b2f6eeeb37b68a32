/*
 * Runs an App on a fake platform and a fake clock, so a test can drive a window from code. Input
 * methods send window events and then call run_until_idle, which alternates queued tasks and
 * redraws until no window is dirty. Queries read the window's current frame, so after an input
 * call they see its result. open_window has to come before any input, because window() asserts
 * that a window exists; the queries return empty results without one.
 */
#include "zevadev/ui/test_harness.hpp"

#include "input_method.hpp"
#include "zevadev/platform/assert.hpp"

#include <QInputMethodEvent>

namespace zevadev::ui {
namespace {

// Joins the text of the whole subtree in child order with no separator, so a row of "Save" and
// "As" reads "SaveAs".
void collect_text(const Element& e, std::string& out) {
    if (e.kind() == Element::Kind::Text) out += e.layout.display_text;
    for (const auto& c : e.children_ref()) collect_text(c, out);
}

// The typed keystroke of a character on a US keyboard.
Keystroke typed_for_char(char c) {
    // The two tables pair up by position and must stay equal in length: '%' is at index 5 in the
    // first and '5' at index 5 in the second.
    static const std::string_view shifted = "~!@#$%^&*()_+{}|:\"<>?";
    static const std::string_view plain = "`1234567890-=[]\\;',./";
    Keystroke k;
    k.key_char = std::string(1, c);
    if (c == ' ') {
        k.key = "space";
    } else if (c >= 'A' && c <= 'Z') {
        k.key = std::string(1, static_cast<char>(c - 'A' + 'a'));
        k.modifiers.shift = true;
    } else if (auto pos = shifted.find(c); pos != std::string_view::npos) {
        k.key = std::string(1, plain[pos]);
        k.modifiers.shift = true;
    } else {
        k.key = std::string(1, c);
    }
    return k;
}

}  // namespace

TestHarness::TestHarness() : clock_(std::make_shared<FakeClock>()) {
    auto platform = std::make_unique<FakePlatform>();
    // The raw pointer is taken before ownership moves into the app, and it is valid as long as
    // app_ is.
    platform_ = platform.get();
    app_ = std::make_unique<App>(std::move(platform), clock_, 2);
    app_->init_component_kit();
}

TestHarness::~TestHarness() {
    // Pending tasks run while the app still exists, and the app goes before the other members do.
    app_->executors().run_until_idle();
    app_.reset();
}

Window& TestHarness::open_window(AnyView root, Size size) {
    WindowOptions o;
    o.bounds = Bounds{{0, 0}, size};
    auto w = app_->open_window(o, [root](Window&) { return root; });
    ZV_ASSERT(w.has_value(), "headless window did not open");
    // Later calls act on the window opened last.
    window_ = *w;
    return *window_;
}

Window& TestHarness::window() {
    ZV_ASSERT(window_ != nullptr, "no window opened");
    return *window_;
}

void TestHarness::draw() { app_->flush_redraws(); }

void TestHarness::run_until_idle() {
    // Tasks can dirty a window and a redraw can queue tasks, so both repeat until a round ends
    // with no dirty window. The limit stops a view that dirties itself on each draw from hanging
    // the test; after 100 rounds it returns without an error.
    for (int round = 0; round < 100; ++round) {
        app_->executors().run_until_idle();
        bool dirty = false;
        for (auto* w : app_->windows()) dirty = dirty || w->dirty();
        if (!dirty) return;
        app_->flush_redraws();
    }
}

void TestHarness::advance_clock(Duration d) {
    clock_->advance(d);
    run_until_idle();
}

std::vector<ElementRecord> TestHarness::elements() const {
    std::vector<ElementRecord> out;
    if (!window_) return out;
    for (const auto& n : window_->frame().nodes) {
        const Element& e = *n.element;
        // Nodes with no id, text, tooltip or description are left out, since a query could not
        // tell them apart.
        if (e.element_id().empty() && e.kind() != Element::Kind::Text &&
            e.tooltip_text().empty() && e.description_text().empty())
            continue;
        ElementRecord r;
        r.path = e.layout.path;
        r.id = e.element_id().empty() ? std::string() : e.element_id().text();
        r.bounds = e.layout.bounds;
        collect_text(e, r.text);
        r.tooltip = e.tooltip_text();
        r.description = e.description_text();
        r.disabled = e.is_disabled();
        r.selected = e.is_selected();
        r.checked = e.is_checked();
        r.focused = n.focused;
        r.hovered = n.hovered;
        if (e.layout.hidden) continue;
        out.push_back(std::move(r));
    }
    return out;
}

// The first match in frame order wins, here and in the two lookups below.
std::optional<ElementRecord> TestHarness::find(std::string_view id) const {
    for (auto& r : elements())
        if (r.id == id) return r;
    return std::nullopt;
}

std::optional<ElementRecord> TestHarness::find_suffix(std::string_view suffix) const {
    for (auto& r : elements())
        if (r.path.size() >= suffix.size() && r.path.ends_with(suffix)) return r;
    return std::nullopt;
}

// Compares the whole joined text, not a part of it. A container with an id can match as well as
// the text element inside it.
std::optional<ElementRecord> TestHarness::find_text(std::string_view text) const {
    for (auto& r : elements())
        if (r.text == text) return r;
    return std::nullopt;
}

std::optional<std::vector<CanvasCommand>> TestHarness::canvas(std::string_view id) const {
    if (!window_) return std::nullopt;
    for (const auto& n : window_->frame().nodes) {
        const Element& e = *n.element;
        if (e.layout.hidden || !e.canvas_paint() || e.element_id().empty()) continue;
        if (e.element_id().text() != id) continue;
        // An empty list means the canvas exists but has no recorded commands, while nullopt means
        // no visible canvas has this id.
        if (!e.layout.canvas) return std::vector<CanvasCommand>{};
        return *e.layout.canvas;
    }
    return std::nullopt;
}

std::vector<ElementRecord> TestHarness::find_prefix(std::string_view prefix) const {
    std::vector<ElementRecord> out;
    for (auto& r : elements())
        if (r.id.starts_with(prefix)) out.push_back(r);
    return out;
}

void TestHarness::click_at(Point p, MouseButton b, Modifiers m) {
    // The move comes first so that hover state is up to date when the button goes down.
    window().mouse_move({p, std::nullopt, m});
    window().mouse_down({p, b, m, 1});
    window().mouse_up({p, b, m, 1});
    run_until_idle();
}

bool TestHarness::click(std::string_view id, MouseButton b, Modifiers m) {
    auto r = find(id);
    if (!r) return false;
    // Aim at the visible part, in case the element is partly scrolled away.
    click_at(r->bounds.center(), b, m);
    return true;
}

bool TestHarness::double_click(std::string_view id) {
    auto r = find(id);
    if (!r) return false;
    Point p = r->bounds.center();
    // The position is looked up once and nothing is redrawn between the presses, so both land on
    // the same point and the fake clock does not advance between them.
    window().mouse_down({p, MouseButton::Left, {}, 1});
    window().mouse_up({p, MouseButton::Left, {}, 1});
    window().mouse_down({p, MouseButton::Left, {}, 1});
    window().mouse_up({p, MouseButton::Left, {}, 1});
    run_until_idle();
    return true;
}

void TestHarness::move_to(Point p) {
    window().mouse_move({p, std::nullopt, {}});
    run_until_idle();
}

bool TestHarness::hover(std::string_view id) {
    auto r = find(id);
    if (!r) return false;
    move_to(r->bounds.center());
    return true;
}

bool TestHarness::drag(std::string_view id, Point to) {
    auto r = find(id);
    if (!r) return false;
    Point from = r->bounds.center();
    window().mouse_move({from, std::nullopt, {}});
    window().mouse_down({from, MouseButton::Left, {}, 1});
    run_until_idle();
    constexpr int steps = 4;
    for (int i = 1; i <= steps; ++i) {
        // Moves in equal steps and ends exactly on the target: from x 10 to 50 the stops are 20,
        // 30, 40 and 50. Each move reports the left button as held, which handlers such as the
        // table's check, and a redraw follows each one.
        Point p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
        window().mouse_move({p, MouseButton::Left, {}});
        run_until_idle();
    }
    window().mouse_up({to, MouseButton::Left, {}, 1});
    run_until_idle();
    return true;
}

bool TestHarness::scroll(std::string_view id, Point delta) {
    auto r = find(id);
    if (!r) return false;
    Point p = r->bounds.center();
    // The pointer is placed over the element before the wheel event is sent there.
    window().mouse_move({p, std::nullopt, {}});
    window().scroll_wheel({p, delta, {}});
    run_until_idle();
    return true;
}

void TestHarness::type(std::string_view text) {
    // ASCII goes key by key; other text arrives as a whole, as an input method would send it.
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            Keystroke k = typed_for_char(static_cast<char>(c));
            window().key_down(k);
            ++i;
        } else {
            // i is on a lead byte and j skips the continuation bytes (10xxxxxx), so each call
            // inserts one code point: "é" is two bytes and moves i by 2.
            std::size_t j = i + 1;
            while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
            window().insert_text(std::string(text.substr(i, j - i)));
            i = j;
        }
        run_until_idle();
    }
}

bool TestHarness::keystroke(std::string_view text) {
    auto k = Keystroke::parse(text);
    ZV_ASSERT(k.has_value(), "test keystroke does not parse");
    // Adds the character that a real key press would produce. "shift-a" keeps the key "a" and gets
    // "A", and "shift-1" gets "!". Named keys other than space get no character.
    if (k->key.size() == 1) {
        char c = k->key[0];
        k->key_char = std::string(1, c);
        static const std::string_view plain = "`1234567890-=[]\\;',./";
        static const std::string_view up = "~!@#$%^&*()_+{}|:\"<>?";
        if (auto pos = up.find(c); pos != std::string_view::npos) {
            // "secondary-+" is typed as Ctrl+Shift+= on a keyboard: send that press.
            k->key = std::string(1, plain[pos]);
            k->modifiers.shift = true;
        } else if (k->modifiers.shift) {
            if (auto p = plain.find(c); p != std::string_view::npos)
                k->key_char = std::string(1, up[p]);
            else if (c >= 'a' && c <= 'z')
                k->key_char = std::string(1, static_cast<char>(c - 'a' + 'A'));
        }
    } else if (k->key == "space") {
        k->key_char.emplace(1, ' ');
    }
    // The result tells whether the window handled the key, taken before the redraw.
    bool handled = window().key_down(*k);
    run_until_idle();
    return handled;
}

bool TestHarness::dispatch(std::string_view action_name) {
    auto a = ActionRegistry::global().build(action_name);
    ZV_ASSERT(a.has_value(), "dispatch of an unregistered action");
    bool handled = window().dispatch_action(**a);
    run_until_idle();
    return handled;
}

void TestHarness::ime_preedit(const std::string& text) {
    // The event holds pre-edit text and no commit string, so it shows a composition in progress.
    QInputMethodEvent e(QString::fromStdString(text), {});
    deliver_input_method_event(window(), e);
    run_until_idle();
}

void TestHarness::ime_commit(const std::string& text) {
    // A default event has an empty pre-edit, so the commit also ends any composition.
    QInputMethodEvent e;
    e.setCommitString(QString::fromStdString(text));
    deliver_input_method_event(window(), e);
    run_until_idle();
}

}  // namespace zevadev::ui
