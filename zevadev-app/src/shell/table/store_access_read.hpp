#pragma once

// A background read through the access route of the workspace's kind, under the read deadline:
// a local workspace through the command frame (access state and store authorisation, then the
// reader alone, never the writer's lock; a store with no reader, in memory, on the writer under
// the frame), a role-fenced one through the member's fence, a
// workspace still opening from its read-only store or refused, none refused.

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "shell/table/store_access.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_runtime/command/read_deadline.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::app {

// Runs `read` (a store read returning std::expected<T, StorageError>) through `access`'s route.
// A workspace still opening is refused with `opening_refusal` when one is given, else read from
// its read-only store. Refusals come back as their sentences.
template <class T, class Read>
std::expected<desktop_runtime::DeadlineRead<T>, std::string> run_store_access_read(
    const WorkspaceStoreAccess& access, Read read, desktop_runtime::ReadCancel cancel,
    std::chrono::nanoseconds limit, std::optional<std::string_view> opening_refusal) {
    namespace dr = desktop_runtime;
    using Outcome = std::expected<dr::DeadlineRead<T>, std::string>;
    struct Route {
        Read& read;
        dr::ReadCancel& cancel;
        std::chrono::nanoseconds limit;
        std::optional<std::string_view> opening_refusal;
        Outcome operator()(const LocalStoreAccess& local) const {
            auto open = local.workspace;
            if (!open.reader) {
                // A store without a second connection (in memory) is read under the frame on
                // the writer; the access checks are the same.
                auto result = dr::run_command(
                    open, *local.access, dr::WorkspaceCapability::Read,
                    [&](const storage::StoreHandle& store)
                        -> std::expected<dr::DeadlineRead<T>, model::StorageError> {
                        return dr::read_with_deadline(store, read, limit, cancel);
                    });
                if (!result) return std::unexpected(result.error().display());
                return std::move(*result);
            }
            auto result = dr::run_deadline_read_command(open, *local.access,
                                                        dr::WorkspaceCapability::Read, read,
                                                        limit, cancel);
            if (!result) return std::unexpected(result.error().display());
            return std::move(*result);
        }
        Outcome operator()(const desktop_cloud::FencedWorkspace& fenced) const {
            auto result = desktop_cloud::run_role_fenced_edit(
                fenced, dr::WorkspaceCapability::Read,
                [&](const storage::StoreHandle& store)
                    -> std::expected<dr::DeadlineRead<T>, model::StorageError> {
                    return dr::read_with_deadline(store, read, limit, cancel);
                });
            if (!result) return std::unexpected(result.error().display());
            return std::move(*result);
        }
        Outcome operator()(const PreviewStoreAccess& preview) const {
            if (opening_refusal || !preview.store)
                return std::unexpected(std::string(opening_refusal.value_or(
                    dr::user_errors::kStoreUnavailable.message)));
            std::lock_guard lock(preview.store->mutex);
            return dr::read_with_deadline(preview.store->writer, read, limit, cancel);
        }
        Outcome operator()(std::monostate) const {
            return std::unexpected(std::string(dr::user_errors::kStoreUnavailable.message));
        }
    };
    return std::visit(Route{read, cancel, limit, opening_refusal}, access);
}

}  // namespace zevadev::app
