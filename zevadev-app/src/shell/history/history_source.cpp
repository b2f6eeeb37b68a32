/*
 * Works out the name each commit's actor is shown under. collect_history_source copies ids and
 * names out of the shell, run_history_load fetches missing member names and then labels the page
 * it reads, and keep_member_names puts fetched names back on the shell. The middle step works on
 * that copy and one directory handle, so it doesn't touch Shell.
 */
#include "shell/history/history_source.hpp"

#include <algorithm>

#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"

namespace zevadev::app {

std::string actor_label(const ActorNamingContext& names, std::string_view actor_id) {
    static constexpr std::string_view kLocalIds[] = {"local", "user_local", "local_user",
                                                      "agent_local", "desktop_local"};
    const bool own = std::ranges::find(kLocalIds, actor_id) != std::end(kLocalIds) ||
                     std::ranges::find(names.own_ids, actor_id) != names.own_ids.end();
    if (own) return names.own_name && !names.own_name->empty() ? *names.own_name : "You";
    // A list that is present but empty still counts as known, so an id not matched above becomes a
    // former member; only a missing list gives the last fallback.
    if (names.member_names) {
        const auto it = names.member_names->find(std::string(actor_id));
        return it != names.member_names->end() ? it->second : "Former member";
    }
    return "Workspace member";
}

HistorySource collect_history_source(const Shell& shell) {
    HistorySource source;
    if (shell.account_user_id && !shell.account_user_id->empty())
        source.own_ids.push_back(*shell.account_user_id);
    if (shell.member_directory) {
        if (auto subject = shell.member_directory->signed_in_subject_id(); subject && !subject->empty())
            source.own_ids.push_back(std::move(*subject));
        const auto& kept = shell.member_names;
        // An expired directory locks to null, which cannot equal the non-null one tested above.
        if (kept && kept->directory.lock() == shell.member_directory)
            source.member_names = kept->names;
        else
            source.cloud_context = shell.member_directory;
    }
    source.own_name = history_own_name(shell);
    return source;
}

std::optional<FetchedMemberNames> fetch_member_names(HistorySource& source) {
    auto directory = std::move(source.cloud_context);
    source.cloud_context.reset();
    if (!directory) return std::nullopt;
    auto members = directory->fetch_members();
    if (!members) return std::nullopt;
    // Copied before the move below, since the source and the result both need the names.
    source.member_names = *members;
    return FetchedMemberNames{std::move(*members), directory};
}

HistoryLoadAnswer run_history_load(HistorySource source,
                                   const std::function<HistoryPageAnswer()>& read_page) {
    // The empty error is a placeholder until the page is read. The fetch has to run here, before
    // the next statement moves the source's names out.
    HistoryLoadAnswer answer{HistoryPageAnswer(std::unexpect), fetch_member_names(source)};
    const ActorNamingContext names{std::move(source.own_ids), std::move(source.own_name),
                                   std::move(source.member_names)};
    answer.page = read_page();
    if (answer.page) {
        for (auto& e : answer.page->entries) e.actor_label = actor_label(names, e.actor_id);
        // Actors are offered under the names their rows show.
        for (auto& o : answer.page->facets)
            if (o.field == storage::CommitFilterField::actor) o.label = actor_label(names, o.value);
    }
    return answer;
}

void keep_member_names(Shell& shell, std::optional<FetchedMemberNames> fetched) {
    // Without the null test, an expired directory would equal an absent one on the next line.
    if (!fetched || !shell.member_directory) return;
    if (fetched->directory.lock() != shell.member_directory) return;
    shell.member_names = std::move(*fetched);
}

}  // namespace zevadev::app
