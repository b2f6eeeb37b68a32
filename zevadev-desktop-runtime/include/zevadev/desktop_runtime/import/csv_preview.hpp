#pragma once

// From a picked file to decoded text and a first look at its records: the encoding found and
// decoded, the delimiter chosen, the header named and up to 1,000 sample rows read. The decoded
// text is kept once and shared by everyone who reads the file's rows afterwards.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/csv_reader.hpp"
#include "zevadev/platform/text_decode.hpp"

namespace zevadev::desktop_runtime {

class SelectedCsvFile;

using SharedText = std::shared_ptr<const std::string>;

inline constexpr std::size_t kMaxCsvColumns = 256;
inline constexpr std::size_t kCsvPreviewRows = 1000;

struct CsvPreview {
    std::string encoding_label;  // "utf-8-bom", "utf-8", or the decoding encoding's WHATWG name
    std::vector<std::string> header_names;  // trimmed, named, unique
    char delimiter = ',';
    bool sep_line = false;
    std::vector<std::vector<std::string>> sample_rows;  // as read, not trimmed
    SharedText text;
};

// The file's bytes as text: byte-order marks first, then a zero byte (NotCsv), valid UTF-8, and
// the detector's guess. Encoding when nothing decodes cleanly; NotCsv also for U+0000 in the
// decoded text, which a UTF-32 file read as UTF-16 would give.
std::expected<platform::DecodedText, platform::CsvReadError> decode_csv_file_bytes(
    platform::ByteView bytes);

// Reader settings for the decoded text: its delimiter, records starting after a sep line.
platform::CsvReaderOptions csv_reader_options(std::string_view text, bool allow_uneven);

// Header names as the import shows them: trimmed, "Column {n}" for an empty one, made unique.
std::vector<std::string> name_csv_headers(const std::vector<std::string>& raw);

std::expected<CsvPreview, platform::CsvReadError> read_csv_preview(const SelectedCsvFile& file);

}  // namespace zevadev::desktop_runtime
