#pragma once

// Agent chat event bodies as stored: text, or one zstd frame of the UTF-8 text once the upkeep
// compressed an old chat. Every reader of a body goes through decode_agent_event_content.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

// A body as stored: `is_blob` tells a compressed frame from text. StorageFailed for a frame that
// does not decode, has no content size or would exceed 64 MiB.
std::expected<std::string, model::StorageError> decode_agent_event_content(std::string_view stored,
                                                                           bool is_blob);

// The body of one event of the chat; StorageFailed when there is no such row.
std::expected<std::string, model::StorageError> read_agent_event_content(sqlite3* db,
                                                                         std::string_view event_id,
                                                                         std::string_view chat_id);

// One zstd frame at level 3; none when the frame would be longer than 65,536 bytes.
std::optional<std::string> compress_agent_event_body(std::string_view text);

// Whether the chat still has open tool calls, permission requests or a started turn.
using OpenAgentEventsCheck =
    std::function<std::expected<bool, model::StorageError>(const StoreHandle&, std::string_view)>;

// Compresses the bodies of chats untouched since `cutoff_utc_ms`, leaving the 200 newest events
// of each chat, bodies under 1,024 bytes and chats with open events alone; at most 4 chats,
// 8 MiB of text and `time_budget` per call, one transaction per chat, each rewritten body read back
// and checked against its BLAKE3 digest before the commit. The number of chats changed; a
// chat's failure rolls only that chat back and is dropped.
std::size_t compress_old_chat_bodies(
    const StoreHandle& writer, std::int64_t cutoff_utc_ms,
    const OpenAgentEventsCheck& has_open_events,
    std::chrono::milliseconds time_budget = std::chrono::milliseconds(250));

}  // namespace zevadev::storage
