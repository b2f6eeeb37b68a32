#pragma once

// The application's one log: "zevadev.log" in <data home>/Zevadev/logs, one older generation
// beside it as "zevadev.log.1".
//
// State (process-wide, under one lock): the previous text written and a repeat count. A text
// equal to the previous one up to its first " request_id=" only raises the count; the next
// different text (or flush_repeated_log_line) first writes "<previous cut> repeated=<count>"
// when the count is at least 2. Nothing is buffered: an accepted line is in the file when the
// call returns. Failures are never reported to callers.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zevadev::desktop_runtime::telemetry {

// Appends one text (no trailing line feed) with the current time. Callable from any thread.
void append_log_line(std::string text);

// " request_id=<id>" for an id of 1 to 64 lowercase ASCII letters, digits and "_", else nothing:
// the ending of a cloud call's log line, which the repeat count above ignores.
std::string request_id_log_suffix(const std::optional<std::string>& request_id);

// Writes the pending repeat line, if its count is at least 2, and resets the count.
void flush_repeated_log_line();

// <data home>/Zevadev/logs, computed afresh on every call; none without a data home.
std::optional<std::filesystem::path> log_folder();

// Appends "<ms> <text>\n" to `path`, rotating it to "<path>.1" first once it holds 1 MiB or more.
// Control characters in `text` are escaped so that outside input cannot forge log lines.
std::error_code write_log_line(const std::filesystem::path& path, std::string_view text);

// Escapes CR, LF, the other C0 controls and DEL as \r, \n, \t or \xHH.
std::string escape_log_text(std::string_view text);

}  // namespace zevadev::desktop_runtime::telemetry
