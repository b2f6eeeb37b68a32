// The CSV import from a file on disk to searchable records, stage by stage: snapshot, decode,
// preview, the dialog's full read, claim, rows to records, the store write, the search backlog
// drain; each with its time and the process's peak memory. The same file is also read as
// windows-1252 and UTF-16LE up to the preview, and 64 MiB of windows-1251 text is detected and
// decoded. ZEVADEV_BENCH_ROWS sets the row count (1,000,000 by default); ZEVADEV_BENCH_WRITE=0
// stops before the store write.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zevadev/desktop_runtime/import/csv_import.hpp"
#include "zevadev/desktop_runtime/import/csv_import_rows.hpp"
#include "zevadev/desktop_runtime/import/csv_preview.hpp"
#include "zevadev/desktop_runtime/import/import_job_registry.hpp"
#include "zevadev/desktop_runtime/import/import_scan.hpp"
#include "zevadev/desktop_runtime/import/selected_csv_file.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/text_decode.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace {

namespace fs = std::filesystem;
namespace dr = zevadev::desktop_runtime;
using namespace zevadev;
using Clock = std::chrono::steady_clock;

// An unset variable or a negative number gives the fallback. Text without a leading number is read
// by atoll as 0, which counts as a set value: ZEVADEV_BENCH_WRITE=no turns the store write off
// just as 0 does.
std::size_t env_size(const char* name, std::size_t fallback) {
    if (const char* text = std::getenv(name)) {
        const long long n = std::atoll(text);
        if (n >= 0) return static_cast<std::size_t>(n);
    }
    return fallback;
}

// Finds the line of /proc/self/status that starts with `key` (the colon included) and converts its
// KiB figure: "VmHWM:", a tab and "20480 kB" give 20.0. atof skips the padding before the digits
// and stops at the unit. A missing line or an unreadable file gives 0.
double status_mib(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
    }
    return 0;
}
// Writing 5 here makes Linux set the process's peak resident size (VmHWM) back to its current
// size. The temporary stream is flushed and closed at the end of the statement, so the reset has
// happened when the function returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Being noreturn, it lets callers dereference a result straight after the failed check, with no
// else branch.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
}

// One timed stage, from construction to report(). The peak restarts from what is resident at that
// moment, not from zero, so data kept from earlier stages, such as main's UTF-8 text, is part of
// each later figure. Stages must not overlap: constructing a second one resets the peak of the
// first.
struct Stage {
    Clock::time_point start = Clock::now();
    Stage() { reset_peak(); }
    double report(const char* name, std::size_t rows = 0) const {
        // The clock is read before /proc is opened and anything is printed, so reporting costs the
        // stage nothing.
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-28s %8.3f s  peak %6.0f MiB", name, s, status_mib("VmHWM:"));
        if (rows) std::printf("  %9.0f rows/s", double(rows) / s);
        std::printf("\n");
        return s;
    }
};

// ~110 bytes a row: quotes, line breaks in fields, numbers, dates, booleans and a select.
std::string make_csv(std::size_t rows, bool accents) {
    // The ten names here must stay in step with the ten fields each row writes, the column count
    // main prints and main's mapping list.
    std::string out = "Name,Email,Company,City,Employees,Revenue,Founded,Active,Stage,Notes\n";
    out.reserve(rows * 112);
    const char* stages[] = {"Open", "Won", "Lost", "Qualified", "Nurture"};
    const char* cities[] = {"Lisbon", "Oslo", "Kyiv", "Lyon"};
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        // Each seventh row, starting with row 0, has a comma inside a quoted name, so a reader
        // that splits on bare commas would see eleven fields there.
        out += i % 7 ? "Person " + n : "\"Doe, Jane " + n + "\"";
        out += ",p" + n + "@example.com,";
        out += accents ? "Soci\xC3\xA9t\xC3\xA9 " + std::to_string(i % 5000) : "Company " + std::to_string(i % 5000);
        out += ",";
        out += cities[i % 4];
        // The ranges keep each date valid without a calendar: years 2010 to 2024, months 01 to 09,
        // days 10 to 19. Row 23 gets 23 employees, revenue 28.750000, 2018-06-13, true and
        // Qualified.
        out += "," + std::to_string(i % 10000) + "," + std::to_string(i * 1.25) + ",20" +
               std::to_string(10 + i % 15) + "-0" + std::to_string(1 + i % 9) + "-1" +
               std::to_string(i % 10) + "," + (i % 3 ? "true" : "false") + "," + stages[i % 5] +
               ",";
        // Each fiftieth note holds a line break and doubled quotes, so the file has more lines
        // than records and rows can't be counted by newlines.
        out += i % 50 ? "note" : "\"two\nlines \"\"quoted\"\"\"";
        out += "\n";
    }
    return out;
}

// UTF-8 to windows-1252 for the Latin-1 letters the generator writes, and to UTF-16LE.
std::string to_1252(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xC3 && i + 1 < utf8.size()) {
            // After the lead byte C3 the second byte runs from 80 to BF and stands for U+00C0 to
            // U+00FF, so adding 0x40 gives the one-byte code: C3 A9 becomes E9. The `++i` consumes
            // that second byte. Other bytes are copied as they are, so the input may hold only
            // ASCII and C3 pairs.
            out += static_cast<char>(static_cast<unsigned char>(utf8[++i]) + 0x40);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
std::string to_utf16le(const std::string& latin1_as_utf8) {
    const std::string latin = to_1252(latin1_as_utf8);
    // Starts with the little-endian byte order mark. Each one-byte code from to_1252 equals its
    // Unicode code point for the letters the generator writes, so a zero high byte completes the
    // UTF-16 unit: E9 becomes E9 00.
    std::string out = "\xFF\xFE";
    out.reserve(latin.size() * 2 + 2);
    for (char c : latin) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string cyrillic_1251(std::size_t bytes) {
    const char* words[] = {"\xEF\xF0\xE8\xE2\xE5\xF2", "\xEC\xE8\xF0", "\xE3\xEE\xF0\xEE\xE4",
                           "\xCC\xEE\xF1\xEA\xE2\xE0", "\xEA\xEE\xEC\xEF\xE0\xED\xE8\xFF",
                           "\xF3\xEB\xE8\xF6\xE0"};
    std::string out = "name,city,note\n";
    out.reserve(bytes + 64);
    // The three word indexes are the base-6 digits of `i`, lowest first, so the combinations
    // repeat only after 216 rows: row 45 takes words 3, 1 and 1. The row that crosses `bytes` is
    // still written whole, which the 64 spare bytes leave room for.
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += words[i % 6];
        out += ',';
        out += words[(i / 6) % 6];
        out += ',';
        out += words[(i / 36) % 6];
        out += ' ';
        out += std::to_string(i);
        out += '\n';
    }
    return out;
}

fs::path temp_dir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zevadev-csv-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::exit(1);
    return pattern;
}

// Each stage has its own block so that its buffers are freed before the next one resets the peak;
// only the snapshot in `file` lives across them. The preview rereads and decodes the file by
// itself, so its time includes work the decode stage has already shown and the two should not be
// added up.
void read_up_to_preview(const fs::path& path, const char* name) {
    std::printf("-- %s\n", name);
    std::shared_ptr<const dr::SelectedCsvFile> file;
    {
        Stage s;
        auto opened = dr::open_selected_csv(path);
        if (!opened) fail("snapshot");
        file = *opened;
        s.report("snapshot");
    }
    {
        Stage s;
        auto bytes = dr::reread_selected_csv(*file);
        if (!bytes) fail("reread");
        auto text = dr::decode_csv_file_bytes(*bytes);
        if (!text) fail("decode");
        s.report(("decode (" + text->label + ")").c_str());
    }
    {
        Stage s;
        if (!dr::read_csv_preview(*file)) fail("preview");
        s.report("preview (reread, decode, read)");
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each stage shows as it ends
    const std::size_t rows = env_size("ZEVADEV_BENCH_ROWS", 1'000'000);
    const bool write = env_size("ZEVADEV_BENCH_WRITE", 1) != 0;
    const fs::path dir = temp_dir();
    const std::string utf8 = make_csv(rows, true);
    std::printf("rows %zu x 10 columns, %.1f MB of UTF-8\n", rows, double(utf8.size()) / 1e6);

    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened for reading, and the converted copy is freed before the first stage starts.
    std::ofstream(dir / "w1252.csv", std::ios::binary) << to_1252(utf8);
    read_up_to_preview(dir / "w1252.csv", "windows-1252");
    fs::remove(dir / "w1252.csv");
    std::ofstream(dir / "u16.csv", std::ios::binary) << to_utf16le(utf8);
    read_up_to_preview(dir / "u16.csv", "utf-16le");
    fs::remove(dir / "u16.csv");
    {
        // Built before the stage starts, so generating the text is not timed.
        const std::string cyr = cyrillic_1251(64u << 20);
        Stage s;
        auto label = platform::detect_text_encoding(platform::as_bytes(cyr));
        // A failed detection becomes an empty result here, so the one check below covers detection
        // and decoding.
        auto text = label ? platform::decode_csv_bytes(platform::as_bytes(cyr), *label) : std::nullopt;
        if (!text) fail("windows-1251 decode");
        std::printf("-- 64 MiB windows-1251 (detected %s)\n", label->c_str());
        s.report("detect and decode");
    }

    std::ofstream(dir / "utf8.csv", std::ios::binary) << utf8;
    std::printf("-- utf-8 through the store\n");
    auto registry = std::make_shared<dr::ImportJobRegistry>();
    // This clock runs over the snapshot, the separate decode, the preview and the job's
    // registration. It is read before the dialog scan, and the claim's own time is added later, so
    // the printed sum leaves the scan out.
    Clock::time_point front = Clock::now();
    std::shared_ptr<const dr::SelectedCsvFile> file;
    {
        Stage s;
        file = dr::open_selected_csv(dir / "utf8.csv").value();
        s.report("snapshot");
    }
    {
        Stage s;
        auto bytes = dr::reread_selected_csv(*file).value();
        if (!dr::decode_csv_file_bytes(bytes)) fail("decode");
        s.report("decode (alone)");
    }
    // Kept outside the stage's block because the job, and later the claim's column count, are
    // taken from it.
    std::optional<dr::CsvPreview> preview;
    {
        Stage s;
        auto got = dr::read_csv_preview(*file);
        if (!got) fail("preview");
        preview = std::move(*got);
        s.report("preview (reread, decode, read)");
    }
    dr::PendingImportJob job;
    job.owner = dr::kLocalImportIdentity;
    job.file = file;
    job.table_id = "table_bench";
    job.header_names = preview->header_names;
    job.encoding_label = preview->encoding_label;
    job.expiry = registry->now() + dr::kImportJobLifetime;
    job.delimiter = preview->delimiter;
    job.text = preview->text;
    // The job is moved into the registry; from here on it is reached only through `id`, which both
    // the scan and the claim use.
    const std::string id = registry->add(std::move(job)).value();
    double front_seconds = std::chrono::duration<double>(Clock::now() - front).count();
    {
        Stage s;
        auto view = dr::scan_import_job(*registry, id);
        if (!view || view->status != dr::ImportScanStatus::Ready) fail("full read");
        s.report("full read (dialog scan)", rows);
    }
    std::unique_ptr<dr::ImportClaim> claim;
    {
        Stage s;
        auto got = dr::claim_import_job(registry, dr::kLocalImportIdentity, id, "table_bench",
                                        preview->header_names.size());
        if (!got) fail("claim");
        claim = std::move(*got);
        front_seconds += s.report("claim (file digest again)");
    }
    std::printf("snapshot + decode + preview + claim %.2f s\n", front_seconds);

    // One mapping for each CSV column, in header order; the size of this list is also passed on as
    // the column count.
    const std::vector<dr::ImportMapping> mappings = {
        dr::NewFieldMapping{"name", "Name", model::FieldType::text()},
        dr::NewFieldMapping{"email", "Email", model::FieldType::email()},
        dr::NewFieldMapping{"company", "Company", model::FieldType::text()},
        dr::NewFieldMapping{"city", "City", model::FieldType::text()},
        dr::NewFieldMapping{"employees", "Employees", model::FieldType::number()},
        dr::NewFieldMapping{"revenue", "Revenue", model::FieldType::number()},
        dr::NewFieldMapping{"founded", "Founded", model::FieldType::date()},
        dr::NewFieldMapping{"active", "Active", model::FieldType::boolean()},
        dr::NewFieldMapping{"stage", "Stage", model::FieldType::single_select({})},
        dr::NewFieldMapping{"notes", "Notes", model::FieldType::text()},
    };
    {
        // Conversion alone, without a store. The built rows are dropped with this block, and
        // run_csv_import builds them again as part of its own time.
        Stage s;
        auto built = dr::build_import_rows("table_bench", *claim->text,
                                           dr::csv_reader_options(*claim->text, false),
                                           mappings.size(), mappings, {});
        if (!built) fail("build_import_rows");
        s.report("build_import_rows", rows);
    }
    if (!write) return 0;

    platform::SecretBytes key(32);
    fs::create_directories(dir / "projects");
    auto opened = storage::open_workspace_database(
        dir / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
    if (!opened) fail("open store");
    storage::StoreHandle store = std::move(*opened);
    auto table = storage::new_table_definition(store, "Bench").value();
    storage::CommitScope scope;
    scope.table_ids = {table.id};
    auto created = storage::prepare_desktop_commit(store, false, "Create table",
                                                   storage::CommitKind::table_created, scope, {},
                                                   false);
    // The order matters: `*created` may be read only once the prepared commit is known to exist.
    if (!created || !storage::create_table(store, store.workspace_id(), table, *created))
        fail("create table");
    // The table's own "Name" field takes the first column.
    std::vector<dr::ImportMapping> into_table = mappings;
    // Only the first entry changes, so the list still has ten entries and each one stays at its
    // column's position.
    into_table[0] = dr::ExistingFieldMapping{table.fields.at(0).id};
    claim->done = false;
    {
        Stage s;
        auto commit = dr::run_csv_import(store, *claim, table.id, into_table,
                                         dr::ImportRunSetting::Hold);
        if (!commit) fail("run_csv_import");
        s.report("run_csv_import (build + write)", rows);
    }
    {
        Stage s;
        // Works through the backlog batch by batch until a call reports 0 left; the stage times
        // all batches together.
        for (;;) {
            auto left = storage::drain_search_backlog(store, storage::kSearchBacklogBatchRows);
            if (!left) fail("drain");
            if (*left == 0) break;
        }
        s.report("search backlog drain", rows);
    }
    // The store is still open here. Linux lets open files be unlinked, and their space is released
    // when the handles close as main returns.
    fs::remove_all(dir);
    return 0;
}
