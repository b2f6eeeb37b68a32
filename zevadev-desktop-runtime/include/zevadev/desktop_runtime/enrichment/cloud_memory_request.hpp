#pragma once

// The request form in which an agent memory goes to the cloud. It owns copies of its texts, so
// the memory tool may release its record at once; the owner's ids stay on this computer and
// only the kind of owner is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/memory/memory_record.hpp"

namespace zevadev::desktop_runtime::enrichment {

struct CloudMemoryRequest {
    std::uint8_t scope = 0;         // 0 instance, 1 workspace, 2 user, 3 bot
    std::string_view subject_kind;  // "general", "integration", "table", "workflow", "skill"
    std::optional<std::string> subject_id;      // none for an empty id
    std::optional<std::string> subject_method;  // an integration's method, none when empty
    std::string key;
    std::string value;
    memory::MemorySource source = memory::MemorySource::user;
    bool confirmed = false;
    bool pinned = false;
    friend bool operator==(const CloudMemoryRequest&, const CloudMemoryRequest&) = default;
};

CloudMemoryRequest cloud_memory_request(const memory::MemoryRecord& memory);

}  // namespace zevadev::desktop_runtime::enrichment
