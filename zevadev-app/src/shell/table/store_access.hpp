#pragma once

// How the open workspace's store is reached, by kind of workspace. Copies are cheap (shared
// handles) and are handed to background tasks; the kind decides which access checks a read
// runs before it touches the store.
//   0 local:        the command frame (access state, store authorisation, attribution);
//   1 role-fenced:  a cloud workspace whose local reads and edits pass the member's role fence;
//   2 preview:      a cloud workspace still opening, read-only, behind its own lock;
//   3 none:         no workspace is open.

#include <memory>
#include <utility>
#include <variant>

#include "zevadev/desktop_cloud/access_fence.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"

namespace zevadev::storage {
struct GuardedStore;
}

namespace zevadev::app {

struct LocalStoreAccess {
    desktop_runtime::OpenWorkspace workspace;
    std::shared_ptr<const desktop_runtime::AccessState> access;  // the program's
};

struct PreviewStoreAccess {
    std::shared_ptr<storage::GuardedStore> store;  // read-only
};

// Indexed by kind: 0 local, 1 role-fenced, 2 preview, 3 none.
using WorkspaceStoreAccess = std::variant<LocalStoreAccess, desktop_cloud::FencedWorkspace,
                                          PreviewStoreAccess, std::monostate>;

inline WorkspaceStoreAccess local_store_access(
    desktop_runtime::OpenWorkspace workspace,
    std::shared_ptr<const desktop_runtime::AccessState> access) {
    return LocalStoreAccess{std::move(workspace), std::move(access)};
}

}  // namespace zevadev::app
