#pragma once

// Exception events: a fatal failure (with its stack and loaded ELF modules), a handled failure
// a caller chose to report, and an impossible state transition. All carry the fixed distinct id
// "zevadev-desktop" and never the failure's message or user data.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::crash_reporting {

class CrashReporter;

enum class HandledFailureArea : std::uint8_t { StoreOpen = 0, UpdateApply = 1, AgentInstall = 2 };
std::string_view handled_failure_area_name(HandledFailureArea area) noexcept;

// A loaded module as the crash event names it.
struct DebugImage {
    std::string code_file;
    std::string debug_id;  // hyphenated UUID form of the GNU build id
    std::string code_id;   // the whole build id in hex
    std::uint64_t image_addr = 0;
    std::uint64_t image_vmaddr = 0;
    std::uint64_t image_size = 0;
};

// "0x" and 16 lowercase hex digits.
std::string format_address(std::uint64_t address);
// The debug id of a GNU build id: its first 16 bytes (zero-padded) with the first three
// groups byte-swapped, in UUID form.
std::string debug_id_from_build_id(const std::vector<std::uint8_t>& build_id);

// The caller's code when it has 1 to 64 ASCII letters, digits, spaces, "_" or "-"; else "other".
std::string checked_failure_code(std::string_view code);

// Adds each device property of the reporter that `event`'s properties do not hold yet.
void merge_device_properties(const CrashReporter& reporter, platform::json::Value& event);

// Request bodies ({"api_key":…,"batch":[event]}).
std::string handled_failure_body(const CrashReporter& reporter, HandledFailureArea area,
                                 std::string_view code);
std::string state_breach_body(const CrashReporter& reporter, std::string_view transition);
// `frames` outermost first (at most 64 kept, innermost last); images as captured.
std::string panic_body(const CrashReporter& reporter, std::string_view location,
                       const std::vector<std::uint64_t>& frames,
                       const std::vector<DebugImage>& images);

// Reports through the process-wide reporter on a detached thread; silent in every case.
void report_handled_failure(HandledFailureArea area, std::string_view code);
void report_state_breach(std::string_view transition);

// The same on a given reporter and clock (for tests); true when a send was started.
bool report_handled_failure_with(CrashReporter& reporter, HandledFailureArea area,
                                 std::string_view code, std::uint64_t unix_time);
bool report_state_breach_with(CrashReporter& reporter, std::string_view transition);

}  // namespace zevadev::desktop_runtime::crash_reporting
