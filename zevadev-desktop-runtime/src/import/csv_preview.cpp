/*
 * Reads a chosen CSV file again from disk, decodes it to UTF-8 and draws a short preview from it:
 * column names, delimiter and the first data rows. The decoded text travels on inside the preview,
 * so later steps can parse the same text without decoding again. Every failure comes back as a
 * CsvReadError.
 */
#include "zevadev/desktop_runtime/import/csv_preview.hpp"

#include "zevadev/desktop_runtime/import/selected_csv_file.hpp"
#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"

#include <algorithm>
#include <cstring>

namespace zevadev::desktop_runtime {

using platform::CsvReadError;
using platform::CsvReadErrorKind;

namespace {

std::unexpected<CsvReadError> fail(CsvReadErrorKind kind) {
    return std::unexpected(CsvReadError{kind, 0});
}

}  // namespace

// Tries the surest evidence first: a byte order mark, then a zero byte, then valid UTF-8, and a
// statistical guess only at the end. UTF-16 text in Latin letters without a mark is refused at the
// second step, since half its bytes are zero.
std::expected<platform::DecodedText, CsvReadError> decode_csv_file_bytes(platform::ByteView bytes) {
    std::optional<platform::DecodedText> decoded;
    const auto starts = [&](std::initializer_list<std::uint8_t> mark) {
        return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
    };
    if (starts({0xEF, 0xBB, 0xBF})) {
        decoded = platform::decode_csv_bytes(bytes, "utf-8");
        // Replaces the decoder's label so that a file with a mark can be told from plain UTF-8.
        if (decoded) decoded->label = "utf-8-bom";
    } else if (starts({0xFF, 0xFE})) {
        decoded = platform::decode_csv_bytes(bytes, "utf-16le");
    } else if (starts({0xFE, 0xFF})) {
        decoded = platform::decode_csv_bytes(bytes, "utf-16be");
    } else if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) {
        return fail(CsvReadErrorKind::NotCsv);
    } else if (platform::json::is_valid_utf8(platform::as_text(bytes))) {
        decoded = platform::DecodedText{std::string(platform::as_text(bytes)), "utf-8"};
    } else if (auto guess = platform::detect_text_encoding(bytes)) {
        decoded = platform::decode_csv_bytes(bytes, *guess);
    }
    if (!decoded) return fail(CsvReadErrorKind::Encoding);
    // A UTF-32 file opens with FF FE 00 00 and reads as UTF-16 laced with U+0000.
    if (decoded->text.find('\0') != std::string::npos) return fail(CsvReadErrorKind::NotCsv);
    return std::move(*decoded);
}

// `start` lies past a leading separator line when there is one, so that the reader takes the line
// after it as the header.
platform::CsvReaderOptions csv_reader_options(std::string_view text, bool allow_uneven) {
    const model::CsvDelimiter found = model::detect_csv_delimiter(text);
    return {.delimiter = found.delimiter, .start = found.body_start, .allow_uneven = allow_uneven};
}

std::vector<std::string> name_csv_headers(const std::vector<std::string>& raw) {
    std::vector<std::string> names;
    names.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string name(model::trim_white_space(raw[i]));
        // Numbered from one: the headers " Name ", "" and "Name" become "Name", "Column 2" and a
        // variant of "Name" made distinct from the first, because each name is compared with those
        // already in the list.
        if (name.empty()) name = "Column " + std::to_string(i + 1);
        names.push_back(model::unique_field_label(name, names));
    }
    return names;
}

std::expected<CsvPreview, CsvReadError> read_csv_preview(const SelectedCsvFile& file) {
    auto bytes = reread_selected_csv(file);
    if (!bytes) {
        return fail(bytes.error() == SelectedCsvFailure::TooLarge ? CsvReadErrorKind::TooLarge
                                                                  : CsvReadErrorKind::Unreadable);
    }
    auto decoded = decode_csv_file_bytes(*bytes);
    // Gives up the raw bytes early, so that a large file is not held twice while the preview is
    // built.
    bytes->clear();
    bytes->shrink_to_fit();
    if (!decoded) return std::unexpected(decoded.error());
    if (model::is_blank(decoded->text)) return fail(CsvReadErrorKind::Empty);

    CsvPreview preview;
    preview.encoding_label = std::move(decoded->label);
    // The readers below work on views of this string. Moving the shared pointer at the end leaves
    // the string itself where it is.
    auto text = std::make_shared<const std::string>(std::move(decoded->text));
    const model::CsvDelimiter found = model::detect_csv_delimiter(*text);
    preview.delimiter = found.delimiter;
    preview.sep_line = found.from_sep_line;
    // Uneven rows are allowed so that a malformed file can still be shown; the import itself reads
    // strictly.
    const platform::CsvReaderOptions options = csv_reader_options(*text, true);

    auto opened = platform::open_csv_reader(*text, options);
    if (!opened) return std::unexpected(opened.error());
    const platform::CsvRecord& header = opened->second;
    if (header.size() == 0 || header.size() > kMaxCsvColumns)
        return fail(CsvReadErrorKind::TooManyColumns);
    preview.header_names = name_csv_headers(platform::csv_record_texts(header));

    // The header's reader goes on with the data records; it was opened with the same settings.
    platform::CsvReader& reader = opened->first;
    platform::CsvRecord record;
    // Stops after the sample, so a bad row further down goes unnoticed here and is left to the
    // full scan.
    while (preview.sample_rows.size() < kCsvPreviewRows) {
        auto next = reader.next(record);
        if (!next) {
            // An overlong line keeps its original error with its details; other read failures are
            // folded into one kind.
            if (next.error().kind == CsvReadErrorKind::LineTooLong) return std::unexpected(next.error());
            return fail(CsvReadErrorKind::ReadFailed);
        }
        if (!*next) break;
        preview.sample_rows.push_back(platform::csv_record_texts(record));
    }
    preview.text = std::move(text);
    return preview;
}

}  // namespace zevadev::desktop_runtime
