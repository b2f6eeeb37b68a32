#pragma once

// Who a history load names: the device's own actors, the signed-in user's name and, for a cloud
// workspace, its members by name. Both history views (the rail and the version-control page)
// read their pages through `run_history_load`.
//
// Design notes
// - A `MemberDirectory` stands for the open cloud workspace's access context: it reaches the
//   workspace's member list behind its own access fence. Names fetched from one are kept with it
//   (weakly); a load under that same directory reuses them, a new directory fetches again.
// - A failed fetch is never shown: non-own actors are then named "Workspace member".
// - The fetch and the page read run on a background task; the directory handle the source
//   carries is released there, whatever the outcome.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/vc/history_rail.hpp"

namespace zevadev::app {

class Shell;

using MemberNameMap = std::map<std::string, std::string>;  // actor id -> display name

class MemberDirectory {
public:
    virtual ~MemberDirectory() = default;
    // The signed-in subject of the workspace's administration target; none when the target
    // cannot be had.
    virtual std::optional<std::string> signed_in_subject_id() = 0;
    // The instance's and the workspace's members by actor id, or why not (access changed,
    // signed out, no device credential, a busy session, a failed token or request).
    virtual std::expected<MemberNameMap, std::string> fetch_members() = 0;
};

// Member names with the directory they were fetched from.
struct FetchedMemberNames {
    MemberNameMap names;
    std::weak_ptr<MemberDirectory> directory;
};

struct ActorNamingContext {
    std::vector<std::string> own_ids;  // ids meaning the signed-in user
    std::optional<std::string> own_name;
    std::optional<MemberNameMap> member_names;  // none for a local workspace and until fetched
};

struct HistorySource {
    std::vector<std::string> own_ids;
    std::optional<std::string> own_name;
    std::optional<MemberNameMap> member_names;
    // Passed only while no member names are at hand, to fetch them with.
    std::shared_ptr<MemberDirectory> cloud_context;
};

using HistoryPageAnswer = std::expected<storage::TableHistoryPage, std::string>;

struct HistoryLoadAnswer {
    HistoryPageAnswer page;
    std::optional<FetchedMemberNames> fetched;  // only when this load fetched names
};

// "You" (or the own name) for the device's own actors and the own ids; a known member list
// names the rest, "Former member" for an id it lacks; else "Workspace member".
std::string actor_label(const ActorNamingContext& names, std::string_view actor_id);

// The own ids (the account's user id, then the workspace's signed-in subject), the own name
// (the settings' display name, else the account's name, trimmed) and the member names kept
// for the shell's current directory, or that directory to fetch them with.
HistorySource collect_history_source(const Shell& shell);

// Fills the source's member names from its directory; the names fetched, none when the source
// carries no directory or the fetch failed. The source's directory is released either way.
std::optional<FetchedMemberNames> fetch_member_names(HistorySource& source);

// The background step of both views: names the actors, then reads the page with `read_page`
// and labels its entries' actors and its actor choices.
HistoryLoadAnswer run_history_load(HistorySource source,
                                   const std::function<HistoryPageAnswer()>& read_page);

// Keeps names a load fetched when the shell still holds the very directory they came from
// (replacing the names kept); otherwise drops them.
void keep_member_names(Shell& shell, std::optional<FetchedMemberNames> fetched);

}  // namespace zevadev::app
