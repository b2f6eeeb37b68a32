#pragma once

// One connection to a workspace database and what goes with it.
//
// A handle is made by one opener and released once: releasing it wipes its key, closes its
// descriptor on the database file and closes its connection. Writers carry the workspace key and
// a descriptor that proves, on every identity check, that the path still names the file that is
// open; readers and in-memory stores carry neither.

#include <expected>
#include <optional>
#include <set>
#include <string>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/file_ops.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle {
public:
    StoreHandle(std::string path, sqlite3* connection, platform::UniqueFd descriptor,
                std::optional<platform::SecretBytes> key, bool reader) noexcept;
    StoreHandle(StoreHandle&& other) noexcept;
    StoreHandle& operator=(StoreHandle&& other) noexcept;
    StoreHandle(const StoreHandle&) = delete;
    StoreHandle& operator=(const StoreHandle&) = delete;
    ~StoreHandle();

    // The database file's path; ":memory:" for an in-memory store.
    const std::string& path() const noexcept { return path_; }
    // Empty until the opener adopts the database's workspace.
    const std::string& workspace_id() const noexcept { return workspace_id_; }
    void set_workspace_id(std::string id) { workspace_id_ = std::move(id); }

    sqlite3* connection() const noexcept { return connection_; }
    // The descriptor on the database file, -1 when none.
    int descriptor() const noexcept { return descriptor_.get(); }
    void set_descriptor(platform::UniqueFd fd) noexcept { descriptor_ = std::move(fd); }
    const std::optional<platform::SecretBytes>& key() const noexcept { return key_; }
    bool is_reader() const noexcept { return reader_; }
    bool is_in_memory() const noexcept { return path_ == ":memory:"; }
    // The enrichment runs this handle planned or started (run_queue.hpp). Process bookkeeping
    // beside the connection, so a handle borrowed as const may still add to it.
    std::set<std::string>& live_runs() const noexcept { return live_runs_; }

private:
    void release() noexcept;

    std::string path_;
    std::string workspace_id_;
    sqlite3* connection_ = nullptr;
    platform::UniqueFd descriptor_;
    std::optional<platform::SecretBytes> key_;
    bool reader_ = false;
    mutable std::set<std::string> live_runs_;
};

// A consistent multi-statement read: one deferred transaction, ended when the guard goes, so the
// next read starts from a fresh snapshot.
class ReadSnapshot {
public:
    static std::expected<ReadSnapshot, model::StorageError> begin(const StoreHandle& reader);
    // Joins the caller's open transaction (read or write) instead, and then ends nothing.
    static std::expected<ReadSnapshot, model::StorageError> begin_or_join(sqlite3* db);
    ReadSnapshot(ReadSnapshot&& other) noexcept : db_(other.db_), owns_(other.owns_) {
        other.db_ = nullptr;
    }
    ReadSnapshot& operator=(ReadSnapshot&&) = delete;
    ReadSnapshot(const ReadSnapshot&) = delete;
    ~ReadSnapshot();

    // False when joined: what is read may still be rolled back with the caller's transaction.
    bool owns() const noexcept { return owns_; }

private:
    ReadSnapshot(sqlite3* db, bool owns) : db_(db), owns_(owns) {}
    sqlite3* db_;
    bool owns_;
};

}  // namespace zevadev::storage
