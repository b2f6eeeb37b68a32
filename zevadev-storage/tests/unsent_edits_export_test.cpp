/*
 * Tests the export of unsent sync operations from the workspace outbox to a file with one JSON
 * object per line. The fixture opens a real workspace database, inserts outbox rows with plain SQL
 * and supplies the callbacks that read and check an operation. A test first takes a preview, whose
 * fingerprint describes the outbox at that moment, and then passes it to the write, which refuses
 * if the rows have changed since. The tests also cover what a failed write leaves in the folder,
 * the size limits and the mapping of storage errors to user codes.
 */
#include "zevadev/storage/unsent_edits_export.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using model::StorageError;
using model::SyncOperation;

// Reads the test payloads: the operation writer's form of an "upsert_table"
// operation.
std::expected<SyncOperation, StorageError> read_test_operation(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::unexpected(StorageError::invalid_value("json"));
    // A missing key and a value that is not a string, such as null, both give nullopt, so
    // "table_id":null comes back as an unset table_id.
    auto str = [&](const char* key) -> std::optional<std::string> {
        const json::Value* v = value->find(key);
        if (!v || !v->is_string()) return std::nullopt;
        return v->as_string();
    };
    const json::Value* payload = value->find("payload");
    // Only the payload and the id are checked here; the other text fields fall back to an empty
    // string or stay unset.
    if (!payload || !str("id")) return std::unexpected(StorageError::invalid_value("json"));
    SyncOperation op;
    op.id = *str("id");
    op.idempotency_key = str("idempotency_key").value_or("");
    op.workspace_id = str("workspace_id").value_or("");
    op.table_id = str("table_id");
    op.actor_id = str("actor_id").value_or("");
    op.parent_commit_id = str("parent_commit_id");
    op.commit_id = str("commit_id");
    op.created_at_utc_ms = value->find("created_at_utc_ms")->as_i64().value_or(0);
    // The payload's kind is not looked at: the result is always an UpsertTable, which is the one
    // kind operation_text writes.
    model::sync_payload::UpsertTable table;
    table.table_id = payload->find("table_id")->as_string();
    table.name = payload->find("name")->as_string();
    op.payload.payload = table;
    return op;
}

// Reads in binary mode so the length can be compared with the byte count the export returns. A
// file that cannot be opened reads as "".
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UnsentEditsExport : public ::testing::Test {
public:
    void SetUp() override {
        platform::SecretBytes key(32);
        store = std::make_unique<StoreHandle>(
            open_workspace_database(
                dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view())
                .value());
        db = store->connection();
        ws = store->workspace_id();
        context.actor_id = "user_1";
        context.read_operation = read_test_operation;
        // Accepts every operation, so a refusal in these tests comes from some other step of the
        // export.
        context.check_operation = [](const SyncOperation&, std::optional<std::string_view>) {
            return std::expected<void, StorageError>();
        };
        fs::create_directories(out_dir);
    }
    void exec(const std::string& sql) {
        char* message = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        ASSERT_EQ(rc, SQLITE_OK) << (message ? message : "") << "\n" << sql;
    }
    std::int64_t integer(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        std::int64_t v = -1;
        if (sqlite3_step(stmt) == SQLITE_ROW) v = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return v;
    }
    // Builds the payload with the real operation writer, so the stored JSON has the form the
    // program itself produces. Without with_commit, both the commit id and its parent stay unset.
    std::string operation_text(const std::string& id, bool with_table, bool with_commit) {
        SyncOperation op;
        op.id = id;
        op.idempotency_key = id + "_key";
        op.workspace_id = ws;
        if (with_table) op.table_id = "tbl_1";
        op.actor_id = "user_1";
        if (with_commit) {
            op.commit_id = "cmt_2";
            op.parent_commit_id = "cmt_1";
        }
        op.created_at_utc_ms = 1000;
        op.payload.payload = model::sync_payload::UpsertTable{"tbl_1", "People", std::nullopt};
        return model::sync_operation_to_json_text(op);
    }
    // Inserts one outbox row in the given push state. The row's created time is 77 and the
    // operation's own is 1000, so a test can tell which of the two ended up in which field of the
    // exported line.
    void outbox(const std::string& id, const std::string& state, const std::string& error = "",
                bool with_table = true, bool with_commit = true) {
        std::string payload = operation_text(id, with_table, with_commit);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO sync_outbox (id, workspace_id, idempotency_key, "
                                     "payload_json, local_commit_id, created_at_utc_ms, "
                                     "push_state, push_attempts, last_error_redacted) VALUES "
                                     "(?1, ?2, ?3, ?4, ?5, 77, ?6, 2, ?7)",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, ws.c_str(), -1, SQLITE_TRANSIENT);
        // The key is a temporary string that is gone after this statement, so SQLite has to take
        // its own copy through SQLITE_TRANSIENT.
        sqlite3_bind_text(stmt, 3, (id + "_key").c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, payload.c_str(), -1, SQLITE_TRANSIENT);
        // A parameter left unbound is NULL in SQLite, which is how a row without a local commit is
        // made. The literal outlives the statement, so SQLITE_STATIC is enough here. The error
        // text below is left NULL in the same way.
        if (with_commit) sqlite3_bind_text(stmt, 5, "cmt_2", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 6, state.c_str(), -1, SQLITE_TRANSIENT);
        if (!error.empty()) sqlite3_bind_text(stmt, 7, error.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    std::vector<std::string> folder_entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out_dir)) names.push_back(e.path().filename());
        // Directory iteration has no fixed order, so the names are sorted before a test compares
        // them.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Counts audit rows whose JSON contains the action name anywhere in its text.
    std::int64_t audit_count(const char* action) {
        return integer(std::string("SELECT COUNT(*) FROM audit_events WHERE action_json LIKE '%") +
                       action + "%'");
    }

    // The order of these members matters. out_dir is built from dir and destination from out_dir,
    // and store is destroyed before dir, so the database closes while its folder object still
    // exists.
    zevadev::testing::TempDir dir;
    fs::path out_dir = dir.path() / "out";
    fs::path destination = out_dir / "Unsent edits.jsonl";
    std::unique_ptr<StoreHandle> store;
    sqlite3* db = nullptr;
    std::string ws;
    UnsentEditsExportContext context;
};

TEST_F(UnsentEditsExport, WritesEveryUnsentRowInOrderWithItsState) {
    outbox("op_1", "pending", "", /*with_table=*/false, /*with_commit=*/false);
    outbox("op_2", "inflight");
    outbox("op_3", "acked");
    // The "quarantined:" prefix is what sets this row apart from op_5: both are stored as failed,
    // but this one is exported with the state "quarantined".
    outbox("op_4", "failed", "quarantined: payload refused");
    outbox("op_5", "failed", "timeout");

    auto preview = preview_unsent_edits_export(*store, context);
    ASSERT_TRUE(preview.has_value()) << preview.error().code;
    EXPECT_EQ(preview->file_name, "Unsent edits.jsonl");
    EXPECT_EQ(preview->workspace_id, ws);
    EXPECT_EQ(preview->row_count, 4u);
    // Five inserts give rowids 1 to 5. The acknowledged op_3 is left out of the row count, which
    // makes it 4, while the last unsent row, op_5, has rowid 5.
    EXPECT_EQ(preview->fingerprint.max_rowid, 5);

    auto bytes = write_unsent_edits_export(*store, context, *preview, destination);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().code;
    std::string text = read_text(destination);
    EXPECT_EQ(*bytes, text.size());

    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    // Pins the whole line, including the order of its keys. For an operation without a commit,
    // table_id and parent_commit_id are written as null, but commit_id is not written at all.
    EXPECT_EQ(lines[0], R"({"outbox_id":"op_1","local_commit_id":null,"created_at_utc_ms":77,)"
                        R"("state":"pending","push_attempts":2,"operation":{"id":"op_1",)"
                        R"("idempotency_key":"op_1_key","workspace_id":")" +
                            ws +
                            R"(","table_id":null,"actor_id":"user_1","parent_commit_id":null,)"
                            R"("created_at_utc_ms":1000,"payload":{"kind":"upsert_table",)"
                            R"("table_id":"tbl_1","name":"People"}}})");
    std::vector<std::string> states;
    for (const auto& line : lines) {
        auto value = json::parse(line).value();
        states.push_back(value.find("state")->as_string());
        // Both sides are booleans: the commit_id key must be present in each line except the one
        // for op_1.
        EXPECT_EQ(value.find("operation")->find("commit_id") != nullptr,
                  value.find("outbox_id")->as_string() != "op_1");
    }
    EXPECT_EQ(states, (std::vector<std::string>{"pending", "inflight", "quarantined", "failed"}));

    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The export being the only entry shows that no partial file stays behind after success.
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"Unsent edits.jsonl"}));
    EXPECT_EQ(audit_count("ExportPreviewed"), 1);
    EXPECT_EQ(audit_count("ExportCompleted"), 1);
}

TEST_F(UnsentEditsExport, EmptyOutboxGivesAnEmptyFile) {
    auto preview = preview_unsent_edits_export(*store, context).value();
    // An outbox without unsent rows is a valid export, not an error: the fingerprint is all zeros
    // and the write succeeds with 0 bytes.
    EXPECT_EQ(preview.fingerprint, (UnsentOutboxCount{0, 0, 0}));
    auto bytes = write_unsent_edits_export(*store, context, preview, destination);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, 0u);
    EXPECT_EQ(read_text(destination), "");
}

TEST_F(UnsentEditsExport, FailuresLeaveTheDestinationAndNoPartFile) {
    struct Case {
        const char* name;
        // Runs after the preview and before the write, so each case breaks something the preview
        // had already accepted.
        std::function<void(UnsentEditsExport&, UnsentEditsPreview&)> between;
        ExportErrorPair expected;
    };
    const ExportErrorPair stale{"ZEVADEV_EXPORT_STALE_PREVIEW",
                                "The export changed. Preview it again before saving."};
    const ExportErrorPair file{"ZEVADEV_EXPORT_FILE", "Zevadev could not write the export file."};
    std::vector<Case> cases = {
        {"acknowledged since the preview",
         [](UnsentEditsExport& t, UnsentEditsPreview&) {
             // Leaves one unsent row where the preview counted two, so the fingerprint no longer
             // matches.
             t.exec("UPDATE sync_outbox SET push_state = 'acked' WHERE id = 'op_1'");
         },
         stale},
        {"added since the preview",
         [](UnsentEditsExport& t, UnsentEditsPreview&) { t.outbox("op_9", "pending"); }, stale},
        {"another workspace's preview",
         [](UnsentEditsExport&, UnsentEditsPreview& p) { p.workspace_id = "ws_other"; },
         {"ZEVADEV_AUTH_UNAUTHORIZED", "Workspace access is unavailable."}},
        {"a write to the file fails",
         [](UnsentEditsExport&, UnsentEditsPreview&) { set_export_write_failure_for_testing(1); },
         file},
        {"an unreadable payload",
         [](UnsentEditsExport& t, UnsentEditsPreview&) {
             // The preview was taken with the normal reader, so this failure first shows up during
             // the write, when the payloads are read.
             t.context.read_operation = [](std::string_view) {
                 return std::expected<SyncOperation, StorageError>(
                     std::unexpected(StorageError::invalid_value("sync operation")));
             };
         },
         {"ZEVADEV_INVALID_INPUT", "Zevadev could not complete that action."}},
    };
    outbox("op_1", "pending");
    outbox("op_2", "failed", "x");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Puts a known older export in place for each case, so the test can see that a failed
            // write neither replaces nor truncates it.
            std::ofstream old(destination);
            old << "earlier export\n";
        }
        auto saved_context = context;
        auto preview = preview_unsent_edits_export(*store, context).value();
        c.between(*this, preview);
        auto result = write_unsent_edits_export(*store, context, preview, destination);
        // The fault and the changed context are undone before the assertions, because a fatal
        // failure returns at once and would otherwise leave the write fault switched on for later
        // tests.
        set_export_write_failure_for_testing(0);
        context = saved_context;
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(read_text(destination), "earlier export\n");
        EXPECT_EQ(folder_entries(), (std::vector<std::string>{"Unsent edits.jsonl"}));
        // Puts the outbox back to op_1 and op_2 for the next case. Both statements run each time
        // and change nothing that matters when the case left the rows alone.
        exec("UPDATE sync_outbox SET push_state = 'pending' WHERE id = 'op_1'");
        exec("DELETE FROM sync_outbox WHERE id = 'op_9'");
    }
    EXPECT_EQ(audit_count("ExportCompleted"), 0);
}

TEST_F(UnsentEditsExport, DestinationNeedsAFolderAndAName) {
    auto preview = preview_unsent_edits_export(*store, context).value();
    // The first path has a name but no folder; the second ends in a separator, so it has a folder
    // but an empty file name.
    for (const fs::path& bad : {fs::path("Unsent edits.jsonl"), out_dir / ""}) {
        SCOPED_TRACE(bad.string());
        auto result = write_unsent_edits_export(*store, context, preview, bad);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, "ZEVADEV_EXPORT_FILE");
    }
}

TEST_F(UnsentEditsExport, SizeLimitsAreInclusive) {
    struct Case {
        const char* name;
        const char* rows_sql;
        bool accepted;
    };
    const std::string insert =
        "INSERT INTO sync_outbox (id, workspace_id, "
        "idempotency_key, payload_json, "
        "created_at_utc_ms, push_state) ";
    // A limit is tested at its exact value and one above it. For bytes, hex turns 26,214,399 zero
    // bytes into 52,428,798 digits, and the two quotes make 52,428,800, which is 50 * 1024 * 1024;
    // the refused case adds one more digit. The row cases use a one-byte payload, so they stay far
    // below the byte limit. These payloads are not operations that read_test_operation would
    // accept, so the test stops at the preview.
    for (const Case& c : std::vector<Case>{
             {"100,000 rows",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
              "WHERE i < 100000) "
              "SELECT 'o' || i, 'w', 'k' || i, '1', 0, 'pending' FROM n",
              true},
             {"100,001 rows",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
              "WHERE i < 100001) "
              "SELECT 'o' || i, 'w', 'k' || i, '1', 0, 'pending' FROM n",
              false},
             {"52,428,800 bytes",
              "SELECT 'big', 'w', 'big', '\"' || hex(zeroblob(26214399)) || "
              "'\"', 0, 'pending'",
              true},
             {"52,428,801 bytes",
              "SELECT 'big', 'w', 'big', '\"' || hex(zeroblob(26214399)) || "
              "'0\"', 0, 'pending'",
              false},
         }) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's rows, which would otherwise add to this case's count and
        // size.
        exec("DELETE FROM sync_outbox");
        exec(insert + c.rows_sql);
        auto preview = preview_unsent_edits_export(*store, context);
        EXPECT_EQ(preview.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(preview.error(),
                      (ExportErrorPair{"ZEVADEV_EXPORT_TOO_LARGE",
                                       "This export is over 100,000 rows or 50 MB."}));
        }
    }
}

// The same kind of error can map to different codes: invalid_value("export size") means the export
// is too large, while invalid_value("sync operation") in the failure test above gives
// ZEVADEV_INVALID_INPUT. Changing that text where the error is raised would therefore change what
// the user sees.
TEST(ExportErrorPair, MapsStoreErrorsToUserCodes) {
    struct Case {
        StorageError error;
        const char* code;
    };
    for (const Case& c : std::vector<Case>{
             {StorageError::invalid_value("export size"), "ZEVADEV_EXPORT_TOO_LARGE"},
             {StorageError::storage_failed(), "ZEVADEV_STORAGE_ERROR"},
             {StorageError::authorization_revoked(), "ZEVADEV_AUTH_UNAUTHORIZED"},
             {StorageError::storage_recovery_required(), "ZEVADEV_STORAGE_RECOVERY_REQUIRED"},
             {StorageError::entropy_unavailable(), "ZEVADEV_ENTROPY_UNAVAILABLE"},
             {StorageError::empty_value("x"), "ZEVADEV_INVALID_INPUT"},
         }) {
        EXPECT_EQ(export_error_pair(c.error).code, c.code);
    }
    EXPECT_EQ(export_error_pair(StorageError::storage_recovery_required()).message,
              "Zevadev storage recovery is required.");
}

}  // namespace
}  // namespace zevadev::storage
