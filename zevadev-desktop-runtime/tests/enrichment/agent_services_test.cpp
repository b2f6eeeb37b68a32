/*
 * Covers two services used by agents: turning a memory record into a cloud request, and keeping
 * agent secrets in the credential store. The request tests compare the flattened scope and subject
 * with the typed record they came from, and check that the request owns its texts. The secret
 * tests run against an in-memory credential store installed as the process-wide default, which
 * both the AgentSecretStore methods and the free read function go through. Store and remove return
 * something that is true on failure, so EXPECT_FALSE on them means success.
 */
#include <gtest/gtest.h>

#include <memory>

#include "zevadev/desktop_runtime/enrichment/agent_secret_store.hpp"
#include "zevadev/desktop_runtime/enrichment/cloud_memory_request.hpp"
#include "zevadev/storage/database_key.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

namespace ms = memory::memory_scope;
namespace sj = memory::subject;

// Only scope and subject vary between cases. Confirmed and pinned are given opposite values so
// that a mix-up of the two flags would show in the request.
memory::MemoryRecord memory_of(memory::MemoryScope scope, memory::Subject subject) {
    memory::MemoryRecord m;
    m.scope = std::move(scope);
    m.subject = std::move(subject);
    m.key = "tone";
    m.value = "Short answers";
    m.source = memory::MemorySource::observed;
    m.confirmed = true;
    m.pinned = false;
    return m;
}

TEST(CloudMemoryRequestTest, SubjectsScopesAndCopiedTexts) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* name;
        memory::MemoryRecord memory;
        // The expected number of the scope type: Instance 0, Workspace 1, User 2, Bot 3.
        std::uint8_t scope;
        std::string_view kind;
        // Empty optionals stand for texts the request must leave out. An empty provider, method or
        // table id in the record has to arrive as absent, not as "".
        Opt id, method;
    };
    const ms::Bot bot{"inst_1", "ws_1", "usr_1", "bot_1"};
    const Case cases[] = {
        {"general", memory_of(ms::Instance{"inst_1"}, sj::General{}), 0, "general", {}, {}},
        {"integration with method",
         memory_of(ms::Workspace{"i", "w"}, sj::Integration{"acme", "find"}), 1, "integration",
         "acme", "find"},
        {"integration, empty provider",
         memory_of(ms::User{"i", "w", "u"}, sj::Integration{"", "find"}),
         2,
         "integration",
         {},
         "find"},
        {"integration, empty method",
         memory_of(bot, sj::Integration{"acme", ""}),
         3,
         "integration",
         "acme",
         {}},
        {"integration, no method",
         memory_of(bot, sj::Integration{"acme", std::nullopt}),
         3,
         "integration",
         "acme",
         {}},
        {"table with empty id", memory_of(bot, sj::Table{""}), 3, "table", {}, {}},
        {"table", memory_of(bot, sj::Table{"tbl_1"}), 3, "table", "tbl_1", {}},
        {"workflow", memory_of(bot, sj::Workflow{"wf_1"}), 3, "workflow", "wf_1", {}},
        {"skill", memory_of(bot, sj::Skill{"sk_1"}), 3, "skill", "sk_1", {}},
    };
    for (const auto& c : cases) {
        // A copy taken before the call, so that a conversion which moved texts out of the record
        // would be noticed.
        const auto before = c.memory;
        const auto request = cloud_memory_request(c.memory);
        EXPECT_EQ(request.scope, c.scope) << c.name;
        EXPECT_EQ(request.subject_kind, c.kind) << c.name;
        EXPECT_EQ(request.subject_id, c.id) << c.name;
        EXPECT_EQ(request.subject_method, c.method) << c.name;
        EXPECT_EQ(request.source, memory::MemorySource::observed) << c.name;
        EXPECT_TRUE(request.confirmed) << c.name;
        EXPECT_FALSE(request.pinned) << c.name;
        EXPECT_EQ(c.memory, before) << c.name << ": the memory is only read";
    }

    // Empty texts stay texts, and the request outlives the record it came from.
    auto owned = std::make_unique<memory::MemoryRecord>(memory_of(bot, sj::Table{"tbl_1"}));
    // Key and value are treated differently from subject ids: when empty they are kept as "" and
    // not turned into absent values.
    owned->key.clear();
    owned->value.clear();
    const auto request = cloud_memory_request(*owned);
    // The record is destroyed before the request is read, so a request holding views into it would
    // fail here, at least under a memory checker.
    owned.reset();
    EXPECT_EQ(request.key, "");
    EXPECT_EQ(request.value, "");
    EXPECT_EQ(request.subject_id, "tbl_1");
}

// Installs a fresh in-memory store as the default for each test and takes it out again afterwards,
// so that no secret or forced failure carries over and the real keychain is not touched.
class AgentSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { storage::set_default_credential_store(store_); }
    void TearDown() override { storage::set_default_credential_store(nullptr); }
    // Shared ownership lets a test take the store out of the default slot and put the same one
    // back while the fixture keeps it alive.
    std::shared_ptr<platform::MemoryCredentialStore> store_ =
        std::make_shared<platform::MemoryCredentialStore>();
    AgentSecretStore secrets_;
};

TEST_F(AgentSecretStoreTest, SecretsAreStoredReadAndRemovedPerAccount) {
    EXPECT_TRUE(std::holds_alternative<SecretMissing>(secrets_.read_agent_secret("mcp.a")));
    EXPECT_FALSE(secrets_.remove_agent_secret("mcp.a")) << "removing nothing is no failure";

    EXPECT_FALSE(secrets_.store_agent_secret("mcp.a", "Bearer s3cret"));
    EXPECT_FALSE(secrets_.store_agent_secret("mcp.b", "other"));
    auto found = secrets_.read_agent_secret("mcp.a");
    ASSERT_TRUE(std::holds_alternative<SecretFound>(found));
    EXPECT_EQ(std::get<SecretFound>(found).secret, "Bearer s3cret");
    // The free function finds what the object stored, since both use the default credential store.
    EXPECT_TRUE(std::holds_alternative<SecretFound>(read_agent_secret("mcp.b")));

    EXPECT_FALSE(secrets_.remove_agent_secret("mcp.a"));
    EXPECT_TRUE(std::holds_alternative<SecretMissing>(secrets_.read_agent_secret("mcp.a")));
    // Removing one account leaves the other in place.
    EXPECT_TRUE(std::holds_alternative<SecretFound>(read_agent_secret("mcp.b")));
}

// The causes are not told apart by the caller: whether the store is absent, unavailable, locked or
// failing, a read gives SecretReadFailed and the two writes report failure.
TEST_F(AgentSecretStoreTest, FailuresAreReducedToTheirResults) {
    struct Case {
        const char* name;
        // Has no effect in the row with no_store, where the store is removed instead of being made
        // to fail.
        bool no_store;
        platform::CredentialErrorKind kind;
    };
    const Case cases[] = {
        {"no credential store", true, platform::CredentialErrorKind::Unavailable},
        {"store unavailable", false, platform::CredentialErrorKind::Unavailable},
        {"store locked", false, platform::CredentialErrorKind::Locked},
        {"store failed", false, platform::CredentialErrorKind::Failed},
    };
    for (const auto& c : cases) {
        // Puts a secret in place first, so the failed read below cannot be confused with a missing
        // one. It also proves that the previous round was undone.
        ASSERT_FALSE(secrets_.store_agent_secret("mcp.a", "x"));
        if (c.no_store)
            storage::set_default_credential_store(nullptr);
        else
            store_->set_failure(platform::CredentialError{c.kind, "down"});
        EXPECT_TRUE(std::holds_alternative<SecretReadFailed>(secrets_.read_agent_secret("mcp.a")))
            << c.name;
        EXPECT_TRUE(secrets_.store_agent_secret("mcp.a", "y")) << c.name;
        EXPECT_TRUE(secrets_.remove_agent_secret("mcp.a")) << c.name;
        // Both ways of failing are undone whichever was used, because the next round begins with a
        // store that must succeed.
        store_->set_failure(std::nullopt);
        storage::set_default_credential_store(store_);
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
