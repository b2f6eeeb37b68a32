// The registry between scan and import: registration limits, claims on a fake monotonic clock,
// and the dialog's full read of every row.

#include "zevadev/desktop_runtime/import/import_job_registry.hpp"

#include <gtest/gtest.h>

#include "zevadev/model/cell_coercion.hpp"

#include "import/import_fixture.hpp"
#include "zevadev/desktop_runtime/import/selected_csv_file.hpp"

namespace zevadev::desktop_runtime {
namespace {

using namespace std::chrono_literals;
using testing::write_file;

// Each test gets a registry whose clock is the `now` member: the lambda reads it through `this` at
// every call, so adding to `now` ages all pending jobs without sleeping. The captured `this` also
// means the registry must not be used after the fixture is gone.
class ImportJobRegistryTest : public ::testing::Test {
protected:
    ImportJobRegistryTest()
        : registry(std::make_shared<ImportJobRegistry>([this] { return now; })) {}

    // Registers a job for `text` (written to a file), scanned as `status`.
    std::string add(std::string_view text, ImportScanStatus status = ImportScanStatus::Ready,
                    std::string table = "table_1") {
        // The counter gives each job its own file (f0.csv, f1.csv and so on), so rewriting one
        // job's file cannot disturb another job in the same test.
        const auto path = dir.path() / ("f" + std::to_string(files++) + ".csv");
        // The file has to be on disk before open_selected_csv reads it, because that result is
        // unwrapped without a check.
        write_file(path, text);
        PendingImportJob job;
        job.owner = kLocalImportIdentity;
        job.file = open_selected_csv(path).value();
        job.table_id = std::move(table);
        job.header_names = {"a", "b"};
        job.encoding_label = "utf-8";
        // Expiry is fixed at registration from the fake clock, so a job added after `now` has
        // moved expires correspondingly later.
        job.expiry = now + kImportJobLifetime;
        // The job holds its own copy of the text, so a test can rewrite the file on disk and leave
        // the registered text as it was.
        job.text = std::make_shared<const std::string>(text);
        job.status = status;
        // Only the newest job's path is kept, so a test that alters a file must do so before the
        // next add().
        last_path = path;
        return registry->add(std::move(job)).value();
    }
    // The defaults match what add() registers, two header names and table_1, so a bare claim(id)
    // can fail only because of the job's state, age or file.
    auto claim(const std::string& id, std::size_t count = 2, std::string_view table = "table_1") {
        return claim_import_job(registry, kLocalImportIdentity, id, table, count);
    }

    // Declared before the registry so that it already has its value if the clock is read during
    // construction.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::shared_ptr<ImportJobRegistry> registry;
    zevadev::testing::TempDir dir;
    std::filesystem::path last_path;
    int files = 0;
};

// The first job is carried through refusal, claim, release and final claim in that order, and each
// step relies on the state the previous one left.
TEST_F(ImportJobRegistryTest, ClaimsAreRefusedUnlessTheJobIsReadyLiveAndUnchanged) {
    using R = ImportClaimRefusal;
    const std::string id = add("a,b\n1,2\n");
    EXPECT_TRUE(id.starts_with("import_job_"));
    // The prefix "import_job_" is 11 characters long and is followed by 64 more.
    EXPECT_EQ(id.size(), 11u + 64u);

    struct Case { const char* name; std::string job; std::size_t count; const char* table;
                  ImportIdentity owner; std::optional<R> refusal; };
    // Each row departs from a valid claim in one respect, and all four get the same refusal. The
    // successful claim further down also shows that these attempts left the job free.
    const Case cases[] = {
        {"unknown job", "import_job_x", 2, "table_1", kLocalImportIdentity, R::ImportJob},
        {"other table", id, 2, "table_2", kLocalImportIdentity, R::ImportJob},
        {"mapping count differs", id, 3, "table_1", kLocalImportIdentity, R::ImportJob},
        {"other owner", id, 2, "table_1", ImportIdentity{"cloud", "x", 1}, R::ImportJob},
    };
    for (const auto& c : cases) {
        auto got = claim_import_job(registry, c.owner, c.job, c.table, c.count);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), *c.refusal) << c.name;
    }

    {
        // `first` holds the claim until the block ends, which is why the second attempt inside the
        // block is refused. Leaving the block without setting `done` gives the job back.
        auto first = claim(id);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ((*first)->columns, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(*(*first)->text, "a,b\n1,2\n");
        EXPECT_EQ(claim(id).error(), R::ImportJob) << "a job is claimed once at a time";
    }
    // Dropped without `done`, as after a failed import: claimable again.
    {
        // Setting `done` before this object is destroyed turns the claim into a lasting one.
        auto again = claim(id);
        ASSERT_TRUE(again.has_value());
        (*again)->done = true;
    }
    // `again` no longer exists here, so the refusal comes from the `done` mark and not from a
    // claim still being held.
    EXPECT_EQ(claim(id).error(), R::ImportJob) << "a stored import keeps its claim";

    // An unfinished or failed scan is reported as ImportScan, distinct from the ImportJob refusal
    // used for unknown, held or expired jobs.
    const std::string scanning = add("a,b\n1,2\n", ImportScanStatus::Scanning);
    EXPECT_EQ(claim(scanning).error(), R::ImportScan);
    const std::string failed = add("a,b\n1,2\n", ImportScanStatus::Failed);
    EXPECT_EQ(claim(failed).error(), R::ImportScan);

    const std::string changed = add("a,b\n1,2\n");
    // The original time is kept so that bytes and time can be changed independently of each other.
    const auto stamped = std::filesystem::last_write_time(last_path);
    write_file(last_path, "a,b\n1,3\n");
    // Both texts are 8 bytes long, so with the time put back only the content differs. A check of
    // size and time alone would let this claim through.
    std::filesystem::last_write_time(last_path, stamped);
    EXPECT_EQ(claim(changed).error(), R::ImportFile) << "same size and time, other bytes";
    write_file(last_path, "a,b\n1,2\n");
    std::filesystem::last_write_time(last_path, stamped + 1s);
    EXPECT_EQ(claim(changed).error(), R::ImportFile) << "same bytes, other time";
    // Bytes and time now both match the registration again, so success depends on the two refusals
    // above not having kept the job.
    std::filesystem::last_write_time(last_path, stamped);
    EXPECT_TRUE(claim(changed).has_value()) << "a refused claim is released";

    const std::string expiring = add("a,b\n1,2\n");
    // The successful claim is a temporary that is released at the end of its statement. The
    // refusal at 601 s is therefore due to age, and the lifetime lies between the two times
    // tested.
    now += 599s;
    EXPECT_TRUE(claim(expiring).has_value());
    now += 2s;  // 601 s after the scan
    EXPECT_EQ(claim(expiring).error(), R::ImportJob);
}

// Covers the two ways a job leaves the registry when another is added: too many live jobs, or jobs
// past their expiry.
TEST_F(ImportJobRegistryTest, RegistrationPrunesExpiredAndEvictsTheOldest) {
    std::vector<std::string> ids;
    for (int i = 0; i < 9; ++i) {
        ids.push_back(add("a,b\n1,2\n"));
        // The step gives every job a different age, so which one is oldest is unambiguous. Nine
        // seconds in total is far below the lifetime, so expiry plays no part in this eviction.
        now += 1s;
    }
    EXPECT_EQ(registry->size(), kMaxPendingImports);
    EXPECT_FALSE(registry->find_live(ids[0]).has_value()) << "the oldest of nine is evicted";
    EXPECT_TRUE(registry->find_live(ids[1]).has_value());

    // Eleven minutes outlast even the newest job. Eviction by count alone would have kept the
    // registry at its limit, so a size of 1 can only come from pruning.
    now += 11min;
    add("a,b\n1,2\n");
    EXPECT_EQ(registry->size(), 1u) << "expired entries go at the next registration";

    // Forgetting an unknown id is harmless and leaves the other entry in place.
    forget_import_job(*registry, "import_job_absent");
    EXPECT_EQ(registry->size(), 1u);
}

// Each case runs a full scan and then checks the returned view, the stored job and a claim against
// one another. On an error, `rows` is the number of data rows accepted before the faulty line.
TEST_F(ImportJobRegistryTest, FullReadChecksEveryRowAndRecordsTheOutcome) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;
        std::uint64_t rows;
    };
    // This is the longest accepted value; the failing case adds a single "v" to it.
    const std::string at_limit(100'000, 'v');
    const std::vector<Case> cases = {
        {"two rows", "a,b\n1,2\n3,4\n", std::nullopt, 2},
        {"header only", "a,b\n", "This CSV has a header row but no rows to import.", 0},
        {"blank rows are skipped", "a,b\n , \n1,2\n\n", std::nullopt, 1},
        {"too few values", "a,b\n1,2\n,\n3\n", "Line 4 has 1 value, but the header has 2 columns.", 1},
        {"too many values", "a,b\n1,2,3\n", "Line 2 has 3 values, but the header has 2 columns.", 0},
        {"unclosed quote on the first data line", "a,b\n\"1,2\n3,4\n",
         "Line 2 has an unclosed quote.", 0},
        {"a quote inside a field opens nothing", "a,b\nx,a\"b", std::nullopt, 1},
        {"value of 100,000 bytes", "a,b\n" + at_limit + ",x\n", std::nullopt, 1},
        {"value of 100,001 bytes", "a,b\n1,2\n" + at_limit + "v,x\n",
         "Line 3 has a value over 100 KB.", 1},
        {"sep line counts as a line", "sep=,\na,b\n1\n", "Line 3 has 1 value, but the header has 2 columns.", 0},
    };
    for (const auto& c : cases) {
        const std::string id = add(c.text, ImportScanStatus::Scanning);
        auto view = scan_import_job(*registry, id);
        ASSERT_TRUE(view.has_value()) << c.name;
        EXPECT_EQ(view->error, c.error) << c.name;
        EXPECT_EQ(view->row_count, c.rows) << c.name;
        EXPECT_EQ(view->status, c.error ? ImportScanStatus::Failed : ImportScanStatus::Ready)
            << c.name;
        // The outcome has to be written back to the registry as well as returned, because the
        // claim that follows goes by the stored status.
        EXPECT_EQ(registry->find_live(id)->status, view->status) << c.name;
        EXPECT_EQ(claim(id).has_value(), !c.error) << c.name;
    }
    EXPECT_EQ(scan_import_job(*registry, "import_job_gone").error().message,
              "Zevadev could not complete that action.");
}

// The three leading rows are 12,12, then hello,hello, then a blank one that is skipped; with the
// twenty that follow, that makes 2 + 20 = 22 rows.
TEST_F(ImportJobRegistryTest, FullReadCountsMisfitsAndKeepsTenSamples) {
    std::string text = "n,e\n12,12\nhello,hello\n,\n";
    for (int i = 0; i < 20; ++i) text += "1,a@b.co\n";
    const std::string id = add(text, ImportScanStatus::Scanning);
    auto view = scan_import_job(*registry, id).value();
    EXPECT_EQ(view.row_count, 22u);
    ASSERT_EQ(view.misfits.size(), 2u);
    // number, boolean, date, JSON, URL, e-mail; the empty value counts for no type.
    EXPECT_EQ(view.misfits[0][0], 1u);
    EXPECT_EQ(view.misfits[1][5], 2u);
    EXPECT_EQ(view.sample_rows.size(), 10u);
    // The samples start at the first data row, not at the header.
    EXPECT_EQ(view.sample_rows[0], (std::vector<std::string>{"12", "12"}));
    EXPECT_EQ(import_scan_status_text(view.status), "ready");
}

TEST_F(ImportJobRegistryTest, MisfitCountsOfALongFileAreThoseOfItsRowsOneByOne) {
    // Rows are counted in batches over several threads; the totals must not depend on where a
    // batch ends. 10,007 rows cross two batch ends and leave a short last batch.
    const std::vector<std::string> values = {"12", "true", "hello", "2024-03-05", "a@b.co",
                                             "https://x.example", "[1]", ""};
    std::string text = "a,b\n";
    ImportMisfitCounts want_a{}, want_b{};
    // Builds the expected counts one value at a time, independently of the scan's batching.
    const auto tally = [](ImportMisfitCounts& into, const std::string& v) {
        if (v.empty()) return;
        // The order of this list must match the index order of the misfit counts, since `t` is the
        // only link between a type and its slot.
        const auto types = {model::FieldType::number(), model::FieldType::boolean(),
                            model::FieldType::date(),   model::FieldType::json(),
                            model::FieldType::url(),    model::FieldType::email()};
        std::size_t t = 0;
        for (const auto& type : types) {
            auto cell = model::coerce_input_to_cell(v, type);
            // A misfit is a coercion that succeeds but yields no cell; one that returns an error
            // is not counted.
            if (cell && !cell->has_value()) ++into[t];
            ++t;
        }
    };
    constexpr std::size_t kRows = 10'007;
    for (std::size_t r = 0; r < kRows; ++r) {
        const auto& a = values[r % values.size()];
        // The reduced modulus leaves out the last entry, the empty string, so this column always
        // has a value. Rows whose first column is empty are therefore not blank and not skipped,
        // and row_count can equal kRows.
        const auto& b = values[(r * 7 + 3) % (values.size() - 1)];
        text += a + "," + b + "\n";
        tally(want_a, a);
        tally(want_b, b);
    }
    const std::string id = add(text, ImportScanStatus::Scanning);
    auto view = scan_import_job(*registry, id).value();
    EXPECT_EQ(view.row_count, kRows);
    ASSERT_EQ(view.misfits.size(), 2u);
    EXPECT_EQ(view.misfits[0], want_a);
    EXPECT_EQ(view.misfits[1], want_b);
    // Guards against the comparison passing merely because both sides are all zero.
    EXPECT_GT(want_a[0], 0u);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
