/*
 * Splits a CSV text into records, one per call, with a small state machine that works on a
 * position in the text. A record keeps the unescaped bytes of its fields in one buffer plus the
 * offset where each field ends. The first record read sets the field count that later ones are
 * compared with, and opening a reader takes that record as the header. Once a call has returned an
 * error the reader is spent, and further calls report the end of the text.
 */
#include "zevadev/platform/csv_reader.hpp"

namespace zevadev::platform {

std::string csv_read_error_message(const CsvReadError& error) {
    switch (error.kind) {
    case CsvReadErrorKind::Unreadable:
    case CsvReadErrorKind::ReadFailed:
        return "Zevadev could not read this CSV file.";
    case CsvReadErrorKind::Encoding:
        return "Could not read this CSV encoding. Try 'CSV UTF-8 (Comma delimited)' from Excel.";
    case CsvReadErrorKind::Empty:
        return "This file is empty.";
    case CsvReadErrorKind::NotCsv:
        return "This file isn't a CSV. Pick a .csv or .tsv file.";
    case CsvReadErrorKind::TooManyColumns:
        return "This CSV has more than 256 columns.";
    case CsvReadErrorKind::LineTooLong:
        return "Line " + std::to_string(error.line) +
               " runs past 64 MB. Check it for a quote that never closes.";
    case CsvReadErrorKind::LineUnreadable:
        return "Line " + std::to_string(error.line) + " could not be read.";
    case CsvReadErrorKind::TooLarge:
        return "This CSV is larger than 1 GB. Split it into smaller files.";
    }
    // Reached only for a kind that no case above returns for, so the caller still gets a sentence
    // to show.
    return "Zevadev could not read this CSV file.";
}

std::vector<std::string> csv_record_texts(const CsvRecord& record) {
    std::vector<std::string> out;
    out.reserve(record.size());
    for (std::size_t i = 0; i < record.size(); ++i) out.emplace_back(record.field(i));
    return out;
}

CsvReader::CsvReader(std::string_view text, const CsvReaderOptions& options)
    : text_(text), options_(options), pos_(std::min(options.start, text.size())) {
    // Lines skipped before the start still count, so errors name lines of the whole text.
    for (std::size_t i = 0; i < pos_; ++i) {
        // A "\r\n" pair counts once, at its '\n', and a lone '\r' counts by itself. In "a\r\nb\rc"
        // with a start of 5, the breaks at index 2 and index 4 raise the count by two.
        if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n')))
            ++line_;
    }
}

std::expected<bool, CsvReadError> CsvReader::next(CsvRecord& record) {
    record.buffer_.clear();
    record.ends_.clear();
    // The error is reported once; resuming inside a broken record would give fields cut at the
    // wrong places.
    if (failed_) return false;
    const char* const t = text_.data();
    const std::size_t n = text_.size();
    const char delim = options_.delimiter;
    // Expects pos_ to stand on a '\r' or '\n' and takes "\r\n" as a single line.
    auto end_line = [&] {
        if (t[pos_] == '\r' && pos_ + 1 < n && t[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
    };
    // A zero-length line is no record.
    while (pos_ < n && (t[pos_] == '\r' || t[pos_] == '\n')) end_line();
    if (pos_ >= n) return false;

    record.line_ = line_;
    const std::size_t start = pos_;
    // Compared with the bytes that remain, so that start plus the cap can't overflow. With 100
    // bytes and a cap of 10, a record at 95 gets the limit 100 and one at 20 gets 30.
    const std::size_t limit =
        options_.record_byte_cap >= n - start ? n : start + options_.record_byte_cap;
    std::string& buf = record.buffer_;
    // Ends are offsets into the shared buffer: "ab,,c" gives the buffer "abc" and the ends 2, 2,
    // 3, an empty field repeating the end before it.
    auto save = [&] { record.ends_.push_back(buf.size()); };
    enum class State { StartField, InField, InQuoted, QuoteInQuoted } state = State::StartField;

    for (;;) {
        // A record's line break must lie within the cap too: with a cap of 3, "abc\n" is refused.
        if (pos_ >= limit) {
            if (limit < n) {
                failed_ = true;
                pos_ = n;
                return std::unexpected(CsvReadError{CsvReadErrorKind::LineTooLong, record.line_});
            }
            save();  // the end of the text ends the field and the record, also inside quotes
            break;
        }
        const char c = t[pos_];
        if (state == State::InField) {
            std::size_t j = pos_;
            while (j < limit && t[j] != delim && t[j] != '\r' && t[j] != '\n') ++j;
            buf.append(t + pos_, j - pos_);
            pos_ = j;
            // Back to the top of the loop, which tells the cap from the end of the text.
            if (j >= limit) continue;
            save();
            if (t[j] == delim) {
                ++pos_;
                // A field always follows a delimiter, so "a," yields two fields, the second empty.
                state = State::StartField;
                continue;
            }
            end_line();
            break;
        }
        if (state == State::InQuoted) {
            std::size_t j = pos_;
            while (j < limit && t[j] != '"' && t[j] != '\r' && t[j] != '\n') ++j;
            buf.append(t + pos_, j - pos_);
            pos_ = j;
            if (j >= limit) continue;
            if (t[j] == '"') {
                ++pos_;
                // Whether this quote closes the field or is half of a doubled one depends on the
                // next character. In "a""b" in quotes, the second of the pair adds one quote and
                // returns to InQuoted, giving a"b.
                state = State::QuoteInQuoted;
            } else {
                // A line break inside quotes belongs to the field and still counts as a line.
                buf += t[j];
                if (t[j] == '\r' && j + 1 < limit && t[j + 1] == '\n') {
                    buf += '\n';
                    ++pos_;
                }
                ++pos_;
                ++line_;
            }
            continue;
        }
        // StartField or QuoteInQuoted.
        if (c == '"') {
            if (state == State::QuoteInQuoted) buf += '"';
            state = State::InQuoted;
            ++pos_;
        } else if (c == delim) {
            save();
            state = State::StartField;
            ++pos_;
        } else if (c == '\r' || c == '\n') {
            save();
            end_line();
            break;
        } else {
            // pos_ stays put so that InField takes this character itself. Text after a closing
            // quote joins the same field, and quotes met in InField are plain characters.
            state = State::InField;
        }
    }

    // Zero can stand for "not set yet" because every record that gets here has saved at least one
    // field.
    if (expected_fields_ == 0) {
        expected_fields_ = record.size();
    } else if (!options_.allow_uneven && record.size() != expected_fields_) {
        failed_ = true;
        pos_ = n;
        return std::unexpected(CsvReadError{CsvReadErrorKind::LineUnreadable, record.line_});
    }
    return true;
}

std::expected<std::pair<CsvReader, CsvRecord>, CsvReadError> open_csv_reader(
    std::string_view text, const CsvReaderOptions& options) {
    CsvReader reader(text, options);
    CsvRecord header;
    // A text without any record gives an empty header, which the caller refuses by its count.
    if (auto got = reader.next(header); !got) return std::unexpected(got.error());
    return std::pair<CsvReader, CsvRecord>{std::move(reader), std::move(header)};
}

}  // namespace zevadev::platform
