#include "zevadev/memory/memory_record.hpp"

#include <array>

#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::memory {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxKeyBytes = 64;
constexpr std::size_t kMaxValueBytes = 1'024;

bool valid_id(std::string_view id) noexcept {
    if (id.empty() || id.size() > kMaxIdBytes) return false;
    for (std::size_t i = 0; i < id.size();) {
        const char32_t c = model::next_code_point(id, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

MemoryValidationError failure(MemoryValidationError::Kind kind,
                              MemoryTextField field = MemoryTextField::key) {
    return MemoryValidationError{kind, field, model::UntrustedTextVerdict::clean};
}

}  // namespace

std::string_view scope_kind_text(const MemoryScope& scope) noexcept {
    static constexpr std::array<std::string_view, 4> kinds = {"instance", "workspace", "user",
                                                              "bot"};
    return kinds[scope.index()];
}

int scope_specificity(const MemoryScope& scope) noexcept { return static_cast<int>(scope.index()); }

ScopeColumns scope_columns(const MemoryScope& scope) noexcept {
    return std::visit(
        Overloaded{
            [](const memory_scope::Instance& s) { return ScopeColumns{s.instance_id, {}, {}, {}}; },
            [](const memory_scope::Workspace& s) {
                return ScopeColumns{s.instance_id, s.workspace_id, {}, {}};
            },
            [](const memory_scope::User& s) {
                return ScopeColumns{s.instance_id, s.workspace_id, s.user_id, {}};
            },
            [](const memory_scope::Bot& s) {
                return ScopeColumns{s.instance_id, s.workspace_id, s.user_id, s.bot_id};
            },
        },
        scope);
}

std::string_view subject_kind_text(const Subject& subject) noexcept {
    static constexpr std::array<std::string_view, 5> kinds = {"general", "integration", "table",
                                                              "workflow", "skill"};
    return kinds[subject.index()];
}

SubjectColumns subject_columns(const Subject& subject) noexcept {
    return std::visit(
        Overloaded{
            [](const subject::General&) { return SubjectColumns{}; },
            [](const subject::Integration& s) {
                return SubjectColumns{s.provider, s.method ? std::string_view(*s.method) : ""};
            },
            [](const subject::Table& s) { return SubjectColumns{s.table_id, {}}; },
            [](const subject::Workflow& s) { return SubjectColumns{s.workflow_id, {}}; },
            [](const subject::Skill& s) { return SubjectColumns{s.skill_id, {}}; },
        },
        subject);
}

std::optional<Subject> subject_from_columns(std::string_view kind, std::string_view subject_id,
                                            std::string_view subject_method) {
    const std::string id(subject_id);
    if (kind == "general") return subject::General{};
    if (kind == "integration") {
        std::optional<std::string> method;
        if (!subject_method.empty()) method = std::string(subject_method);
        return subject::Integration{id, std::move(method)};
    }
    if (kind == "table") return subject::Table{id};
    if (kind == "workflow") return subject::Workflow{id};
    if (kind == "skill") return subject::Skill{id};
    return std::nullopt;
}

std::string_view memory_source_text(MemorySource source) noexcept {
    switch (source) {
    case MemorySource::user: return "user";
    case MemorySource::agent: return "agent";
    case MemorySource::observed: return "observed";
    }
    return "user";
}

std::optional<MemorySource> parse_memory_source(std::string_view text) noexcept {
    if (text == "user") return MemorySource::user;
    if (text == "agent") return MemorySource::agent;
    if (text == "observed") return MemorySource::observed;
    return std::nullopt;
}

std::string memory_record_key(const MemoryRecord& memory) {
    const ScopeColumns owner = scope_columns(memory.scope);
    const SubjectColumns about = subject_columns(memory.subject);
    const std::array<std::string_view, 10> fields = {
        "zevadev-memory/v1",  owner.instance_id,  scope_kind_text(memory.scope),
        owner.workspace_id,   owner.user_id,      owner.bot_id,
        subject_kind_text(memory.subject), about.subject_id, about.subject_method,
        memory.key,
    };
    // Each field is its length in 8 big-endian bytes and then its bytes, so no two field lists
    // hash alike.
    platform::Sha256 hash;
    for (auto field : fields) {
        std::array<std::uint8_t, 8> length{};
        auto n = static_cast<std::uint64_t>(field.size());
        for (int i = 7; i >= 0; --i, n >>= 8) length[static_cast<std::size_t>(i)] = n & 0xFF;
        hash.update(platform::ByteView(length.data(), length.size()));
        hash.update(platform::as_bytes(field));
    }
    const auto digest = hash.finish();
    return "mem_" + platform::to_hex(platform::ByteView(digest.data(), 16));
}

std::expected<void, MemoryValidationError> check_memory_text(MemoryTextField field,
                                                             std::string_view text,
                                                             std::size_t limit_bytes) {
    using Kind = MemoryValidationError::Kind;
    if (model::is_blank(text)) return std::unexpected(failure(Kind::empty_text, field));
    if (text.size() > limit_bytes) return std::unexpected(failure(Kind::text_too_long, field));
    const auto verdict = model::check_untrusted_text(text);
    if (verdict != model::UntrustedTextVerdict::clean)
        return std::unexpected(MemoryValidationError{Kind::unsafe_text, field, verdict});
    return {};
}

std::expected<void, MemoryValidationError> validate_memory_record(const MemoryRecord& memory) {
    using Kind = MemoryValidationError::Kind;
    const ScopeColumns owner = scope_columns(memory.scope);
    const std::array<std::string_view, 4> owner_ids = {owner.instance_id, owner.workspace_id,
                                                       owner.user_id, owner.bot_id};
    for (std::size_t i = 0; i <= memory.scope.index(); ++i) {
        if (!valid_id(owner_ids[i])) return std::unexpected(failure(Kind::invalid_id));
    }
    const bool subject_ok = std::visit(
        Overloaded{
            [](const subject::General&) { return true; },
            [](const subject::Integration& s) {
                return valid_id(s.provider) && (!s.method || valid_id(*s.method));
            },
            [](const subject::Table& s) { return valid_id(s.table_id); },
            [](const subject::Workflow& s) { return valid_id(s.workflow_id); },
            [](const subject::Skill& s) { return valid_id(s.skill_id); },
        },
        memory.subject);
    if (!subject_ok) return std::unexpected(failure(Kind::invalid_id));
    if (memory.enforced && !std::holds_alternative<memory_scope::Instance>(memory.scope))
        return std::unexpected(failure(Kind::enforced_outside_instance));
    if (auto ok = check_memory_text(MemoryTextField::key, memory.key, kMaxKeyBytes); !ok) return ok;
    return check_memory_text(MemoryTextField::value, memory.value, kMaxValueBytes);
}

std::string_view memory_validation_label(const MemoryValidationError& error) noexcept {
    using Kind = MemoryValidationError::Kind;
    switch (error.kind) {
    case Kind::empty_text: return "memory text is empty";
    case Kind::text_too_long: return "memory text is too long";
    case Kind::unsafe_text:
        return error.reason == model::UntrustedTextVerdict::secret_like
                   ? "memory text looks like a secret"
                   : "memory text holds characters it may not";
    case Kind::invalid_id: return "memory owner or subject id";
    case Kind::enforced_outside_instance: return "memory enforced outside an instance";
    }
    return "memory owner or subject id";
}

}  // namespace zevadev::memory
