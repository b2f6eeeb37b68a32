#pragma once

// The one CSV reader of the program, over decoded text held in memory.
//
// Dialect, fixed: a double quote opens a quoted field, a doubled quote inside it stands for one,
// no other escape and no comments. A record ends at LF, CR or CR LF (a lone CR too), inside
// quotes these are part of the field. Lenient where a strict reader would refuse, agreeing with
// Python's csv module in its default dialect: a quote inside an unquoted field is literal, text
// after a closing quote is kept ("ab"c reads abc), a quote left open runs the field to the end of
// the text. A line of zero length is no record, so a trailing blank line never fails a read.
//
// Line numbers count lines of the whole text from 1 (LF, CR and CR LF each end one line), also
// lines before the reader's start offset, and name the line where the failing record starts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevadev::platform {

// Why a CSV file could not be read; every value has one user sentence.
enum class CsvReadErrorKind {
    Unreadable,      // the file could not be re-read or no longer matches its snapshot
    Encoding,        // the bytes do not decode cleanly
    Empty,           // the text holds nothing but white space
    NotCsv,          // binary content (a zero byte, or U+0000 after decoding)
    TooManyColumns,  // the header has no field or more than 256
    ReadFailed,      // any other reader failure
    LineTooLong,     // a record runs past the record byte cap (line)
    LineUnreadable,  // a record was refused for another reason (line)
    TooLarge,        // the file is larger than an import may hold in memory
};

struct CsvReadError {
    CsvReadErrorKind kind = CsvReadErrorKind::ReadFailed;
    std::uint64_t line = 0;  // LineTooLong and LineUnreadable only
    friend bool operator==(const CsvReadError&, const CsvReadError&) = default;
};

// The sentence the import dialog shows for `error`.
std::string csv_read_error_message(const CsvReadError& error);

// A record is cut off when it reaches this many bytes from its first byte.
inline constexpr std::size_t kCsvRecordByteCap = 64 * 1024 * 1024;

struct CsvReaderOptions {
    char delimiter = ',';
    // Byte offset where reading starts (just after a "sep=" line); lines before it still count.
    std::size_t start = 0;
    // false: a record whose field count differs from the first record's is LineUnreadable.
    bool allow_uneven = false;
    std::size_t record_byte_cap = kCsvRecordByteCap;
};

// One record: its fields' texts in one buffer. Reused from record to record.
class CsvRecord {
public:
    std::size_t size() const noexcept { return ends_.size(); }
    std::string_view field(std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(buffer_).substr(begin, ends_[i] - begin);
    }
    std::uint64_t line() const noexcept { return line_; }  // where the record starts

private:
    friend class CsvReader;
    std::string buffer_;
    std::vector<std::size_t> ends_;
    std::uint64_t line_ = 0;
};

// The fields of a record as texts, in order.
std::vector<std::string> csv_record_texts(const CsvRecord& record);

class CsvReader {
public:
    // `text` must outlive the reader.
    CsvReader(std::string_view text, const CsvReaderOptions& options);

    // Fills `record` with the next record: true for a record, false at the end of the text.
    // LineTooLong or LineUnreadable (with the record's line); after an error the reader stays at
    // the end.
    std::expected<bool, CsvReadError> next(CsvRecord& record);

    // Bytes consumed so far, and the line the next byte stands on.
    std::size_t position() const noexcept { return pos_; }
    std::uint64_t line() const noexcept { return line_; }

private:
    std::string_view text_;
    CsvReaderOptions options_;
    std::size_t pos_ = 0;
    std::uint64_t line_ = 1;
    std::size_t expected_fields_ = 0;  // 0 until the first record
    bool failed_ = false;
};

// A reader positioned after the header record, with that record: the `open_csv_reader` of the
// import. ReadFailed when the text holds no record at all; LineTooLong for an over-long header.
std::expected<std::pair<CsvReader, CsvRecord>, CsvReadError> open_csv_reader(
    std::string_view text, const CsvReaderOptions& options);

}  // namespace zevadev::platform
