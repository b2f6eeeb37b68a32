#pragma once

// Agent memories: short notes handed to agents with every prompt. A memory's id follows from
// who owns it, what it is about and its key, so a second save of the same note overwrites the
// first; every record is validated before it is stored.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevadev/model/untrusted_text.hpp"

namespace zevadev::memory {

// Who owns a memory. A more specific owner wins when memories compete.
namespace memory_scope {
struct Instance {
    std::string instance_id;
    friend bool operator==(const Instance&, const Instance&) = default;
};
struct Workspace {
    std::string instance_id;
    std::string workspace_id;
    friend bool operator==(const Workspace&, const Workspace&) = default;
};
struct User {
    std::string instance_id;
    std::string workspace_id;
    std::string user_id;
    friend bool operator==(const User&, const User&) = default;
};
struct Bot {
    std::string instance_id;
    std::string workspace_id;
    std::string user_id;
    std::string bot_id;
    friend bool operator==(const Bot&, const Bot&) = default;
};
}  // namespace memory_scope
using MemoryScope = std::variant<memory_scope::Instance, memory_scope::Workspace,
                                 memory_scope::User, memory_scope::Bot>;

// What a memory is about.
namespace subject {
struct General {
    friend bool operator==(const General&, const General&) = default;
};
struct Integration {
    std::string provider;
    std::optional<std::string> method;
    friend bool operator==(const Integration&, const Integration&) = default;
};
struct Table {
    std::string table_id;
    friend bool operator==(const Table&, const Table&) = default;
};
struct Workflow {
    std::string workflow_id;
    friend bool operator==(const Workflow&, const Workflow&) = default;
};
struct Skill {
    std::string skill_id;
    friend bool operator==(const Skill&, const Skill&) = default;
};
}  // namespace subject
using Subject = std::variant<subject::General, subject::Integration, subject::Table,
                             subject::Workflow, subject::Skill>;

enum class MemorySource : std::uint8_t { user, agent, observed };

struct MemoryRecord {
    MemoryScope scope;
    Subject subject;
    std::string key;    // at most 64 bytes
    std::string value;  // at most 1,024 bytes
    MemorySource source = MemorySource::user;
    bool confirmed = false;  // only confirmed memories take effect
    bool pinned = false;     // listed ahead of unpinned ones
    bool enforced = false;   // beats every other memory of its key and subject; instance only
    std::int64_t updated_at_utc_ms = 0;
    friend bool operator==(const MemoryRecord&, const MemoryRecord&) = default;
};

// A memory with its relevance: higher is more relevant; 0 for a plain listing.
struct ScoredMemory {
    MemoryRecord memory;
    double score = 0;
};

// The stored texts: "instance", "workspace", "user", "bot".
std::string_view scope_kind_text(const MemoryScope& scope) noexcept;
// instance 0, workspace 1, user 2, bot 3.
int scope_specificity(const MemoryScope& scope) noexcept;
// The owner columns as stored; ids the kind lacks are empty.
struct ScopeColumns {
    std::string_view instance_id;
    std::string_view workspace_id;
    std::string_view user_id;
    std::string_view bot_id;
};
ScopeColumns scope_columns(const MemoryScope& scope) noexcept;

// The stored texts: "general", "integration", "table", "workflow", "skill".
std::string_view subject_kind_text(const Subject& subject) noexcept;
// `subject_id` and `subject_method` as stored: empty where the kind has none.
struct SubjectColumns {
    std::string_view subject_id;
    std::string_view subject_method;
};
SubjectColumns subject_columns(const Subject& subject) noexcept;
// The subject read back from its columns; an empty method is none. Nothing for an unknown kind.
std::optional<Subject> subject_from_columns(std::string_view kind, std::string_view subject_id,
                                            std::string_view subject_method);

std::string_view memory_source_text(MemorySource source) noexcept;  // "user", "agent", "observed"
std::optional<MemorySource> parse_memory_source(std::string_view text) noexcept;

// "mem_" and 32 lower-case hex digits, from the owner, the subject and the key only.
std::string memory_record_key(const MemoryRecord& memory);

enum class MemoryTextField : std::uint8_t { key, value };

struct MemoryValidationError {
    enum class Kind : std::uint8_t {
        unsafe_text,
        empty_text,
        text_too_long,
        invalid_id,
        enforced_outside_instance,
    };
    Kind kind = Kind::invalid_id;
    MemoryTextField field = MemoryTextField::key;  // the three text kinds
    model::UntrustedTextVerdict reason = model::UntrustedTextVerdict::clean;  // unsafe text
    friend bool operator==(const MemoryValidationError&, const MemoryValidationError&) = default;
};

// Ids first, then the enforced flag, then the key (64 bytes), then the value (1,024 bytes).
std::expected<void, MemoryValidationError> validate_memory_record(const MemoryRecord& memory);
// Blank after trimming, then longer than the limit in bytes, then the untrusted-text check.
std::expected<void, MemoryValidationError> check_memory_text(MemoryTextField field,
                                                             std::string_view text,
                                                             std::size_t limit_bytes);

// The label of the store's invalid-value error for a failed validation ("memory text is
// empty", ...); the field is not part of it.
std::string_view memory_validation_label(const MemoryValidationError& error) noexcept;

}  // namespace zevadev::memory
