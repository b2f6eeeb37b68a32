#include "zevadev/memory/memory_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zevadev::memory {
namespace {

using Kind = MemoryValidationError::Kind;
using model::UntrustedTextVerdict;

MemoryRecord note(MemoryScope scope, Subject about, std::string key, std::string value = "v") {
    MemoryRecord m;
    m.scope = std::move(scope);
    m.subject = std::move(about);
    m.key = std::move(key);
    m.value = std::move(value);
    return m;
}

TEST(MemoryRecordKeyTest, DigestOfTheIdentityFields) {
    // Digests computed independently with Python's hashlib over the length-prefixed fields.
    struct Case {
        const char* name;
        MemoryRecord memory;
        const char* id;
    };
    const Case cases[] = {
        {"instance, general", note(memory_scope::Instance{"i1"}, subject::General{}, "tone"),
         "mem_09ee42487ee6f517c697cda85a350927"},
        {"user, integration without a method",
         note(memory_scope::User{"i1", "w1", "u1"}, subject::Integration{"acme", std::nullopt},
              "tone"),
         "mem_9d6216361a6c5c39e8fdae33f7d1090b"},
        {"bot, integration with a method",
         note(memory_scope::Bot{"i1", "w1", "u1", "b1"}, subject::Integration{"acme", "search"},
              "tone"),
         "mem_e5e76ec641f83b512106df2272f5fbcb"},
        {"leading zero digit", note(memory_scope::Instance{"i1"}, subject::General{}, "k1"),
         "mem_0719f2c6396000624e03e57fe1936902"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(memory_record_key(c.memory), c.id);
    }
}

TEST(MemoryRecordKeyTest, OnlyTheIdentityEntersTheId) {
    const auto base = note(memory_scope::Workspace{"i1", "w1"}, subject::Table{"tbl_1"}, "owner");
    auto other_value = base;
    other_value.value = "someone else";
    other_value.pinned = true;
    other_value.updated_at_utc_ms = 99;
    EXPECT_EQ(memory_record_key(base), memory_record_key(other_value));

    const auto as_user = note(memory_scope::User{"i1", "w1", "u1"}, subject::Table{"tbl_1"},
                              "owner");
    const auto other_user = note(memory_scope::User{"i1", "w1", "u2"}, subject::Table{"tbl_1"},
                                 "owner");
    const auto as_workflow = note(memory_scope::Workspace{"i1", "w1"},
                                  subject::Workflow{"tbl_1"}, "owner");
    EXPECT_NE(memory_record_key(base), memory_record_key(as_user));
    EXPECT_NE(memory_record_key(as_user), memory_record_key(other_user));
    EXPECT_NE(memory_record_key(base), memory_record_key(as_workflow));

    // Read back from the store, an empty method is no method.
    const auto stored = subject_from_columns("integration", "acme", "");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(memory_record_key(note(memory_scope::Instance{"i1"}, *stored, "k")),
              memory_record_key(
                  note(memory_scope::Instance{"i1"}, subject::Integration{"acme", {}}, "k")));
    const std::string id = memory_record_key(base);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(id.starts_with("mem_"));
}

TEST(MemoryValidationTest, RulesInTheirOrder) {
    std::string two_byte_key;
    for (int i = 0; i < 33; ++i) two_byte_key += "\xce\xb1";  // 33 alphas, 66 bytes
    const MemoryScope instance = memory_scope::Instance{"i1"};
    const MemoryScope workspace = memory_scope::Workspace{"i1", "w1"};
    struct Case {
        const char* name;
        MemoryRecord memory;
        std::optional<MemoryValidationError> error;
    };
    auto with = [](MemoryRecord m, auto change) {
        change(m);
        return m;
    };
    const auto ok = note(workspace, subject::General{}, "tone", "Short answers");
    const Case cases[] = {
        {"valid", ok, std::nullopt},
        {"64-byte key", note(workspace, subject::General{}, std::string(64, 'k')), std::nullopt},
        {"65-byte key", note(workspace, subject::General{}, std::string(65, 'k')),
         MemoryValidationError{Kind::text_too_long, MemoryTextField::key}},
        {"33 characters of 66 bytes", note(workspace, subject::General{}, two_byte_key),
         MemoryValidationError{Kind::text_too_long, MemoryTextField::key}},
        {"long blank value is empty",
         note(workspace, subject::General{}, "k", std::string(2000, ' ')),
         MemoryValidationError{Kind::empty_text, MemoryTextField::value}},
        {"1,025-byte value", note(workspace, subject::General{}, "k", std::string(1025, 'v')),
         MemoryValidationError{Kind::text_too_long, MemoryTextField::value}},
        {"secret value", note(workspace, subject::General{}, "k", "-----BEGIN RSA PRIVATE KEY"),
         MemoryValidationError{Kind::unsafe_text, MemoryTextField::value,
                               UntrustedTextVerdict::secret_like}},
        {"control in the key", note(workspace, subject::General{}, "a\rb"),
         MemoryValidationError{Kind::unsafe_text, MemoryTextField::key,
                               UntrustedTextVerdict::control_characters}},
        {"bad key and bad value report the key",
         note(workspace, subject::General{}, "", std::string(2000, 'v')),
         MemoryValidationError{Kind::empty_text, MemoryTextField::key}},
        {"129-byte id", note(memory_scope::Workspace{"i1", std::string(129, 'w')},
                             subject::General{}, "k"),
         MemoryValidationError{Kind::invalid_id}},
        {"empty bot id", note(memory_scope::Bot{"i1", "w1", "u1", ""}, subject::General{}, "k"),
         MemoryValidationError{Kind::invalid_id}},
        {"U+0085 in a subject id", note(workspace, subject::Table{"t\xc2\x85"}, "k"),
         MemoryValidationError{Kind::invalid_id}},
        {"empty method", note(workspace, subject::Integration{"acme", ""}, "k"),
         MemoryValidationError{Kind::invalid_id}},
        {"enforced at workspace scope before the empty key",
         with(note(workspace, subject::General{}, ""), [](MemoryRecord& m) { m.enforced = true; }),
         MemoryValidationError{Kind::enforced_outside_instance}},
        {"enforced at instance scope",
         with(note(instance, subject::General{}, "k"), [](MemoryRecord& m) { m.enforced = true; }),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = validate_memory_record(c.memory);
        if (!c.error) {
            EXPECT_TRUE(result.has_value());
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.error->kind);
        if (c.error->kind == Kind::unsafe_text || c.error->kind == Kind::empty_text ||
            c.error->kind == Kind::text_too_long) {
            EXPECT_EQ(result.error().field, c.error->field);
        }
        if (c.error->kind == Kind::unsafe_text) {
            EXPECT_EQ(result.error().reason, c.error->reason);
        }
    }
}

TEST(MemoryValidationTest, StoreLabels) {
    struct Case {
        MemoryValidationError error;
        const char* label;
    };
    const Case cases[] = {
        {{Kind::empty_text, MemoryTextField::value}, "memory text is empty"},
        {{Kind::text_too_long, MemoryTextField::key}, "memory text is too long"},
        {{Kind::unsafe_text, MemoryTextField::key, UntrustedTextVerdict::secret_like},
         "memory text looks like a secret"},
        {{Kind::unsafe_text, MemoryTextField::value, UntrustedTextVerdict::wrapper_tag},
         "memory text holds characters it may not"},
        {{Kind::invalid_id}, "memory owner or subject id"},
        {{Kind::enforced_outside_instance}, "memory enforced outside an instance"},
    };
    for (const auto& c : cases) EXPECT_EQ(memory_validation_label(c.error), c.label);
}

}  // namespace
}  // namespace zevadev::memory
