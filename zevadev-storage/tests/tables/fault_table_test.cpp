// Every store command under I/O faults: run it with the n-th read, write, sync, truncation or
// lock failing (an I/O error, or a full disk), and with a power cut at each sync; then reopen and
// check that the database is intact, that it holds the state from before or after the command
// (all of it), that a reported success is the state after, and that the next command works.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registry_test_util.hpp"
#include "table_store_fixture.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/platform/sqlite_fault_injection.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/dedupe_commands.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/restore.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/views.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::CellValue;
using model::FieldType;

// Counted steps beyond this are sampled evenly (first and last always run).
constexpr std::int64_t kMaxStepsPerSweep = 16;
// Opens (a whole schema to migrate) and large commits cost far more per run.
constexpr std::int64_t kMaxStepsPerOpenSweep = 8;

using testing::read_text;
using testing::write_text;

// The error_code overload makes a missing folder count as false instead of throwing. Elsewhere the
// current TMPDIR is returned, which is null when it is not set.
const char* in_memory_folder() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::getenv("TMPDIR");
}

// What the fixture made, by id; the same in every copy of it.
struct Ids {
    std::string workspace;
    std::string table;
    std::string name_field;   // text
    std::string notes_field;  // text
    std::string count_field;  // text holding digits, for the type change
    // In the order the rows were added, so index i is the row named "Person i", except that row 1
    // is renamed afterwards. Commands index up to 11, so the fixture needs at least 12 rows.
    std::vector<std::string> records;
    // The second oldest commit by rowid, not the oldest, as the query that fills it skips one.
    std::string first_commit;
    std::string previous_commit;  // the one before the newest
};

// Prepares the commit row that a command then passes on with its change. Commands that take no
// commit argument do not use it.
std::expected<CommitRow, model::StorageError> commit_for(const StoreHandle& store, const Ids& ids,
                                                         const char* message, CommitKind kind,
                                                         CommitSummary summary = {},
                                                         std::vector<std::string> field_ids = {}) {
    CommitScope scope;
    scope.table_ids = {ids.table};
    scope.field_ids = std::move(field_ids);
    // Only imports carry a job id here; for other kinds it stays unset.
    if (kind == CommitKind::import_applied) scope.job_id = "job_fault";
    return prepare_desktop_commit(store, false, message, kind, scope, summary, true);
}

// One store command; nothing on success, the error's debug text on failure.
using Command = std::function<std::optional<std::string>(const StoreHandle&, const Ids&)>;

template <typename T>
std::optional<std::string> outcome(const std::expected<T, model::StorageError>& r) {
    // No value means success, the reverse of a std::expected, so callers test for a failure and
    // not for a result.
    if (r) return std::nullopt;
    return r.error().debug();
}

// A command must succeed without faults and must change what table_state() reads, as sweep()
// asserts both. It runs many times on copies of the same file, so it may rely on the fixture's ids
// but must keep nothing between runs.
struct CommandCase {
    const char* name;
    Command run;
    bool syncs_only = false;  // a long command: sync faults and power cuts only
};

// Adds one new field and count rows, each with a name and a text of cell_size bytes in that field.
// The two sizes decide how much is written, and so how many steps there are to fault.
std::optional<std::string> import_records(const StoreHandle& s, const Ids& ids, int count,
                                          std::size_t cell_size) {
    ImportRequest request{
        ids.table, {Field{"field_imported", "imported", "Imported", FieldType::text()}}, {}};
    for (int i = 0; i < count; ++i) {
        // Starting at 100000 gives the ids equal length for the counts used: row 299 becomes
        // record_import100299. The fill letter cycles with the row, so row 27 is filled with "b"
        // and neighbouring rows differ.
        request.records.push_back(NewRecord{
            "record_import" + std::to_string(100000 + i),
            ids.table,
            {{ids.name_field, CellValue::text("Imported " + std::to_string(i))},
             {"field_imported", CellValue::text(std::string(cell_size, char('a' + i % 26)))}}});
    }
    CommitSummary summary;
    summary.rows_added = request.records.size();
    summary.fields_added = 1;
    auto commit = commit_for(s, ids, "Import", CommitKind::import_applied, summary);
    // A fault can already hit while the commit is prepared. That counts as a failure of the
    // command, and the table must then still be in a whole state.
    if (!commit) return commit.error().debug();
    return outcome(import_rows(s, ids.workspace, request, *commit, std::nullopt, {}, true));
}

std::vector<CommandCase> command_cases() {
    return {
        {"cell write",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             // This command passes no commit of its own, unlike the multi-cell patch below.
             return outcome(update_cell(s, ids.records[3], ids.name_field,
                                        model::CellInput::text_value("Changed")));
         }},
        {"multi-cell patch",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             std::vector<CellWriteItem> items;
             // Twelve rows in a single call: if only some of them were patched, the state would
             // match neither before nor after.
             for (int i = 0; i < 12; ++i) {
                 items.push_back({ids.records[std::size_t(i)], ids.notes_field,
                                  CellValue::text("patched " + std::to_string(i))});
             }
             CommitSummary summary;
             summary.cells_updated = items.size();
             auto commit = commit_for(s, ids, "Edit cells", CommitKind::manual_edit_batch, summary);
             if (!commit) return std::optional<std::string>(commit.error().debug());
             return outcome(
                 write_cells(s, ids.workspace, ids.table, items, *commit, std::nullopt, false));
         }},
        {"add row",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             return outcome(add_row(s, ids.table, {{ids.name_field, CellValue::text("New")}}));
         }},
        {"delete rows",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             // Rows from separate places, 0 and then 5 and 6, so the positions left behind are
             // part of what is compared.
             return outcome(
                 delete_rows(s, ids.table, {ids.records[0], ids.records[5], ids.records[6]}));
         }},
        {"remove duplicates",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             // The fixture gives all its rows the same notes text, so by this field they are
             // duplicates of one another.
             return outcome(dedupe_rows(s, ids.table, {true, {{ids.notes_field}}, false}, false));
         }},
        {"import",
         [](const StoreHandle& s, const Ids& ids) { return import_records(s, ids, 300, 200); }},
        // Over 1,000 log frames: the commit is followed by a checkpoint that cuts the log.
        {"large import",
         [](const StoreHandle& s, const Ids& ids) { return import_records(s, ids, 1100, 3000); },
         true},
        {"field add",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             CommitSummary summary;
             summary.fields_added = 1;
             auto commit =
                 commit_for(s, ids, "Add field", CommitKind::field_added, summary, {"field_added"});
             if (!commit) return std::optional<std::string>(commit.error().debug());
             // The id is fixed, so the field is the same one in each run, and its place among the
             // others shows in the compared state.
             return outcome(insert_field_at(
                 s, ids.workspace, ids.table,
                 Field{"field_added", "added", "Added", FieldType::text()}, 1, *commit));
         }},
        {"field delete",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             return outcome(delete_column(s, ids.table, ids.notes_field));
         }},
        {"field type change",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             // The count cells hold the digits of 0, 7, 14 up to 133, so each of them can be read
             // as a number.
             return outcome(change_field_type(s, ids.table, ids.count_field, FieldType::number(),
                                              false, "Change type"));
         }},
        {"view save",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             // The view's name is part of the compared state, which is how this change is seen.
             auto commit = commit_for(s, ids, "Create view", CommitKind::view_changed);
             if (!commit) return std::optional<std::string>(commit.error().debug());
             return outcome(create_view(s, ids.workspace, ids.table, "Faulty view", *commit));
         }},
        {"undo",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             // Goes to the second newest commit, so it takes back one step, while the restore case
             // below goes almost to the start.
             return outcome(restore_table_to_version(s, ids.table, ids.previous_commit));
         }},
        {"restore",
         [](const StoreHandle& s, const Ids& ids) -> std::optional<std::string> {
             return outcome(restore_table_to_version(s, ids.table, ids.first_commit));
         }},
    };
}

// The whole state a command may change, without ids and times (which differ between runs).
std::string table_state(sqlite3* db, const Ids& ids) {
    std::string out;
    // Ends each cell with a bar and each row with a line break, so two states can be compared as
    // plain strings and printed when they differ.
    auto add = [&](const std::string& sql) {
        for (const auto& row : testing::rows(db, sql)) {
            for (const auto& cell : row) out += cell + "|";
            out += "\n";
        }
    };
    const std::string t = "'" + ids.table + "'";
    add("SELECT name FROM local_tables ORDER BY name");
    // Sorting by label after position keeps the text stable even if two fields had the same
    // position.
    add("SELECT position, label, field_type_json FROM local_fields WHERE table_id = " + t +
        " ORDER BY position, label");
    // Pairs each field's label with the cell stored under its id, in field order, so the ids do
    // not enter the text. The id is quoted inside the JSON path so that it is taken as one key
    // whatever characters it has. A cell that is absent comes out as null.
    add("SELECT r.position, (SELECT json_group_array(json_array(f.label, "
        "json_extract(d.fields, '$.\"' || f.id || '\"'))) FROM (SELECT id, label FROM "
        "local_fields WHERE table_id = r.table_id ORDER BY position) AS f) "
        "FROM local_records AS r JOIN local_record_data AS d ON d.record_id = r.id "
        "WHERE r.table_id = " +
        t + " ORDER BY r.position");
    add("SELECT name FROM local_table_views WHERE table_id = " + t + " ORDER BY name");
    // The count ties the data to its history: a change saved without its commit, or a commit
    // without its change, would match neither state.
    add("SELECT count(*) FROM commits");
    add("PRAGMA user_version");
    return out;
}

// Builds one database per test, closes it and keeps the file's bytes; each run then starts by
// writing those bytes back. Since the ids are stored in the bytes, the ones noted in ids stay
// valid for each copy.
class FaultTable : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3";
        // A fixed key, because copies of the saved bytes are opened again with it. The values run
        // from 3 to 220 over 32 bytes, so none is cut by the cast.
        for (std::size_t i = 0; i < key.size(); ++i) key.span()[i] = std::uint8_t(7 * i + 3);
        make_fixture();
    }
    void TearDown() override {
        // The armed fault lives outside this object, and a fatal assertion can leave a run before
        // it is disarmed. Clearing it here keeps it from reaching the next test.
        platform::disarm_fault();
        platform::set_disk_full(false);
    }

    void make_fixture() {
        auto store = open_workspace_database(path, key.view());
        ASSERT_TRUE(store.has_value()) << store.error();
        auto table =
            testing::make_table(*store, "People",
                                {Field{"field_notes", "notes", "Notes", FieldType::text()},
                                 Field{"field_count", "count", "Count", FieldType::text()}});
        ids.workspace = store->workspace_id();
        ids.table = table.id;
        ids.name_field = table.fields[0].id;
        ids.notes_field = "field_notes";
        ids.count_field = "field_count";
        for (int i = 0; i < 20; ++i) {
            auto id = add_row(*store, table.id,
                              {{ids.name_field, CellValue::text("Person " + std::to_string(i))},
                               {"field_notes", CellValue::text(std::string(300, 'n'))},
                               {"field_count", CellValue::text(std::to_string(i * 7))}});
            // Stops at the first row that fails, as the commands rely on finding the full list of
            // records.
            ASSERT_TRUE(id.has_value()) << id.error();
            ids.records.push_back(*id);
        }
        auto edited = update_cell(*store, ids.records[1], ids.name_field,
                                  model::CellInput::text_value("Edited once"));
        ASSERT_TRUE(edited.has_value()) << edited.error();
        sqlite3* db = store->connection();
        ids.first_commit =
            testing::one(db, "SELECT id FROM commits ORDER BY rowid LIMIT 1 OFFSET 1");
        ids.previous_commit =
            testing::one(db, "SELECT id FROM commits ORDER BY rowid DESC LIMIT 1 OFFSET 1");
        // Assigning an error destroys the store held here, which closes the database. That has to
        // come after the commit ids are read, since db is not valid any more, and before the file
        // is read.
        store = std::unexpected(model::StorageError::storage_failed());
        // Only the main file is saved. Anything still in the write-ahead log would be missing from
        // each copy, so the log must be gone or empty.
        ASSERT_FALSE(fs::exists(path.string() + "-wal") && fs::file_size(path.string() + "-wal"));
        fixture = read_text(path);
    }

    void put_fixture_back() {
        // A log or journal left by the last run belongs to other contents, and SQLite could apply
        // it to the restored file. For the same reason no store may be open when this is called.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix);
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
            if (entry.path().filename().string().find(".pre-migration.") != std::string::npos)
                fs::remove(entry.path());
        }
        write_text(path, fixture);
    }

    // Reopens after a faulted run and checks the database; the state found.
    std::optional<std::string> reopen_and_check(const std::string& label) {
        // Faults must be disarmed by now. Opening is part of the check, as SQLite recovers from a
        // leftover log or journal when the file is next used.
        auto store = open_workspace_database(path, key.view());
        EXPECT_TRUE(store.has_value())
            << label << ": reopen failed: " << (store ? "" : store.error().debug());
        // No state is returned when the file cannot be opened; the failure is already recorded,
        // and the caller skips its comparison.
        if (!store) return std::nullopt;
        sqlite3* db = store->connection();
        EXPECT_EQ(testing::one(db, "PRAGMA integrity_check"), "ok") << label;
        EXPECT_EQ(testing::one(db, "PRAGMA foreign_key_check"), "<none>") << label;
        // Must be read before the next command runs, since the row that adds would make the state
        // differ from both expected ones.
        std::string state = table_state(db, ids);
        // The next command works.
        auto next = add_row(*store, ids.table, {{ids.name_field, CellValue::text("Next")}});
        EXPECT_TRUE(next.has_value())
            << label << ": next command: " << (next ? "" : next.error().debug());
        return state;
    }

    // Runs `command` on a fresh copy of the fixture with `plan` armed; compares the outcome.
    void run_faulted(const CommandCase& c, const platform::FaultPlan& plan,
                     const std::string& label, const std::string& before, const std::string& after,
                     bool power_cut) {
        put_fixture_back();
        std::optional<std::string> failure;
        bool fired = false;
        {
            // Opened before the fault is armed, so the steps counted are those of the command and
            // the open itself cannot fail by plan.
            auto store = open_workspace_database(path, key.view());
            ASSERT_TRUE(store.has_value()) << label << ": " << store.error();
            // Recording starts before the command, so that its writes are covered when the power
            // loss is simulated.
            if (power_cut) platform::begin_power_loss_recording();
            platform::arm_fault(plan);
            failure = c.run(*store, ids);
            fired = platform::fault_fired();
            // The store closes at the end of this block. After a plain fault it closes normally;
            // for a power cut the plan stays armed, so closing runs under it as well.
            if (!power_cut) platform::disarm_fault();
        }
        // Comes after the store is closed and before the file is reopened, so the reopening meets
        // the file as the cut left it.
        if (power_cut) platform::simulate_power_loss();
        platform::disarm_fault();
        auto state = reopen_and_check(label);
        if (!state) return;
        const bool is_before = *state == before;
        const bool is_after = *state == after;
        EXPECT_TRUE(is_before || is_after) << label << ": neither before nor after\n" << *state;
        // A reported failure may leave either state, as a fault can strike after the change is
        // already saved. A reported success allows only the new one.
        if (!failure) {
            EXPECT_TRUE(is_after) << label << ": reported success but the change is missing"
                                  << (fired ? " (fault fired)" : "");
        }
        ++runs;
    }

    // Reads the state before, runs the command once without faults to learn the state after, then
    // counts the steps of each fault kind and repeats the command with a fault at the sampled
    // steps. The power cuts come last and reuse the count of syncs.
    void sweep(const CommandCase& c) {
        put_fixture_back();
        std::string before;
        {
            auto store = open_workspace_database(path, key.view());
            ASSERT_TRUE(store.has_value()) << store.error();
            before = table_state(store->connection(), ids);
        }
        struct Kind {
            const char* name;
            unsigned ops;
            bool full;
        };
        // A full disk is a write fault with the full flag set. It shares its operation with the
        // plain write fault, which is why the counts are kept by name.
        const Kind kinds[] = {
            {"write", platform::kFaultWrite, false}, {"sync", platform::kFaultSync, false},
            {"read", platform::kFaultRead, false},   {"truncate", platform::kFaultTruncate, false},
            {"lock", platform::kFaultLock, false},   {"full disk", platform::kFaultWrite, true},
        };
        std::string after;
        std::map<std::string, std::int64_t> steps;
        {
            put_fixture_back();
            auto store = open_workspace_database(path, key.view());
            ASSERT_TRUE(store.has_value()) << store.error();
            // Step 0 matches no call, since the steps that do fail are counted from 1. The plan
            // therefore lets the command finish.
            platform::arm_fault({platform::kFaultWrite | platform::kFaultSync |
                                     platform::kFaultRead | platform::kFaultTruncate |
                                     platform::kFaultLock,
                                 0, false, false, false});
            auto failure = c.run(*store, ids);
            platform::disarm_fault();
            ASSERT_FALSE(failure.has_value()) << c.name << ": " << *failure;
            after = table_state(store->connection(), ids);
        }
        // If both states were equal, the later comparisons could not tell a lost change from a
        // saved one.
        ASSERT_NE(before, after) << c.name << " changed nothing";
        const std::int64_t most = c.syncs_only ? kMaxStepsPerOpenSweep : kMaxStepsPerSweep;
        for (const auto& kind : kinds) {
            // The sync kind still runs for long commands, which also fills the count that the
            // power cuts below depend on.
            if (c.syncs_only && kind.ops != platform::kFaultSync) continue;
            // Count this kind's steps in a clean run.
            put_fixture_back();
            {
                auto store = open_workspace_database(path, key.view());
                ASSERT_TRUE(store.has_value());
                platform::arm_fault({kind.ops, 0, false, false, false});
                (void)c.run(*store, ids);
                // Read while the store is still open, so it covers the command and not the close
                // that follows.
                steps[kind.name] = platform::fault_calls();
                platform::disarm_fault();
            }
            // A command that makes no call of this kind gives a count of 0 and so an empty sample.
            for (std::int64_t k : sample(steps[kind.name], most)) {
                platform::FaultPlan plan{kind.ops, k, kind.full, kind.full, false};
                run_faulted(c, plan,
                            std::string(c.name) + ", " + kind.name + " fault at step " +
                                std::to_string(k) + " of " + std::to_string(steps[kind.name]),
                            before, after, false);
            }
        }
        // A large commit is followed by the checkpoint that cuts the log, with syncs of its own.
        if (c.syncs_only) {
            EXPECT_GT(steps["sync"], 2);
        }
        // Each sampled sync gets a second pass, this time as the moment the power goes, not as an
        // error that the command can report.
        for (std::int64_t k : sample(steps["sync"], most)) {
            platform::FaultPlan plan{platform::kFaultSync, k, false, true, true};
            run_faulted(c, plan,
                        std::string(c.name) + ", power cut at sync " + std::to_string(k) + " of " +
                            std::to_string(steps["sync"]),
                        before, after, true);
        }
    }

    static std::vector<std::int64_t> sample(std::int64_t n, std::int64_t most = kMaxStepsPerSweep) {
        std::vector<std::int64_t> out;
        // Small counts are tried in full, and 0 gives an empty list.
        if (n <= most) {
            for (std::int64_t k = 1; k <= n; ++k) out.push_back(k);
            return out;
        }
        // Multiplies before dividing, so the rounding does not add up: for n = 100 and most = 16
        // the steps are 1, 7, 14 and so on to 100. They do not repeat, since n is larger than most
        // here. The divisor needs most to be at least 2.
        for (std::int64_t i = 0; i < most; ++i) out.push_back(1 + i * (n - 1) / (most - 1));
        return out;
    }

    // In memory where the machine offers it: the table syncs thousands of times, and on a disk
    // that would slow every test running beside it. The power cuts are simulated above the
    // file system, so they do not depend on it.
    zevadev::testing::ScopedEnv tmpdir{"TMPDIR", in_memory_folder()};
    // Declared after tmpdir because members are initialised in order: TMPDIR must be set before
    // this folder is made.
    zevadev::testing::TempDir dir;
    fs::path path;
    platform::SecretBytes key{32};
    Ids ids;
    // The bytes of the closed database file, as written back before each run.
    std::string fixture;
    // Counts runs that reached their end, so the tests can tell that the sweeps did take place.
    int runs = 0;
};

TEST_F(FaultTable, EveryCommandCommitsWholeOrLeavesNothing) {
    for (const auto& c : command_cases()) {
        SCOPED_TRACE(c.name);
        // A fatal assertion inside sweep() ends only that sweep, and the loop goes on with the
        // next command.
        sweep(c);
    }
    // Without this, an empty command list or step counts of 0 would pass with nothing checked.
    EXPECT_GT(runs, 100);
}

// Opening under faults: migrating an older file, and making a new workspace. A failed open may
// leave the older file or nothing; the next open must then finish the job, with the old file's
// workspace kept.
TEST_F(FaultTable, MigrationAndCreationFinishOnTheNextOpen) {
    const fs::path old_file =
        dir.path() / "projects" / "ws_11111111111111111111111111111111.sqlite3";
    const fs::path new_file =
        dir.path() / "projects" / "ws_22222222222222222222222222222222.sqlite3";
    {
        sqlite3* c = nullptr;
        // Uses SQLite directly, because open_workspace_database() would bring the file to the
        // newest schema at once.
        ASSERT_EQ(sqlite3_open_v2(old_file.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  nullptr),
                  SQLITE_OK);
        // The key is set before any other statement, as the first read or write of the file
        // already depends on it.
        ASSERT_TRUE(platform::key_database(c, "main", key.view()).has_value());
        ASSERT_TRUE(platform::register_program_functions(c).has_value());
        std::vector<MigrationEntry> cut;
        const auto manifest = load_migration_manifest().value();
        for (const auto& e : manifest) {
            // Stops at version 60, which leaves the later migrations for the open under test to
            // do.
            if (e.version <= 60) cut.push_back(e);
        }
        ASSERT_TRUE(run_migrations(c, 0, cut).has_value());
        // The row to look for later: its id must still be the store's workspace id after a faulted
        // migration.
        testing::exec(c, "INSERT INTO workspaces VALUES ('ws_old', 'Old', NULL, 1)");
        sqlite3_close(c);
        ::chmod(old_file.c_str(), 0600);
    }
    // Read after the connection is closed, so the bytes hold the finished file.
    const std::string old_bytes = read_text(old_file);
    const std::uint32_t newest = latest_schema_version().value();

    struct OpenCase {
        const char* name;
        fs::path file;
        std::optional<std::string> workspace_id;  // kept through the faulted open
    };
    const OpenCase cases[] = {{"migration of an old file", old_file, "ws_old"},
                              {"workspace creation", new_file, std::nullopt}};
    auto reset = [&](const OpenCase& c) {
        for (const auto& entry : fs::directory_iterator(c.file.parent_path())) {
            const std::string name = entry.path().filename().string();
            // Matches by the start of the name, so it also removes logs, backups and half-made
            // files beside the database. The two cases and the fixture have different names, so
            // they do not disturb each other.
            if (name.starts_with(c.file.stem().string())) fs::remove(entry.path());
        }
        // Without an id the file stays absent, which makes the open create a workspace.
        if (c.workspace_id) {
            write_text(c.file, old_bytes);
            ::chmod(c.file.c_str(), 0600);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset(c);
        platform::arm_fault({platform::kFaultWrite | platform::kFaultSync | platform::kFaultRead |
                                 platform::kFaultTruncate | platform::kFaultLock,
                             0, false, false, false});
        { ASSERT_TRUE(open_workspace_database(c.file, key.view()).has_value()); }
        // The store was closed as soon as it was checked, so closing is counted as well. This is
        // one count for all the operations together, unlike the counts per kind in sweep().
        const std::int64_t steps = platform::fault_calls();
        platform::disarm_fault();
        struct Run {
            unsigned ops;
            bool full;
            bool power_cut;
        };
        const Run kinds[] = {{platform::kFaultWrite, false, false},
                             {platform::kFaultSync, false, false},
                             {platform::kFaultRead, false, false},
                             {platform::kFaultWrite, true, false},
                             {platform::kFaultSync, false, true}};
        for (const auto& kind : kinds) {
            // The steps come from the combined count, so a step can lie beyond the last call of
            // this kind.
            for (std::int64_t k : sample(steps, kMaxStepsPerOpenSweep)) {
                const std::string label = std::string(c.name) + ", fault " +
                                          std::to_string(kind.ops) + (kind.full ? " full" : "") +
                                          (kind.power_cut ? " power cut" : "") + " at step " +
                                          std::to_string(k);
                reset(c);
                if (kind.power_cut) platform::begin_power_loss_recording();
                // The fourth flag is set for a full disk and for a power cut, the fifth for a
                // power cut only, the same values as in the sweeps.
                platform::arm_fault(
                    {kind.ops, k, kind.full, kind.full || kind.power_cut, kind.power_cut});
                { (void)open_workspace_database(c.file, key.view()); }
                if (kind.power_cut) platform::simulate_power_loss();
                platform::disarm_fault();
                // The second open has no fault armed, so whatever the first one left behind, this
                // one has to succeed.
                auto store = open_workspace_database(c.file, key.view());
                ASSERT_TRUE(store.has_value()) << label << ": " << store.error();
                sqlite3* db = store->connection();
                EXPECT_EQ(testing::one(db, "PRAGMA integrity_check"), "ok") << label;
                // A file that opens but stays at an older schema would mean the migration was not
                // finished.
                EXPECT_EQ(read_user_version(db).value(), newest) << label;
                if (c.workspace_id) {
                    EXPECT_EQ(store->workspace_id(), *c.workspace_id) << label;
                }
                // Writes through the store, to show that it can be used and not only opened.
                auto table = new_table_definition(*store, std::string("After"));
                EXPECT_TRUE(table.has_value()) << label;
                // A file with this ending must not remain beside the workspace once the second
                // open is done.
                EXPECT_FALSE(fs::exists(c.file.string() + "-creating")) << label;
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 20);
}

}  // namespace
}  // namespace zevadev::storage
