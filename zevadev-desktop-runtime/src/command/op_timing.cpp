/*
 * Keeps operation timings in memory for the whole process: durations per label and a log of slow
 * operations, each behind its own mutex. Details and the current label are per thread, so details
 * must be added on the thread that later records the operation, and before it does. Both stores
 * stop growing at their caps and keep the earliest entries.
 */
#include "zevadev/desktop_runtime/command/op_timing.hpp"

#include <mutex>

namespace zevadev::desktop_runtime {
namespace {

struct TimingTable {
    std::mutex mutex;
    // The keys are views, not copies, so label text must outlive the table, as a string literal
    // does.
    std::map<std::string_view, std::vector<double>> durations;
};

struct SlowLog {
    std::mutex mutex;
    std::vector<SlowOperation> entries;
};

TimingTable& timing_table() {
    static TimingTable table;
    return table;
}

SlowLog& slow_log() {
    static SlowLog log;
    return log;
}

thread_local OpDetails t_details;
thread_local std::optional<std::string_view> t_label;

}  // namespace

void record_op_timing(std::string_view label, std::int64_t seconds, std::uint32_t nanoseconds) {
    // Taken and cleared even for a fast operation; otherwise its details would attach to the next
    // one on this thread.
    OpDetails details = std::move(t_details);
    t_details = {};
    const double ms = (static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9) * 1e3;
    {
        auto& table = timing_table();
        std::lock_guard lock(table.mutex);
        auto& list = table.durations[label];
        if (list.size() < kMaxTimingsPerLabel) list.push_back(ms);
    }
    if (ms > kSlowOperationMs) {
        auto& log = slow_log();
        std::lock_guard lock(log.mutex);
        if (log.entries.size() < kMaxSlowOperations) {
            log.entries.push_back(SlowOperation{std::move(details), label, ms});
        }
    }
}

void record_op_timing(std::string_view label, std::chrono::nanoseconds duration) {
    // A negative duration counts as zero, since its remainder would wrap when cast to unsigned.
    // For example, 1,500,000,000 ns splits into 1 s and 500,000,000 ns, recorded as 1500 ms.
    const auto total = duration.count() < 0 ? 0 : duration.count();
    record_op_timing(label, total / 1'000'000'000,
                     static_cast<std::uint32_t>(total % 1'000'000'000));
}

void add_op_detail(std::string_view name, std::uint64_t value) {
    if (t_details.size() < kMaxOpDetails) t_details.emplace_back(name, value);
}

std::map<std::string_view, std::vector<double>> op_timing_table() {
    auto& table = timing_table();
    std::lock_guard lock(table.mutex);
    return table.durations;
}

std::vector<SlowOperation> slow_operation_log() {
    auto& log = slow_log();
    std::lock_guard lock(log.mutex);
    return log.entries;
}

std::size_t pending_op_detail_count() { return t_details.size(); }

std::optional<std::string_view> current_op_label() { return t_label; }

OpLabelScope::OpLabelScope(std::string_view label) : previous_(t_label) { t_label = label; }

// Restoring the earlier label lets scopes nest, provided they end in reverse order on the same
// thread.
OpLabelScope::~OpLabelScope() { t_label = previous_; }

}  // namespace zevadev::desktop_runtime
