/*
 * Keeps counts by table and filter text, valid for one CountStamp at a time. A lookup with a
 * different stamp empties the cache and adopts the new stamp. store takes no stamp and files its
 * count under the one adopted last, so a find with the current stamp has to come first.
 */
#include "zevadev/storage/reads/query_store.hpp"

#include <functional>
#include <random>

#include "zevadev/platform/assert.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {
namespace {

// Drawn once per process and then shared by the caches, so hash values differ from one run to the
// next.
std::uint64_t process_seed() {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    return seed;
}

}  // namespace

// Marks the cache as in use for the length of one lookup or insertion.
class ViewCountCache::Borrow {
public:
    explicit Borrow(ViewCountCache& cache) : cache_(cache) {
        ZV_ASSERT(!cache_.taken_, "view count cache taken twice");
        cache_.taken_ = true;
    }
    ~Borrow() { cache_.taken_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

private:
    ViewCountCache& cache_;
};

std::size_t ViewCountCache::KeyHash::operator()(const Key& key) const noexcept {
    std::uint64_t h = seed;
    h ^= std::hash<std::string_view>{}(key.table_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::string_view>{}(key.filter) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

ViewCountCache::ViewCountCache() : entries_(16, KeyHash{process_seed()}) {}

void ViewCountCache::clear() noexcept {
    entries_.clear();
    key_bytes_ = 0;
}

std::optional<std::int64_t> ViewCountCache::find(const CountStamp& stamp, std::string_view table_id,
                                                 std::string_view key) {
    Borrow borrow(*this);
    if (stamp_ != stamp) {
        clear();
        stamp_ = stamp;
        return std::nullopt;
    }
    if (entries_.empty()) return std::nullopt;
    auto it = entries_.find(Key{std::string(table_id), std::string(key)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void ViewCountCache::store(std::string_view table_id, std::string_view key, std::int64_t count) {
    const std::uint64_t size = table_id.size() + key.size();
    // A key larger than the whole budget is not kept, and returning here spares the entries
    // already held.
    if (size > kMaxCountCacheKeyBytes) return;
    Borrow borrow(*this);
    // At either limit the whole cache is emptied; no single entry is chosen for removal. This
    // happens before the insertion, so the new count is kept.
    if (entries_.size() >= kMaxCountCacheEntries || key_bytes_ + size > kMaxCountCacheKeyBytes)
        clear();
    auto [it, inserted] =
        entries_.insert_or_assign(Key{std::string(table_id), std::string(key)}, count);
    // Replacing the count of a known key adds no key bytes, so only a real insertion is added to
    // the sum.
    if (inserted) key_bytes_ += size;
}

sqlite3* QueryStore::connection() const noexcept { return store_->connection(); }

}  // namespace zevadev::storage
