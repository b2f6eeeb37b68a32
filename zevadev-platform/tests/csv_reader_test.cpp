// The CSV reader against Python's csv module: every case of the table is read by both, and the
// records must agree field for field. Line numbers, the record cap, uneven rows and the start
// offset have no counterpart there and are checked against fixed answers.

#include "zevadev/platform/csv_reader.hpp"

#include "zevadev/platform/json.hpp"
#include "zevadev/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zevadev::platform {
namespace {

namespace fs = std::filesystem;

using Records = std::vector<std::vector<std::string>>;

// One text with its delimiter. The position in the table also pairs a case with the answer that
// Python gives for it.
struct OracleCase {
    const char* name;
    std::string text;
    char delimiter = ',';
};

const std::vector<OracleCase>& oracle_cases() {
    // In the doubled quotes case, each pair inside quotes stands for one quote, so the fields are:
    // say "hi", then a single quote, then nothing. Text behind a closing quote joins the field:
    // "ab"c reads as abc.
    static const std::vector<OracleCase> cases = {
        {"plain", "a,b,c\n1,2,3\n"},
        {"no final line break", "a,b\n1,2"},
        {"crlf", "a,b\r\n1,2\r\n"},
        {"lone cr ends a record", "a,b\r1,2\r3,4"},
        {"mixed line ends", "a\r\nb\rc\nd"},
        {"blank lines are no records", "\n\na,b\n\n\r\n1,2\n\n\n"},
        {"blank line between cr and crlf", "a\r\r\nb"},
        {"spaces make a record", "a\n \nb"},
        {"empty fields", ",\n,,\na,\n,b"},
        {"quoted delimiter and line breaks", "\"a,b\",\"c\nd\",\"e\r\nf\",\"g\rh\"\n"},
        {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\",\"\"\n"},
        {"stray quote in unquoted field is literal", "ab\"c,d\"\"e,f\"\n"},
        {"text after a closing quote is kept", "\"ab\"c,\"x\"\"y\"z\n"},
        {"quote after closing quote text", "\"a\"b\"c\",d\n"},
        {"quoted field then line end", "\"a\"\r\n\"b\"\r"},
        {"unclosed quote runs to the end", "a,\"open\nrest,of\nfile\n"},
        {"empty quoted field alone", "\"\"\n\"\"\n"},
        {"spaces around quotes are kept", " \"a\" , b \n"},
        {"non-ascii text", "n\xC3\xA4me,\xE6\x97\xA5\xE6\x9C\xAC\n\xF0\x9F\x98\x80,\"\xC3\xA9\"\n"},
        {"semicolons", "a;b;\"c;d\"\n1;2;3\n", ';'},
        {"tabs", "a\tb\t\"c\td\"\n1\t\t3\n", '\t'},
        {"bars", "a|b\n|\n", '|'},
        {"only a line break", "\n"},
        {"empty text", ""},
        {"quote at end of text", "a,\""},
        {"cr inside quotes before end", "\"a\r\""},
    };
    return cases;
}

Records read_all(std::string_view text, CsvReaderOptions options) {
    // Overrides whatever the caller passed, because many of the tables mix rows of different
    // lengths, which would otherwise end the read with an error.
    options.allow_uneven = true;
    CsvReader reader(text, options);
    CsvRecord record;
    Records out;
    for (;;) {
        auto got = reader.next(record);
        // A function that returns a value cannot use ASSERT, so a failure is recorded here and the
        // loop below stops with the records read so far. A result of false means the end of the
        // text.
        EXPECT_TRUE(got.has_value());
        if (!got || !*got) break;
        out.push_back(csv_record_texts(record));
    }
    return out;
}

// Writes each case to its own file and has one Python process read them all, given pairs of
// delimiter and path. The script answers with one line of JSON per case, in the same order. Any
// failure returns an empty or short list, which the caller notices by its size.
std::vector<Records> python_records(const std::vector<OracleCase>& cases, const fs::path& dir) {
    std::string command =
        "python3 '" + (fs::path(ZEVADEV_TEST_DATA_DIR) / "csv" / "records.py").string() + "'";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path file = dir / ("case" + std::to_string(i) + ".csv");
        // Binary mode keeps the line ends exactly as in the table. The stream is a temporary, so
        // the file is flushed and closed before Python starts.
        std::ofstream(file, std::ios::binary) << cases[i].text;
        const char d = cases[i].delimiter;
        // The quotes keep the shell from taking a semicolon or bar as an operator and from
        // dropping the tab.
        command += d == '\t' ? " '\t'" : std::string(" '") + d + "'";
        command += " '" + file.string() + "'";
    }
    std::vector<Records> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    // Output from a script that failed is dropped, even when some of it arrived.
    if (pclose(pipe) != 0) return {};
    std::istringstream lines(text);
    std::string line;
    // This relies on JSON escaping line breaks inside strings, so a field that contains one does
    // not split the answer.
    while (std::getline(lines, line)) {
        auto doc = json::parse(line);
        if (!doc) return {};
        Records records;
        for (const auto& row : doc->items()) {
            records.emplace_back();
            for (const auto& field : row.items()) records.back().push_back(field.as_string());
        }
        out.push_back(std::move(records));
    }
    return out;
}

TEST(CsvReader, AgreesWithPythonCsv) {
    testing::TempDir dir;
    const auto& cases = oracle_cases();
    const auto expected = python_records(cases, dir.path());
    // Has to stop the test here, since the loop below indexes both lists with the same number.
    ASSERT_EQ(expected.size(), cases.size()) << "python3 csv oracle did not answer";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(read_all(cases[i].text, {.delimiter = cases[i].delimiter}), expected[i])
            << cases[i].name;
    }
}

struct LineCase {
    const char* name;
    std::string text;
    std::size_t start;
    std::vector<std::uint64_t> lines;  // where each record starts
};

TEST(CsvReader, RecordsNameTheLineTheyStartOn) {
    const std::vector<LineCase> cases = {
        {"lf", "a\nb\nc", 0, {1, 2, 3}},
        {"lone cr counts like lf", "a\rb\rc", 0, {1, 2, 3}},
        {"crlf is one line", "a\r\nb\r\nc", 0, {1, 2, 3}},
        {"blank lines still count", "\n\na\n\r\n\rb", 0, {3, 6}},
        {"line breaks inside quotes count", "\"x\ny\r\nz\rw\",1\nnext", 0, {1, 5}},
        {"lines before the start count", "sep=;\na;b\nc;d", 6, {2, 3}},
        {"blank lines before a sep line count", "\n\r\nsep=;\na", 9, {4}},
        {"start at the end reads nothing", "sep=;", 5, {}},
    };
    for (const auto& c : cases) {
        CsvReader reader(c.text, {.delimiter = ';', .start = c.start, .allow_uneven = true});
        CsvRecord record;
        // An error counts as the end here; the list then comes out short and the comparison fails.
        std::vector<std::uint64_t> got;
        while (reader.next(record).value_or(false)) got.push_back(record.line());
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

TEST(CsvReader, UnevenRowsFailUnlessAllowed) {
    const std::string text = "a,b\n1,2\n\n3\n4,5,\n";
    // read_all allows uneven rows, so the same text reads to its end, and the trailing comma of
    // the last row adds an empty third field.
    EXPECT_EQ(read_all(text, {}), (Records{{"a", "b"}, {"1", "2"}, {"3"}, {"4", "5", ""}}));

    CsvReader reader(text, {});
    CsvRecord record;
    EXPECT_EQ(reader.next(record), true);
    EXPECT_EQ(reader.next(record), true);
    EXPECT_EQ(reader.next(record),
              std::unexpected(CsvReadError{CsvReadErrorKind::LineUnreadable, 4}));
    EXPECT_EQ(reader.next(record), false) << "a failed reader stays at the end";
}

TEST(CsvReader, RecordCapStopsAQuoteThatNeverCloses) {
    struct Case {
        const char* name;
        std::string text;
        // Either the number of fields in each record or the error that ends the reading.
        std::expected<std::vector<std::size_t>, CsvReadError> field_counts;
    };
    const std::vector<Case> cases = {
        {"a record and its line end within the cap", "012345678\nabc", std::vector<std::size_t>{1, 1}},
        {"cap applies per record", "012345678\n012345678\n012345678", std::vector<std::size_t>{1, 1, 1}},
        {"the last record may end the text at the cap", "\"a\"\n0123456789", std::vector<std::size_t>{1, 1}},
        {"unclosed quote on line 3", "a\nb\n\"open\nx\ny\nzzzzzzzzzzzz",
         std::unexpected(CsvReadError{CsvReadErrorKind::LineTooLong, 3})},
        {"long unquoted record", "ok\n01234567890123456789\nmore",
         std::unexpected(CsvReadError{CsvReadErrorKind::LineTooLong, 2})},
    };
    for (const auto& c : cases) {
        CsvReader reader(c.text, {.allow_uneven = true, .record_byte_cap = 10});
        CsvRecord record;
        std::vector<std::size_t> counts;
        std::expected<std::vector<std::size_t>, CsvReadError> got = counts;
        for (;;) {
            auto next = reader.next(record);
            if (!next) {
                got = std::unexpected(next.error());
                break;
            }
            if (!*next) {
                got = counts;
                break;
            }
            // Counts gathered before an error are dropped, so a failing case compares only the
            // error.
            counts.push_back(record.size());
        }
        EXPECT_EQ(got, c.field_counts) << c.name;
    }
}

TEST(CsvReader, DefaultCapIs64MiB) {
    std::string text = "h\n\"";
    // With the opening quote the second record is one byte over the cap, the smallest size that
    // has to be refused.
    text.append(kCsvRecordByteCap, 'x');
    auto opened = open_csv_reader(text, {});
    ASSERT_TRUE(opened.has_value());
    CsvRecord record;
    EXPECT_EQ(opened->first.next(record),
              std::unexpected(CsvReadError{CsvReadErrorKind::LineTooLong, 2}));
    EXPECT_EQ(csv_read_error_message({CsvReadErrorKind::LineTooLong, 2}),
              "Line 2 runs past 64 MB. Check it for a quote that never closes.");
}

TEST(CsvReader, OpenReturnsTheHeaderAndReadsOnFromIt) {
    auto opened = open_csv_reader("sep=;\nx;y\n1;2\n", {.delimiter = ';', .start = 6});
    ASSERT_TRUE(opened.has_value());
    // Bound by reference, so reading continues with the same reader right behind the header.
    auto& [reader, header] = *opened;
    EXPECT_EQ(csv_record_texts(header), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(header.line(), 2u);
    CsvRecord row;
    ASSERT_EQ(reader.next(row), true);
    EXPECT_EQ(csv_record_texts(row), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(reader.next(row), false);

    // Nothing after the sep line: an empty header, which the caller refuses by its count.
    auto empty = open_csv_reader("sep=;\n", {.delimiter = ';', .start = 6});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->second.size(), 0u);
}

}  // namespace
}  // namespace zevadev::platform
