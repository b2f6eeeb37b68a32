/*
 * Builds a throwaway store in a fixed order: make the folder, open the database, create the table,
 * import the rows, then hand the open store to the workspace. An error in opening, creating or
 * importing ends the process through fail, so a returned BenchStore is complete. The two callbacks
 * of make_bench_store shape the data: one appends fields before the table is created, the other
 * fills cells while the import is assembled, so it must use the field ids the first one added. The
 * dashboard variant supplies both with fixed ids and a stage and region pattern that repeats after
 * 12 records.
 */
#pragma once

// What the application benchmarks share: an encrypted workspace in a temporary folder holding one
// table of generated records, created and filled through the store's own commit paths and opened
// as the application opens it, with a signed-in access state. The folder goes with the value.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::bench {

// Does not return: std::exit ends the process with status 1, which is why callers dereference
// their result right after the check.
inline void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s failed: %s\n", what, text.c_str());
    std::exit(1);
}

// Owns the folder on disk, so it is handed around by unique_ptr: a copy's destructor would delete
// the files the original still uses.
struct BenchStore {
    std::filesystem::path dir;
    desktop_runtime::OpenWorkspace workspace;
    std::shared_ptr<desktop_runtime::AccessState> access =
        std::make_shared<desktop_runtime::AccessState>();
    std::string table_id;

    const storage::StoreHandle& store() const { return workspace.writer->writer; }
    app::WorkspaceStoreAccess store_access() const {
        return app::local_store_access(workspace, access);
    }
    // The body runs before the members are destroyed, so the folder is unlinked while the
    // workspace may still hold the database open, which POSIX permits. The error_code overload
    // reports a failed removal there instead of throwing out of a destructor.
    ~BenchStore() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Creates `table` with `table.fields` in one commit.
inline void create_bench_table(const storage::StoreHandle& store, storage::TableDefinition& table) {
    // The fields must already be in `table`, as they are written with it. Takes no lock itself:
    // once the store sits in a workspace, the caller holds the writer mutex.
    storage::CommitScope scope;
    scope.table_ids = {table.id};
    auto created = storage::prepare_desktop_commit(
        store, false, "Create table", storage::CommitKind::table_created, scope, {}, false);
    if (!created) fail("prepare", created.error().display());
    if (auto ok = storage::create_table(store, store.workspace_id(), table, *created); !ok)
        fail("create table", ok.error().display());
}

// A workspace under /tmp/zevadev-<name>-XXXXXX with the table `table_name`: its primary field
// first, then what `add_fields` appends; `records` records imported in one commit, record i's
// primary cell "<row_label> i" and its other cells from `fill_cells`.
inline std::unique_ptr<BenchStore> make_bench_store(
    const char* name, const char* table_name, const char* row_label, std::size_t records,
    const std::function<void(std::vector<storage::Field>&)>& add_fields,
    const std::function<void(std::size_t, storage::NewRecord&)>& fill_cells) {
    auto w = std::make_unique<BenchStore>();
    std::string pattern = std::string("/tmp/zevadev-") + name + "-XXXXXX";
    // mkdtemp replaces the six X characters inside the buffer, so `pattern` holds the real folder
    // name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::exit(1);
    w->dir = pattern;
    std::filesystem::create_directories(w->dir / "projects");
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(
        w->dir / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
    if (!opened) fail("open", opened.error().display());
    storage::StoreHandle store = std::move(*opened);
    auto table = storage::new_table_definition(store, table_name).value();
    // Must come before the table is created. Fields may only be appended, because fields[0] is
    // used below as the primary field.
    add_fields(table.fields);
    create_bench_table(store, table);
    storage::ImportRequest request;
    request.table_id = table.id;
    for (std::size_t i = 0; i < records; ++i) {
        storage::NewRecord record{"record_" + std::to_string(i), table.id, {}};
        record.cells.emplace(table.fields[0].id,
                             model::CellValue::text(std::string(row_label) + " " +
                                                    std::to_string(i)));
        fill_cells(i, record);
        request.records.push_back(std::move(record));
    }
    storage::CommitScope scope;
    scope.table_ids = {table.id};
    scope.job_id = "job_bench";
    storage::CommitSummary summary;
    summary.rows_added = records;
    auto commit = storage::prepare_desktop_commit(
        store, false, "Import", storage::CommitKind::import_applied, scope, summary, false);
    if (!commit) fail("prepare", commit.error().display());
    if (auto ok = storage::import_rows(store, store.workspace_id(), request, *commit,
                                       std::nullopt, {}, true);
        !ok)
        fail("import", ok.error().display());
    w->table_id = table.id;
    // The local `store` is moved from here, so the direct calls above have to come first; later
    // users reach it through store() and its mutex.
    w->workspace.writer = std::make_shared<storage::GuardedStore>(std::move(store));
    w->access->fields.subject = "user_bench";
    return w;
}

// Indexed by i % 4, so a record count divisible by 4 gives equally large stages: 100,000 records
// make 25,000 of each.
inline const char* const kStages[] = {"Open", "Won", "Lost", "Stalled"};
inline const char* const kRegions[] = {"North", "South", "West"};

// The dashboard benchmarks' "Deals": record i has Amount i × 10, Stage kStages[i % 4] and Region
// kRegions[i % 3].
inline std::unique_ptr<BenchStore> make_dashboard_bench_store(const char* name,
                                                              std::size_t records) {
    return make_bench_store(
        name, "Deals", "Deal", records,
        [](std::vector<storage::Field>& fields) {
            // These ids are repeated as literals in the cells below and in the charts and filters
            // built on this table, so they must change together.
            fields.push_back({"f_amount", "amount", "Amount", model::FieldType::number()});
            fields.push_back({"f_stage", "stage", "Stage", model::FieldType::text()});
            fields.push_back({"f_region", "region", "Region", model::FieldType::text()});
        },
        [](std::size_t i, storage::NewRecord& record) {
            // Record 7, for example, gets Amount 70, Stage "Stalled" (7 % 4 = 3) and Region
            // "South" (7 % 3 = 1).
            record.cells.emplace("f_amount",
                                 model::CellValue::number(static_cast<double>(i) * 10));
            record.cells.emplace("f_stage", model::CellValue::text(kStages[i % 4]));
            record.cells.emplace("f_region", model::CellValue::text(kRegions[i % 3]));
        });
}

}  // namespace zevadev::bench
