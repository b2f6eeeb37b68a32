#pragma once

// Bookkeeping of enrichment columns run in the cloud, kept in the store's metadata: a prepared
// intent per approved request ("prepared_cloud_enrichment:<intent>") and an active run per cloud
// job carrying one out ("active_cloud_enrichment:<source commit>"). A run and its intent are
// removed together; an intent still used by a run is never removed alone.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxPreparedBodyBytes = 16384;

struct ActiveCloudEnrichmentRun {
    std::string intent_id;
    std::string cloud_job_id;
    std::string source_commit_id;
    std::string table_id;
    std::string field_id;
    std::optional<std::vector<std::string>> pending_record_ids;
    std::string label;
    std::uint32_t completed = 0;
    std::uint32_t total = 0;
    std::uint64_t updated_at_ms = 0;
};

struct PreparedCloudEnrichmentIntent {
    std::string intent_id;
    NativeCloudScope scope;
    std::string table_id;
    std::string field_id;
    std::string label;
    std::string serialized_body;
    std::int64_t approved_at_ms = 0;
};

std::expected<void, model::StorageError> validate_active_cloud_enrichment_run(
    const ActiveCloudEnrichmentRun& run);
std::string active_cloud_enrichment_run_json(const ActiveCloudEnrichmentRun& run);
std::optional<ActiveCloudEnrichmentRun> parse_active_cloud_enrichment_run(std::string_view text);
std::optional<PreparedCloudEnrichmentIntent> parse_prepared_cloud_enrichment(std::string_view text);

// Every stored run in key order, each checked; InvalidValue "active cloud enrichment runs" past 64.
std::expected<std::vector<ActiveCloudEnrichmentRun>, model::StorageError>
list_active_cloud_enrichment_runs(const StoreHandle& store);

// The scope, the ids, the approval time, that the scope is this store's workspace and instance,
// the label and the body (1 to 16,384 bytes of JSON naming kind "enrichment" and the intent's
// table and field). InvalidValue "intent", "table", "field", "utc timestamp millis",
// "prepared cloud enrichment intent", "prepared cloud enrichment body".
std::expected<void, model::StorageError> validate_prepared_cloud_enrichment_intent(
    const StoreHandle& store, const PreparedCloudEnrichmentIntent& intent);
// Keys in order; the body is written as its bytes.
std::string prepared_cloud_enrichment_json(const PreparedCloudEnrichmentIntent& intent);

// Every stored intent in key order, each checked; InvalidValue "prepared cloud enrichment
// intents" past 64.
std::expected<std::vector<PreparedCloudEnrichmentIntent>, model::StorageError>
list_prepared_cloud_enrichment_intents(const StoreHandle& store);

// In one immediate transaction: the intent checked and written with its ProviderRunApproved
// audit event. The same approval again writes nothing; another approval of the same intent id
// or column, 64 unresolved intents and runs, or a column with a cloud run already: InvalidValue
// "unresolved cloud enrichment intent".
std::expected<void, model::StorageError> record_prepared_cloud_enrichment_intent(
    const StoreHandle& store, const PreparedCloudEnrichmentIntent& intent);

// A run over several columns and rows the cloud service accepted as one group
// ("active_cloud_run_group:<group>").
using CloudRunGroupRows = std::map<std::string, std::vector<std::string>>;  // field id -> records
struct ActiveCloudRunGroup {
    std::string group_id;
    std::string table_id;
    std::string label;
    CloudRunGroupRows rows;
};
inline constexpr std::size_t kMaxCloudRunGroupRows = 10000;

// InvalidValue "group", "table", "active cloud run group" (label), "field", "record",
// "active cloud run group rows" (a record twice under one field, or over 10,000 in all).
std::expected<void, model::StorageError> validate_active_cloud_run_group(
    const ActiveCloudRunGroup& group);
// A group's "rows": field id to record ids; a key given twice keeps the later array.
std::expected<CloudRunGroupRows, platform::json::Error> read_cloud_run_group_rows(
    const platform::json::Reader& reader);

std::expected<std::optional<PreparedCloudEnrichmentIntent>, model::StorageError>
load_prepared_cloud_enrichment(const StoreHandle& store, const NativeCloudScope& scope,
                               std::string_view intent_id);
std::expected<void, model::StorageError> put_active_cloud_enrichment_run(
    const StoreHandle& store, const ActiveCloudEnrichmentRun& run);
std::expected<bool, model::StorageError> clear_cloud_enrichment_run_for_job(
    const StoreHandle& store, const NativeCloudScope& scope, std::string_view intent_id,
    std::string_view cloud_job_id);
std::expected<bool, model::StorageError> clear_cloud_enrichment_run_on_commit(
    const StoreHandle& store, const NativeCloudScope& scope, std::string_view intent_id,
    std::string_view commit_id);
std::expected<bool, model::StorageError> discard_prepared_cloud_enrichment(
    const StoreHandle& store, const NativeCloudScope& scope, std::string_view intent_id);

// The runs whose intent is `intent_id`, in list order.
std::vector<const ActiveCloudEnrichmentRun*> find_run_by_intent(
    const std::vector<ActiveCloudEnrichmentRun>& runs, std::string_view intent_id);
// Whether a run other than runs[index] has the same source commit or cloud job.
bool shares_commit_or_job(const std::vector<ActiveCloudEnrichmentRun>& runs, std::size_t index);

}  // namespace zevadev::storage
