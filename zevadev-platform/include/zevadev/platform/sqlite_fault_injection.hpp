#pragma once

// Faults under the encrypted VFS, for tests only.
//
// Every file the encrypted VFS puts on disk reaches SQLite's "unix" VFS through a thin layer
// that passes each call through unchanged until a test arms it. Armed, it counts the calls of
// the chosen kinds across all files and fails the n-th (and, when sticky, every later one) with
// an I/O error or SQLITE_FULL. With power-loss recording on, it keeps, for every file, the
// bytes each write or truncation replaced since that file's last completed sync;
// `simulate_power_loss` puts them back, so every file holds exactly what its last sync made
// durable, as after a power cut. A disk-full switch fails every write that would make a file
// longer with SQLITE_FULL.
//
// The state is process-wide and not meant for concurrent tests; production code never arms it.

#include <cstdint>

namespace zevadev::platform {

// The kinds of call a fault can hit (a bit mask).
enum FaultOp : unsigned {
    kFaultWrite = 1u << 0,
    kFaultSync = 1u << 1,
    kFaultRead = 1u << 2,
    kFaultTruncate = 1u << 3,
    kFaultLock = 1u << 4,
};

struct FaultPlan {
    unsigned ops = 0;          // FaultOp bits counted
    std::int64_t fail_at = 0;  // 1-based index of the counted call to fail; 0 counts only
    bool full = false;         // SQLITE_FULL instead of the call's I/O error
    bool sticky = false;       // every counted call after the first fault fails too
    bool power_loss = false;   // the fault is a power cut: from then on every call fails
};

// Starts counting (and failing) as the plan says; resets the count.
void arm_fault(const FaultPlan& plan);
// Stops failing; the count stays readable.
void disarm_fault();
// Counted calls since the last arm_fault.
std::int64_t fault_calls();
// True once the armed fault has failed a call.
bool fault_fired();

// Starts keeping what each file held at its last sync (drops anything kept before).
void begin_power_loss_recording();
// Puts every file back to what its last completed sync made durable, ends recording and any
// armed fault. Call with every connection to the files closed.
void simulate_power_loss();

// While on, every write that would make a file longer fails with SQLITE_FULL.
void set_disk_full(bool full);

}  // namespace zevadev::platform
