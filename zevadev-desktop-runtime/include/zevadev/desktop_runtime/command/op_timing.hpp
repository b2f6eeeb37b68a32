#pragma once

// The process-wide record of how long named store operations took: every duration per label
// (at most 4,096 each) and a log of the operations slower than 250 ms (at most 4,096 entries)
// with the numeric details their thread attached. Both only grow; nothing is written to disk.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zevadev::desktop_runtime {

inline constexpr std::size_t kMaxTimingsPerLabel = 4096;
inline constexpr std::size_t kMaxSlowOperations = 4096;
inline constexpr std::size_t kMaxOpDetails = 16;
inline constexpr double kSlowOperationMs = 250.0;

using OpDetails = std::vector<std::pair<std::string_view, std::uint64_t>>;

struct SlowOperation {
    OpDetails details;
    std::string_view label;
    double milliseconds = 0;
};

// Records one duration under `label` (a static text) and takes the thread's details with it;
// never fails, a full list drops the value.
void record_op_timing(std::string_view label, std::int64_t seconds, std::uint32_t nanoseconds);
void record_op_timing(std::string_view label, std::chrono::nanoseconds duration);

// Attaches a (static name, value) pair to the thread's next timing; ignored past 16.
void add_op_detail(std::string_view name, std::uint64_t value);

// Copies for diagnostics and tests.
std::map<std::string_view, std::vector<double>> op_timing_table();
std::vector<SlowOperation> slow_operation_log();
std::size_t pending_op_detail_count();

// The label of the operation the thread is timing, if any.
std::optional<std::string_view> current_op_label();

// Names the thread's operation for its lifetime; scopes nest.
class OpLabelScope {
public:
    explicit OpLabelScope(std::string_view label);
    ~OpLabelScope();
    OpLabelScope(const OpLabelScope&) = delete;
    OpLabelScope& operator=(const OpLabelScope&) = delete;

private:
    std::optional<std::string_view> previous_;
};

}  // namespace zevadev::desktop_runtime
