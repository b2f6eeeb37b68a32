// Reading a picked file into a preview: encodings, emptiness, delimiters and sep lines, header
// naming and the file snapshot's refusals.

#include "zevadev/desktop_runtime/import/csv_preview.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "import/import_fixture.hpp"
#include "zevadev/desktop_runtime/import/selected_csv_file.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace fs = std::filesystem;
using platform::CsvReadError;
using platform::CsvReadErrorKind;
using testing::write_file;

// Puts a zero byte after each character, so "a" becomes 61 00. This is correct for ASCII input
// only.
std::string utf16le(std::string_view ascii, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}
// The same with the zero byte first, and with the big-endian mark in front.
std::string utf16be(std::string_view ascii) {
    std::string out = "\xFE\xFF";
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

// Builds a header line alone, with no data rows: columns(3) gives "c1,c2,c3" and a line end.
std::string columns(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + ("c" + std::to_string(i));
    return out + "\n";
}

std::string western_1252() {
    // "café", "Müller", "Łódź"-free Western text, repeated so that detection settles.
    std::string out = "name,city\n";
    // E9 followed by a space is not valid UTF-8, which rules that encoding out and leaves the
    // choice to detection.
    for (int i = 0; i < 30; ++i) out += "Jos\xE9 Mu\xF1oz,M\xE1laga caf\xE9 \xE0 la cr\xE8me\n";
    return out;
}

class CsvPreviewTest : public ::testing::Test {
protected:
    // Takes the same two steps as an import: open a snapshot of the file, then read the preview
    // from it. Each call overwrites one file, which is fine because the previous snapshot is gone
    // by then.
    std::expected<CsvPreview, CsvReadError> preview_of(std::string_view bytes) {
        const auto path = dir.path() / "file.csv";
        write_file(path, bytes);
        auto file = open_selected_csv(path);
        EXPECT_TRUE(file.has_value());
        // Returning an error keeps the code from dereferencing a file that did not open; the
        // EXPECT above has already recorded the failure.
        if (!file) return std::unexpected(CsvReadError{CsvReadErrorKind::Unreadable, 0});
        return read_csv_preview(**file);
    }
    zevadev::testing::TempDir dir;
};

TEST_F(CsvPreviewTest, EncodingsAndFailures) {
    // label holds either the expected encoding name or the expected kind of error, so one table
    // covers both outcomes.
    struct Case {
        const char* name;
        std::string bytes;
        std::expected<std::string, CsvReadErrorKind> label;
        std::string first_header = "a";
    };
    // Strings with zero bytes carry an explicit length, 16 and 7, because building them from a
    // plain literal would stop at the first zero. C2 A0 in the white space case is a no-break
    // space, so more than ASCII blanks counts as empty. The last two cases sit on either side of
    // the 256-column limit.
    const std::vector<Case> cases = {
        {"utf-8", "a,b\n1,2\n", "utf-8"},
        {"utf-8 with mark", "\xEF\xBB\xBF" "a,b\n1,2\n", "utf-8-bom"},
        {"utf-16le with mark", utf16le("a,b\n1,2\n", true), "utf-16le"},
        {"utf-16be with mark", utf16be("a,b\n1,2\n"), "utf-16be"},
        {"utf-16 without mark", utf16le("a,b\n1,2\n", false), std::unexpected(CsvReadErrorKind::NotCsv)},
        {"utf-32le mark reads as utf-16 with U+0000",
         std::string("\xFF\xFE\0\0a\0\0\0,\0\0\0b\0\0\0", 16), std::unexpected(CsvReadErrorKind::NotCsv)},
        {"windows-1252 through detection", western_1252(), "windows-1252", "name"},
        {"mark then invalid utf-8", "\xEF\xBB\xBF" "a,\xC3(\n", std::unexpected(CsvReadErrorKind::Encoding)},
        {"binary", std::string("a,b\n\x01\0\x02", 7), std::unexpected(CsvReadErrorKind::NotCsv)},
        {"empty file", "", std::unexpected(CsvReadErrorKind::Empty)},
        {"only white space", " \r\n\t\n\xC2\xA0\n", std::unexpected(CsvReadErrorKind::Empty)},
        {"only a mark", "\xEF\xBB\xBF", std::unexpected(CsvReadErrorKind::Empty)},
        {"only a sep line", "sep=;\n", std::unexpected(CsvReadErrorKind::TooManyColumns)},
        {"256 columns", columns(256), "utf-8", "c1"},
        {"257 columns", columns(257), std::unexpected(CsvReadErrorKind::TooManyColumns)},
    };
    for (const auto& c : cases) {
        auto got = preview_of(c.bytes);
        // Fatal, because the lines below read the value or the error depending on this match.
        ASSERT_EQ(got.has_value(), c.label.has_value()) << c.name;
        if (!got) {
            EXPECT_EQ(got.error().kind, c.label.error()) << c.name;
            continue;
        }
        EXPECT_EQ(got->encoding_label, *c.label) << c.name;
        EXPECT_EQ(got->header_names.at(0), c.first_header) << c.name;
    }
}

TEST_F(CsvPreviewTest, DelimitersSepLinesAndHeaderNames) {
    struct Case {
        const char* name;
        std::string text;
        char delimiter;
        bool sep_line;
        std::vector<std::string> headers;
        std::vector<std::vector<std::string>> rows;
    };
    // In "Name,, name " the empty header is named after its position, Column 2. The third is
    // trimmed and then clashes with Name, ignoring case, so it becomes "name 2". Cell values, by
    // contrast, keep their spaces.
    const std::vector<Case> cases = {
        {"sep line", "sep=;\nx;y\n1;2\n", ';', true, {"x", "y"}, {{"1", "2"}}},
        // Blank lines before the sep line: the header is still the line after it.
        {"sep line after blank lines", "\n\r\nsep=|\nx|y\n1|2\n", '|', true, {"x", "y"}, {{"1", "2"}}},
        {"tabs found by counting", "x\ty\n1\t2\n", '\t', false, {"x", "y"}, {{"1", "2"}}},
        {"headers named and made unique", "Name,, name \n1,2,3\n", ',', false,
         {"Name", "Column 2", "name 2"}, {{"1", "2", "3"}}},
        {"uneven rows kept as they are", "a,b\n1\n1,2,3\n", ',', false, {"a", "b"},
         {{"1"}, {"1", "2", "3"}}},
        {"sample values are not trimmed", "a\n  x  \n", ',', false, {"a"}, {{"  x  "}}},
    };
    for (const auto& c : cases) {
        auto got = preview_of(c.text);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->delimiter, c.delimiter) << c.name;
        EXPECT_EQ(got->sep_line, c.sep_line) << c.name;
        EXPECT_EQ(got->header_names, c.headers) << c.name;
        EXPECT_EQ(got->sample_rows, c.rows) << c.name;
        // The preview keeps the text whole, including the sep line and blank lines that the header
        // and samples leave out.
        EXPECT_EQ(*got->text, c.text) << c.name;
    }
}

TEST_F(CsvPreviewTest, SamplesStopAtAThousandAndLongRecordsNameTheirLine) {
    std::string many = "a,b\n";
    // Five times as many rows as the sample takes. Values count from 0, so the thousandth row
    // holds 999.
    for (int i = 0; i < 5000; ++i) many += std::to_string(i) + ",x\n";
    auto got = preview_of(many);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->sample_rows.size(), 1000u);
    EXPECT_EQ(got->sample_rows.back().at(0), "999");

    std::string open_quote = "sep=,\na,b\n1,2\n\"never closed,";
    // Inside an open quote the text belongs to one record, so the padding alone carries it past
    // the byte cap.
    open_quote.append(platform::kCsvRecordByteCap + 10, 'x');
    auto too_long = preview_of(open_quote);
    ASSERT_FALSE(too_long.has_value());
    // The error names the line where the record starts, and the sep line is counted, so the number
    // matches what an editor shows.
    EXPECT_EQ(too_long.error(), (CsvReadError{CsvReadErrorKind::LineTooLong, 4}));
    EXPECT_EQ(platform::csv_read_error_message(too_long.error()),
              "Line 4 runs past 64 MB. Check it for a quote that never closes.");
}

// Checks which files can be opened at all, then that a snapshot notices its file changing between
// two reads.
TEST_F(CsvPreviewTest, SnapshotRefusesLinksFifosHugeAndChangedFiles) {
    const auto real = dir.path() / "real.csv";
    write_file(real, "a,b\n1,2\n");
    // The link leads to a good CSV file, so its refusal is about the link and not the content.
    fs::create_symlink(real, dir.path() / "link.csv");
    // Opening a FIFO for reading normally waits for a writer. None exists here, so an open that
    // blocked would hang the test.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.csv").c_str(), 0600), 0);
    {
        // Sparse: one byte over the cap without writing a gigabyte.
        const auto huge = dir.path() / "huge.csv";
        write_file(huge, "");
        fs::resize_file(huge, kMaxCsvFileBytes + 1);
    }
    // An empty failure means the file must open.
    struct Case { const char* name; const char* file; std::optional<SelectedCsvFailure> failure; };
    const Case cases[] = {
        {"regular file", "real.csv", std::nullopt},
        {"symbolic link", "link.csv", SelectedCsvFailure::Unopenable},
        {"fifo without writer", "pipe.csv", SelectedCsvFailure::Unopenable},
        {"over 1 GiB", "huge.csv", SelectedCsvFailure::TooLarge},
        {"missing", "absent.csv", SelectedCsvFailure::Unopenable},
    };
    for (const auto& c : cases) {
        auto file = open_selected_csv(dir.path() / c.file);
        ASSERT_EQ(file.has_value(), !c.failure) << c.name;
        if (c.failure) {
            EXPECT_EQ(file.error(), *c.failure) << c.name;
        }
    }

    // The file is opened once and read twice, with the rewrite in between; opening it again would
    // take a new snapshot and hide the change.
    auto file = open_selected_csv(real).value();
    EXPECT_EQ(file->display_name(), "real.csv");
    EXPECT_TRUE(read_csv_preview(*file).has_value());
    // Same size, new content: the digest tells them apart.
    write_file(real, "a,b\n1,3\n");
    auto changed = read_csv_preview(*file);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(platform::csv_read_error_message(changed.error()),
              "Zevadev could not read this CSV file.");

    // The root path has no file name, and FF never occurs in valid UTF-8, so both fall back to the
    // fixed name.
    EXPECT_EQ(csv_display_name("/"), "Selected CSV");
    EXPECT_EQ(csv_display_name("/tmp/bad\xFF.csv"), "Selected CSV");
    EXPECT_EQ(csv_display_name("/tmp/leads.tsv"), "leads.tsv");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
