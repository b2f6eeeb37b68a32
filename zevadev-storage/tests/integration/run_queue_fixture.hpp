/*
 * Supplies the run queue tests with a small store and a valid run plan, so that a test need only
 * change the part it is about. RunStore creates the columns and records, plan builds the matching
 * RunJobPlan in memory, and running stores and starts it. The other helpers read or change rows by
 * direct SQL, which skips the checks of the store's operations but not the guards of the schema.
 */
#pragma once

// A store with one table holding an enrichment column "f_enr" and records rec_0 .. rec_{n-1},
// and the plan of a run over some of them.

#include <cstdint>
#include <string>
#include <vector>

#include "../reads/reads_fixture.hpp"
#include "zevadev/storage/integration/run_queue.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::storage::testing {

// The method's input "name" is bound to f_text alone. A change to f_note therefore leaves the
// input of a run as it was, while a change to f_text does not.
inline model::EnrichmentConfig run_config() {
    model::EnrichmentConfig c;
    c.provider_id = "prov";
    c.method_id = "find";
    c.input_map = {{"name", model::InputBinding::field_id("f_text")}};
    return c;
}

class RunStore {
public:
    explicit RunStore(int records = 5, bool keyed = false)
        : s({field("f_enr", model::FieldType::enrichment(run_config())),
             field("f_text", model::FieldType::text()), field("f_note", model::FieldType::text())},
            keyed) {
        for (int i = 0; i < records; ++i) {
            record_ids_.push_back("rec_" + std::to_string(i));
            s.add(record_ids_.back(), i + 1);
        }
    }
    StoreHandle& store() { return s.store(); }
    sqlite3* db() { return s.db(); }
    const std::string& ws() { return s.store().workspace_id(); }
    const std::string& table_id() { return s.table_id(); }

    // The audit event repeats the plan's field, workspace and creation time, because planning
    // refuses an event that disagrees with them. Ordinals count up from 0 without a gap for the
    // same reason. Nothing is written here. Items beyond the store's record count would name
    // records that do not exist.
    RunJobPlan plan(const std::string& run_id, int items, std::int64_t created = 1000) {
        RunJobPlan p;
        p.run_id = run_id;
        p.table_id = s.table_id();
        p.field_id = "f_enr";
        p.request_fingerprint = "fp_request";
        p.snapshot_fingerprint = "fp_snapshot";
        p.run_mode = model::EnrichmentRunMode{model::run_mode::All{}};
        p.created_at = created;
        for (int i = 0; i < items; ++i) {
            p.items.push_back({"rec_" + std::to_string(i), "fp_in_" + std::to_string(i), i});
        }
        p.audit_event.actor_id = "user_1";
        p.audit_event.workspace_id = ws();
        p.audit_event.capability = AuditCapability::ProviderCall;
        p.audit_event.action = AuditAction::ProviderRunPlanned;
        p.audit_event.decision = AuditDecision::Approved;
        p.audit_event.object_ids = {"f_enr"};
        p.audit_event.request_id = "enrichment_plan_" + run_id;
        p.audit_event.created_at_utc_ms = created;
        return p;
    }
    // Plans and starts the run.
    void running(const std::string& run_id, int items, std::int64_t created = 1000) {
        ASSERT_TRUE(plan_enrichment_run(store(), plan(run_id, items, created)));
        ASSERT_TRUE(start_enrichment_run(store(), run_id, "fp_request", "fp_snapshot", created + 1));
    }
    // Claims an item the way the engine does: queued -> dispatched, generation + 1.
    void claim(const std::string& run_id, const std::string& record_id) {
        exec(db(), "UPDATE run_job_queue_items SET status = 'dispatched', attempt_generation = "
                   "attempt_generation + 1 WHERE run_id = '" + run_id + "' AND record_id = '" +
                       record_id + "'");
    }
    void set_item(const std::string& run_id, const std::string& record_id, const std::string& status) {
        exec(db(), "UPDATE run_job_queue_items SET status = '" + status + "' WHERE run_id = '" +
                       run_id + "' AND record_id = '" + record_id + "'");
    }
    // Cells of a record (of every record when `record_id` is empty), written through the
    // store's cell writer so the search index keeps up; `fields_json` is an object of cells.
    void set_cells(const std::string& record_id, const std::string& fields_json) {
        auto cells = platform::json::parse(fields_json).value();
        std::vector<CellWrite> writes;
        for (const auto& member : cells.members())
            writes.push_back(CellWrite{member.key, platform::json::to_compact(member.value)});
        std::vector<RecordCellWrites> records;
        for (const auto& id : record_id.empty() ? record_ids_ : std::vector<std::string>{record_id})
            records.push_back({id, writes});
        // The scope lists the store's three columns, whichever of them the caller writes.
        FieldSet scope{table_id(), {"f_enr", "f_text", "f_note"}};
        auto tx = Transaction::begin(db());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(write_record_cells(db(), scope, table_id(), records, 1));
        ASSERT_TRUE(tx->commit());
    }
    // The column text is pasted into the query as it stands, so a caller may pass an expression
    // such as "status || ',' || stop_reason" to read several values at once.
    std::string run_column(const std::string& run_id, const std::string& column) {
        return one(db(), "SELECT " + column + " FROM run_job_queue WHERE run_id = '" + run_id + "'");
    }
    std::string item_status(const std::string& run_id, const std::string& record_id) {
        return one(db(), "SELECT status FROM run_job_queue_items WHERE run_id = '" + run_id +
                              "' AND record_id = '" + record_id + "'");
    }

    ReadsStore s;
    std::vector<std::string> record_ids_;
};

}  // namespace zevadev::storage::testing
