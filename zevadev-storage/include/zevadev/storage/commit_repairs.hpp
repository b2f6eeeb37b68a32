#pragma once

// Repairs of version-control rows that run after the migrations on every open: short ids for
// commits that have none, and the commit-list metadata rebuilt to agree with `commits`.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

// Gives every commit without a short id one derived from its id (a random one after a
// collision, at most 8 tries). Each update commits by itself, so progress survives a failure.
std::expected<void, model::StorageError> backfill_commit_short_ids(sqlite3* db);

// The short id derived from a commit id: the first 7 bytes of its SHA-256, each by its low 5 bits
// into "0123456789abcdefghjkmnpqrstvwxyz".
std::string derived_short_id(std::string_view commit_id);

// Rewrites the `commit_list_metadata` and `commit_table_scope` rows that are missing or disagree
// with their commit on place, kind or provider, in one immediate transaction (or the caller's).
// Commits up to the row id checked by the last rebuild (storage_metadata
// 'commit_list_checked_rowid') are read again only when the two tables no longer hold as many
// rows up to the same last place. A commit whose stored row is unreadable or breaks a limit
// (message over 240 bytes, bad ids, no or too many table ids) gets no metadata instead of failing
// every open; the ids of such commits are returned, in rowid order.
std::expected<std::vector<std::string>, model::StorageError> rebuild_commit_list_metadata(
    sqlite3* db);

// Words the title of every list row that has none (rows listed before titles were kept, or
// left without one by a writer), in one transaction (or the caller's); the number of rows
// written. A commit whose stored row does not read gets an empty title.
std::expected<std::size_t, model::StorageError> fill_commit_list_titles(sqlite3* db);

// Row count of `commits` or `commit_list_metadata`; StorageFailed for any other name.
std::expected<std::int64_t, model::StorageError> count_commit_rows(sqlite3* db,
                                                                   std::string_view table);

// True when a commit after `rowid` of the same workspace, kind and job lists every record id of
// `sample_ids_json` among its own record samples.
std::expected<bool, model::StorageError> later_job_commit_covers_samples(
    sqlite3* db, std::string_view workspace_id, std::int64_t rowid, std::string_view kind_name,
    std::string_view job_id, std::string_view sample_ids_json);

}  // namespace zevadev::storage
