#pragma once

// The short notes a grid row draws on some cells, with a longer detail: a provider's failure on
// an enrichment cell, the outcome of an enrichment call, the shape of a JSON value and where a
// list-import row came from. Pure: walked over one row's columns and stored cell texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"

namespace zevadev::app {

struct CellStatusNote {
    std::size_t column = 0;  // position in the row's column list
    std::string text;
    std::optional<std::string> detail;
    std::uint8_t severity = 0;  // 0 normal, 1 warning, 2 failure
    friend bool operator==(const CellStatusNote&, const CellStatusNote&) = default;
};

// Yields the notes of a row in column order, at most one a column. `columns[i]` is the field of
// column i (none for a column without one), `texts[i]` its cell's stored text.
class CellStatusNotes {
public:
    CellStatusNotes(std::vector<const model::Field*> columns, std::vector<std::string> texts);
    std::optional<CellStatusNote> next_cell_status_note();

private:
    std::vector<const model::Field*> columns_;
    std::vector<std::string> texts_;
    std::size_t next_ = 0;
};

// Every note of the row at once.
std::vector<CellStatusNote> cell_status_notes(std::vector<const model::Field*> columns,
                                              std::vector<std::string> texts);

// "Failed · {label}{ (status)}" for a provider that is unavailable or answered with an error,
// labelled by the answer's own short title when it is a clean name; none for every other
// enrichment cell text.
std::optional<CellStatusNote> provider_failure_note(std::string_view cell_text,
                                                    std::string_view provider_id);

}  // namespace zevadev::app
