#pragma once

// A store handle together with the state its reads keep beside the connection: the cache of
// filtered counts and the number of times a read loaded a table's field list itself.
//
// ViewCountCache
//   Entries map (table id, compact filter JSON[, day]) to a count. They are valid for one stamp:
//   the connection's total_changes64 (its own writes) and PRAGMA data_version (commits of every
//   other connection, the writer's, sync apply's and other handles'). A call that finds another
//   stamp drops every entry first. Filters with a relative date carry the workspace's local day
//   in their key, so they are recounted after midnight. Limits: 256 entries and 262,144 key
//   bytes; reaching either drops every entry; a larger single key is never stored.
//   The cache is taken by one user at a time and is never held while a statement runs; taking
//   it twice is an invariant failure.
//
// A QueryStore serves one thread at a time, like its handle; the handle must outlive it. Keep
// one per handle for as long as the handle is used, so counts are reused between reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxCountCacheEntries = 256;
inline constexpr std::uint64_t kMaxCountCacheKeyBytes = 0x40000;

struct CountStamp {
    std::int64_t total_changes = 0;
    std::int64_t data_version = 0;
    friend bool operator==(const CountStamp&, const CountStamp&) = default;
};

class ViewCountCache {
public:
    ViewCountCache();

    // Drops every entry when the stamp differs from the entries' stamp; then the stored count.
    std::optional<std::int64_t> find(const CountStamp& stamp, std::string_view table_id,
                                     std::string_view key);
    // Stores the count unless the key is too large; clears first at either limit.
    void store(std::string_view table_id, std::string_view key, std::int64_t count);

    std::size_t size() const noexcept { return entries_.size(); }
    std::uint64_t key_bytes() const noexcept { return key_bytes_; }

private:
    struct Key {
        std::string table_id;
        std::string filter;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::uint64_t seed;
        std::size_t operator()(const Key& key) const noexcept;
    };
    class Borrow;

    void clear() noexcept;

    std::unordered_map<Key, std::int64_t, KeyHash> entries_;
    std::optional<CountStamp> stamp_;
    std::uint64_t key_bytes_ = 0;
    bool taken_ = false;
};

class QueryStore {
public:
    explicit QueryStore(const StoreHandle& store) noexcept : store_(&store) {}
    QueryStore(const QueryStore&) = delete;
    QueryStore& operator=(const QueryStore&) = delete;

    const StoreHandle& store() const noexcept { return *store_; }
    sqlite3* connection() const noexcept;

    ViewCountCache& count_cache() noexcept { return counts_; }
    // Raised by one before each load of a table's field list by a read.
    std::uint64_t field_list_reads() const noexcept { return field_list_reads_; }
    void note_field_list_read() noexcept { ++field_list_reads_; }

private:
    const StoreHandle* store_;
    ViewCountCache counts_;
    std::uint64_t field_list_reads_ = 0;
};

}  // namespace zevadev::storage
