#pragma once

// The update channel the user chose, kept in "update-channel.json" of the data folder as
// {"channel":"stable"} or {"channel":"beta"}.
//
// States of the kept value: not read -> Stable | Beta on the first saved_update_channel(); a
// successful save replaces it; a change of the file by someone else is seen at the next start.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::desktop_runtime::update {

enum class UpdateChannel { Stable, Beta };

inline constexpr std::string_view kUpdateChannelFileName = "update-channel.json";

// "stable" or "beta".
std::string_view update_channel_word(UpdateChannel channel) noexcept;

// Reads a channel file; every problem (missing, unreadable, over 4,096 bytes, invalid UTF-8 or
// JSON, no single "channel" of a known word) reads as Stable.
UpdateChannel read_update_channel_file(const std::filesystem::path& file);

// The kept channel over a data folder given by `data_folder` (none: no data home).
class UpdateChannelStore {
public:
    using FolderSource = std::function<std::optional<std::filesystem::path>()>;
    explicit UpdateChannelStore(FolderSource data_folder) : data_folder_(std::move(data_folder)) {}

    // Reads the file on the first call only.
    UpdateChannel saved();
    // Writes the file; on success the kept value becomes `channel`. Errors: "no app data dir" or
    // the I/O error's text; the kept value and the old file stay as they were.
    std::expected<void, std::string> save(UpdateChannel channel);

private:
    FolderSource data_folder_;
    std::mutex mutex_;
    std::optional<UpdateChannel> kept_;
};

// The process-wide store over the application's data folder.
UpdateChannel saved_update_channel();
std::expected<void, std::string> save_update_channel(UpdateChannel channel);

}  // namespace zevadev::desktop_runtime::update
