// Who the history views name: the actor labels, the member names a load fetches once per
// cloud workspace directory, and which of them the shell keeps.
#include "shell/history/history_source.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "shell/shell_window_fixture.hpp"

namespace zevadev::app {
namespace {

// Answers each fetch with the result given at construction, a name map or an error text, and
// counts the calls. Tests share one through a shared_ptr, so they can check both how often a load
// fetched and whether it still holds the directory afterwards.
class FakeDirectory : public MemberDirectory {
public:
    explicit FakeDirectory(std::expected<MemberNameMap, std::string> members)
        : members_(std::move(members)) {}
    // Empty unless a test sets subject first, so by default the directory adds no second id to the
    // user's own ids.
    std::optional<std::string> signed_in_subject_id() override { return subject; }
    std::expected<MemberNameMap, std::string> fetch_members() override {
        // Counted before the answer is given, so a fetch that ends in an error counts too.
        ++fetches;
        return members_;
    }
    std::optional<std::string> subject;
    // Atomic so that a fetch on one thread and a check on another do not race.
    std::atomic<int> fetches = 0;

private:
    // Returned by copy, so the same directory can serve several loads with an unchanged answer.
    std::expected<MemberNameMap, std::string> members_;
};

// Sets three naming contexts against the same kinds of actor. An absent member map and a map that
// lacks the id give different labels: usr_9 without a map is "Workspace member", while usr_gone
// with a map is "Former member".
TEST(ActorLabel, OwnIdsMembersAndStrangers) {
    const ActorNamingContext nobody;
    // Own id and own name but no member map. The name also labels agent_local, which is not among
    // the own ids.
    const ActorNamingContext named{{"usr_7"}, "Ada Byron", std::nullopt};
    // A member map but no own name, so the user's own id falls back to "You" although the map does
    // not list it.
    const ActorNamingContext cloud{{"usr_7"}, std::nullopt, MemberNameMap{{"usr_9", "Grace"}}};
    struct Case {
        const ActorNamingContext* names;
        const char* actor;
        const char* label;
    } cases[] = {
        {&nobody, "desktop_local", "You"},
        {&nobody, "local", "You"},
        {&nobody, "usr_7", "Workspace member"},
        {&named, "usr_7", "Ada Byron"},
        {&named, "agent_local", "Ada Byron"},
        {&named, "usr_9", "Workspace member"},
        {&cloud, "usr_7", "You"},
        {&cloud, "usr_9", "Grace"},
        {&cloud, "usr_gone", "Former member"},
    };
    for (const auto& c : cases) EXPECT_EQ(actor_label(*c.names, c.actor), c.label) << c.actor;
}

// Builds a page with one commit and one actor facet for each id, in the given order, then a single
// action_type facet. That last facet therefore sits at the index equal to the number of actors:
// three actors put "Rows" at facets[3].
storage::TableHistoryPage page_by(std::vector<std::string> actors) {
    storage::TableHistoryPage page;
    for (auto& a : actors) {
        storage::TableHistoryCommit e;
        e.commit_id = "c_" + a;
        // Copied rather than moved, because the facet below still needs the id for both its value
        // and its label.
        e.actor_id = a;
        page.entries.push_back(std::move(e));
        page.facets.push_back({a, a, 1, storage::CommitFilterField::actor});
    }
    page.facets.push_back({"rows", "Rows", 2, storage::CommitFilterField::action_type});
    return page;
}

// Runs the load four times: with names to fetch, with names at hand, with a failing fetch and with
// a failing page. The page and the fetched names are separate parts of the answer, so either can
// be missing without the other.
TEST(RunHistoryLoad, NamesRowsAndActorChoicesWithWhatItFetched) {
    auto directory = std::make_shared<FakeDirectory>(MemberNameMap{{"usr_9", "Grace"}});
    HistorySource source;
    source.own_ids = {"usr_7"};
    source.cloud_context = directory;
    // The source is moved in, and its directory pointer goes with it, which the use count below
    // depends on. Of the three actors, usr_7 is an own id, usr_9 is in the fetched map and usr_x
    // is in neither.
    auto answer = run_history_load(std::move(source), [] { return page_by({"usr_7", "usr_9", "usr_x"}); });
    ASSERT_TRUE(answer.page);
    EXPECT_EQ(answer.page->entries[0].actor_label, "You");
    EXPECT_EQ(answer.page->entries[1].actor_label, "Grace");
    EXPECT_EQ(answer.page->entries[2].actor_label, "Former member");
    EXPECT_EQ(answer.page->facets[1].label, "Grace");
    EXPECT_EQ(answer.page->facets[3].label, "Rows") << "only actor choices are renamed";
    ASSERT_TRUE(answer.fetched);
    EXPECT_EQ(answer.fetched->names.at("usr_9"), "Grace");
    // The answer refers to the directory weakly, so the shell can tell whose names these are
    // without the answer keeping the directory alive. The pointer from lock() is gone by the end
    // of this statement and does not add to the next count.
    EXPECT_EQ(answer.fetched->directory.lock(), directory);
    EXPECT_EQ(directory.use_count(), 1) << "the load lets go of the directory";

    // Names at hand: nothing is fetched.
    HistorySource known;
    // No directory is set here, so the label can come only from this map. "Grace H." differs from
    // the "Grace" of the first load, which shows that nothing was carried over.
    known.member_names = MemberNameMap{{"usr_9", "Grace H."}};
    answer = run_history_load(std::move(known), [] { return page_by({"usr_9"}); });
    EXPECT_FALSE(answer.fetched);
    EXPECT_EQ(answer.page->entries[0].actor_label, "Grace H.");

    // A fetch that fails (signed out meanwhile) leaves the actors generic; the page still lists.
    auto signed_out = std::make_shared<FakeDirectory>(std::unexpected(std::string("Sign in required.")));
    HistorySource failing;
    failing.cloud_context = signed_out;
    answer = run_history_load(std::move(failing), [] { return page_by({"usr_9", "local"}); });
    EXPECT_FALSE(answer.fetched);
    ASSERT_TRUE(answer.page);
    // Without a map the load cannot know whether usr_9 has left, so the label stays generic
    // instead of "Former member". The local actor needs no map and is still "You".
    EXPECT_EQ(answer.page->entries[0].actor_label, "Workspace member");
    EXPECT_EQ(answer.page->entries[1].actor_label, "You");
    EXPECT_EQ(signed_out.use_count(), 1);

    // A failed page still reports the names it fetched.
    HistorySource again;
    again.cloud_context = directory;
    answer = run_history_load(std::move(again),
                              [] { return HistoryPageAnswer(std::unexpected(std::string("disk"))); });
    EXPECT_FALSE(answer.page);
    EXPECT_TRUE(answer.fetched);
}

// Opens a shell on one table. The base SetUp has to run first, and the table is made before the
// window opens.
class HistorySourceShell : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        ids_ = make_tables({"Leads"});
        open();
    }
    std::vector<std::string> ids_;
};

// Follows the kept names through a change of directory. collect_history_source decides what a load
// gets, and keep_member_names decides what the shell stores; both compare the names' directory
// with the one the shell holds now.
TEST_F(HistorySourceShell, TheShellKeepsNamesOnlyForTheDirectoryItHolds) {
    auto first = std::make_shared<FakeDirectory>(MemberNameMap{{"usr_9", "Grace"}});
    // Gives the user a second own id, which is listed after the account id.
    first->subject = "sub_1";
    change([&](Shell& s) {
        s.account_user_id = "usr_7";
        s.full_name = "  Ada  ";
        s.member_directory = first;
        auto source = collect_history_source(s);
        EXPECT_EQ(source.own_ids, (std::vector<std::string>{"usr_7", "sub_1"}));
        EXPECT_EQ(source.own_name, "Ada");
        EXPECT_FALSE(source.member_names);
        EXPECT_EQ(source.cloud_context, first) << "no names yet: the load fetches them";

        // Kept names of this directory are reused and the directory is not passed on.
        keep_member_names(s, FetchedMemberNames{{{"usr_9", "Grace"}}, first});
        // A collected source is a snapshot, so it has to be collected again to see the names just
        // kept.
        source = collect_history_source(s);
        ASSERT_TRUE(source.member_names);
        EXPECT_EQ(source.member_names->at("usr_9"), "Grace");
        EXPECT_FALSE(source.cloud_context);

        // Another directory: the kept names are not its own, and names of the old one are dropped.
        auto second = std::make_shared<FakeDirectory>(MemberNameMap{});
        // Swaps the directory while the shell still has names from the first one. The next source
        // must leave those names out and pass the new directory on, so that the load fetches
        // afresh.
        s.member_directory = second;
        source = collect_history_source(s);
        EXPECT_FALSE(source.member_names);
        EXPECT_EQ(source.cloud_context, second);
        keep_member_names(s, FetchedMemberNames{{{"usr_1", "Old"}}, first});
        // Reads through s.member_names, so it counts on the names kept earlier still being there
        // after the swap.
        EXPECT_FALSE(s.member_names->names.contains("usr_1"));
        s.member_directory.reset();
        // These names come from the directory held a moment ago. With none held there is nothing
        // to match, so they are dropped as well.
        keep_member_names(s, FetchedMemberNames{{{"usr_1", "Old"}}, second});
        EXPECT_FALSE(s.member_names->names.contains("usr_1")) << "no directory held";
    });
}

// Checks the same rules through the panel's own refresh, where the fetch count shows whether the
// kept names were reused.
TEST_F(HistorySourceShell, RailLoadsFetchOncePerDirectoryAndKeepNamesFromStaleAnswers) {
    auto directory = std::make_shared<FakeDirectory>(MemberNameMap{{"usr_9", "Grace"}});
    change([&](Shell& s) {
        s.member_directory = directory;
        s.history_panel_open = true;
        refresh_history_panel(s, h_->app());
    });
    EXPECT_EQ(directory->fetches, 1);
    EXPECT_EQ(text("history-actor:0"), "You");
    change([&](Shell& s) { refresh_history_panel(s, h_->app()); });
    EXPECT_EQ(directory->fetches, 1) << "the kept names serve the next load";

    // An answer for an older reset is dropped, but the names it brings are kept.
    auto next = std::make_shared<FakeDirectory>(MemberNameMap{});
    change([&](Shell& s) {
        s.member_directory = next;
        // Taken before the stale answer is applied. The answer carries an empty page, so using it
        // would show as a changed row count.
        const auto rows = s.history.entries.size();
        // One generation behind the current one marks the answer as stale. Its names belong to the
        // directory the shell now holds, so they are kept while the page is thrown away.
        apply_history_rail_page(s, {storage::TableHistoryPage{}, FetchedMemberNames{{{"usr_2", "Lin"}}, next}},
                                s.history.generation - 1, ids_[0], false);
        EXPECT_EQ(s.history.entries.size(), rows);
        ASSERT_TRUE(s.member_names);
        EXPECT_EQ(s.member_names->names.at("usr_2"), "Lin");
    });
}

}  // namespace
}  // namespace zevadev::app
