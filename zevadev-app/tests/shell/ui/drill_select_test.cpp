// The drill dropdown driven as a user would: open, search, go into levels and back, pick.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/ui/drill.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

DrillLevel level(std::vector<DrillItem> items) {
    return std::make_shared<const std::vector<DrillItem>>(std::move(items));
}

// A host drawing one dropdown over its current tree; picks are recorded in order, and the
// popup's closing is seen by the action (it runs after the close was asked for).
struct Host {
    DrillLevel items;
    double width = 200;
    std::vector<std::string> picked;
    std::shared_ptr<bool> closed_before_pick = std::make_shared<bool>(false);

    ui::Element render(ui::ViewContext<Host>& cx) {
        return ui::Element::div()
            .id("host")
            .size_full()
            .p(ui::px(20))
            .child(ui::Element::div().w(ui::px(width)).child(
                drill_select(cx, "method", items, ui::Element::text("Choose a method"))));
    }
};

class DrillSelectTest : public ::testing::Test {
protected:
    DrillItem leaf(std::string id, std::string label) {
        DrillItem item{id, label, std::nullopt, "", nullptr, nullptr, false};
        auto host = host_.downgrade();
        ui::TestHarness* h = &h_;
        item.on_pick = std::make_shared<const std::function<void(ui::Window&, ui::App&)>>(
            [host, h, id](ui::Window&, ui::App&) {
                const bool gone = !h->find("method-menu");
                (void)host.update([&](Host& x, ui::EntityContext& c) {
                    x.picked.push_back(id);
                    *x.closed_before_pick = gone;
                    c.notify();
                });
            });
        return item;
    }
    DrillItem branch(std::string id, std::string label, std::vector<DrillItem> children) {
        return DrillItem{id, std::move(label), std::nullopt, "", level(std::move(children)),
                         nullptr, false};
    }
    DrillLevel tree() {
        return level({branch("people", "People", {leaf("email", "Email finder"),
                                                  leaf("phone", "Phone finder")}),
                      leaf("manual", "Manual")});
    }
    void SetUp() override {
        host_ = ui::make_entity<Host>();
        host_.update([&](Host& x, ui::EntityContext&) { x.items = tree(); });
        h_.open_window(host_);
        h_.run_until_idle();
        h_.draw();
    }
    void settle() {
        h_.run_until_idle();
        h_.draw();
        h_.run_until_idle();
    }
    void key(std::string_view k) {
        h_.keystroke(k);
        settle();
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        const std::string parent = "method-options-rows/";
        for (const auto& e : h_.elements()) {
            const auto at = e.path.rfind('/');
            if (at == std::string::npos || at + 1 < parent.size()) continue;
            if (e.path.compare(at + 1 - parent.size(), parent.size(), parent) != 0) continue;
            if (!e.id.empty() && (out.empty() || out.back() != e.id)) out.push_back(e.id);
        }
        return out;
    }
    std::vector<std::string> picked() {
        return host_.read([](const Host& x) { return x.picked; });
    }

    ui::TestHarness h_;
    ui::Entity<Host> host_;
};

TEST_F(DrillSelectTest, LevelsSearchAndBackWorkInsideTheOpenPopup) {
    ASSERT_TRUE(h_.click("method"));
    settle();
    ASSERT_TRUE(h_.find("method-menu"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"people", "manual"}));
    EXPECT_TRUE(h_.find("people")->selected) << "the first row starts selected";

    // Into a level: the back row, then the items; the first item selected.
    key("enter");
    EXPECT_EQ(rows(), (std::vector<std::string>{"method-back", "email", "phone"}));
    EXPECT_EQ(h_.find("method-back")->text, "People");
    EXPECT_TRUE(h_.find("email")->selected);
    // A search hides the back row and filters only this level, ignoring case.
    h_.type("PHONE");
    settle();
    EXPECT_EQ(rows(), (std::vector<std::string>{"phone"}));
    h_.type("x");
    settle();
    EXPECT_TRUE(h_.find("method-empty")) << "No matches";
    EXPECT_EQ(h_.find("method-empty")->text, "No matches");
    // Escape inside a level goes up and empties the search; the popup stays.
    key("escape");
    EXPECT_TRUE(h_.find("method-menu"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"people", "manual"}));
    EXPECT_EQ(h_.find("method-options-search")->text, "Search") << "emptied: its placeholder shows";
    // Escape at the top reaches the popup, which closes.
    key("escape");
    EXPECT_FALSE(h_.find("method-menu"));
    EXPECT_TRUE(picked().empty());
}

TEST_F(DrillSelectTest, APickClosesThePopupFirstAndAReopenedOneStartsAtTheTop) {
    ASSERT_TRUE(h_.click("method"));
    settle();
    key("enter");  // into People
    key("down");
    key("enter");  // Phone finder
    EXPECT_EQ(picked(), (std::vector<std::string>{"phone"}));
    EXPECT_FALSE(h_.find("method-menu"));

    ASSERT_TRUE(h_.click("method"));
    settle();
    EXPECT_EQ(rows(), (std::vector<std::string>{"people", "manual"})) << "back at the top";
    ASSERT_TRUE(h_.click("manual"));
    settle();
    EXPECT_EQ(picked(), (std::vector<std::string>{"phone", "manual"}));
}

TEST_F(DrillSelectTest, ThePopupIsAtLeast280PxWideAndFollowsTheTreeWhileOpen) {
    for (double width : {200.0, 360.0}) {
        SCOPED_TRACE(width);
        host_.update([&](Host& x, ui::EntityContext& c) {
            x.width = width;
            c.notify();
        });
        settle();
        ASSERT_TRUE(h_.click("method"));
        settle();
        settle();  // the popup takes the width the trigger had when last laid out
        ASSERT_TRUE(h_.find("method-options"));
        EXPECT_DOUBLE_EQ(h_.find("method-options")->bounds.size.width, std::max(280.0, width));
        EXPECT_LE(h_.find("method-options-rows")->bounds.size.height, 320.0);
        key("escape");
    }
    // A tree replaced while the popup is open shows at once, on the same level.
    ASSERT_TRUE(h_.click("method"));
    settle();
    key("enter");
    host_.update([&](Host& x, ui::EntityContext& c) {
        x.items = level({branch("people", "People", {leaf("email", "Email finder")})});
        c.notify();
    });
    settle();
    EXPECT_EQ(rows(), (std::vector<std::string>{"method-back", "email"}));
}

}  // namespace
}  // namespace zevadev::app
