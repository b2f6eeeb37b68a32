/*
 * Checks that provider secrets can be saved, listed and loaded from an encrypted store, and that
 * an altered row no longer opens. The Vault fixture makes the audit event first and hands it to
 * the save, and the tests then use raw SQL to count rows or change them behind the API. The two
 * envelope tests need no store: they call the sealing functions directly. One of them compares the
 * result with a Python script run as a child process, so it needs python3 and its cryptography
 * package.
 */
#include "zevadev/storage/credentials/provider_credentials.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "tables/table_store_fixture.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::storage::credentials {
namespace {

using model::StorageError;
using storage::testing::exec;
using storage::testing::one;
using storage::testing::rows;

// Copies the bytes into an ordinary string, so an expectation can compare them and print them when
// they differ.
std::string text_of(const platform::SecretBytes& bytes) { return std::string(platform::as_text(bytes.view())); }

// Runs the Python oracle; its stdout without the line end, or nothing when it exits non-zero.
std::optional<std::string> oracle(const std::string& args) {
    // The arguments reach the shell unquoted, so callers pass only hex and plain ids and never a
    // raw secret with blanks or quotes.
    const std::string command = "python3 " ZEVADEV_TEST_DATA_DIR "/credentials/envelope_oracle.py " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    // A line longer than 4095 characters arrives in several pieces, which the loop joins again.
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // The exit status is known only after pclose has waited for the child. The output counts only
    // if that status is zero, so a refused open comes back as nothing.
    if (::pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class Vault : public ::testing::Test {
public:
    // The event names the same provider and the action CredentialCreated, because the save refuses
    // an event that does not match it.
    std::expected<std::string, StorageError> save(std::string_view provider, std::string_view name,
                                                  std::string_view secret) {
        auto event = new_credential_audit_event(s.store(), AuditAction::CredentialCreated, {std::string(provider)});
        EXPECT_TRUE(event);
        return save_provider_credential(s.store(), provider, name, secret, *event);
    }
    // The row's sealed bytes as hex with the last byte's bits inverted.
    std::string flipped_last_byte(const std::string& id) {
        // hex() writes two upper case digits per byte, so the last two characters are the last
        // byte. For example 3C gives 3C ^ FF = C3, written back as digits[12] and digits[3].
        std::string hex = one(s.db(), "SELECT hex(secret_ciphertext) FROM provider_credential WHERE id = '" + id + "'");
        const int last = std::stoi(hex.substr(hex.size() - 2), nullptr, 16) ^ 0xFF;
        static constexpr char digits[] = "0123456789ABCDEF";
        hex[hex.size() - 2] = digits[last >> 4];
        hex[hex.size() - 1] = digits[last & 15];
        return hex;
    }
    // The result is text, so the tests compare it with "3" and not with the number 3.
    std::string count(const std::string& table) { return one(s.db(), "SELECT count(*) FROM " + table); }
    // gtest builds a new fixture object for each test, so rows never carry over from one test to
    // the next.
    storage::testing::EncryptedStore s;
};

TEST_F(Vault, SavedKeysListWithoutSecretsAndLoadBack) {
    auto first = save("hunter", "Work", "  sk-1 with blanks  ");
    auto second = save("hunter", "Home", "sk-2");
    auto other = save("apollo", "Work", "ap-1");
    ASSERT_TRUE(first && second && other);
    // The prefix takes 5 of the 37 characters and leaves 32 for the rest of the id.
    EXPECT_TRUE(first->starts_with("cred_") && first->size() == 37);

    auto listed = list_provider_credentials(s.store(), "hunter");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, *first);
    EXPECT_TRUE((*listed)[0].is_default);  // the first key is the default
    EXPECT_FALSE((*listed)[1].is_default);
    EXPECT_EQ((*listed)[1].name, "Home");

    // The blanks at both ends must survive: a secret made only of blanks is refused, but one with
    // blanks around it is stored as given. Without an id the default key is loaded.
    EXPECT_EQ(text_of(*load_provider_secret(s.store(), "hunter")), "  sk-1 with blanks  ");
    EXPECT_EQ(text_of(*load_provider_secret(s.store(), "hunter", *second)), "sk-2");
    // The id exists but belongs to the other provider, so provider and id must match together.
    auto wrong_provider = load_provider_secret(s.store(), "hunter", *other);
    ASSERT_FALSE(wrong_provider);
    EXPECT_EQ(wrong_provider.error().display(), "invalid provider credential");

    // Each save is audited with ids only.
    EXPECT_EQ(count("audit_events"), "3");
    for (const auto& row : rows(s.db(), "SELECT * FROM audit_events")) {
        for (const auto& cell : row) EXPECT_EQ(cell.find("sk-"), std::string::npos);
    }
    // Loading again after a reopen shows that the secret does not depend on state held by the
    // first connection.
    s.reopen();
    EXPECT_EQ(text_of(*load_provider_secret(s.store(), "hunter", *second)), "sk-2");
}

TEST_F(Vault, SaveRefusesBadInputAndLeavesNothing) {
    struct Case {
        const char* name;
        std::string provider, key_name, secret;
        std::string expected;
    };
    // This row gives the "name taken" case something to collide with. It is also the single row
    // and single audit event counted after the loop.
    ASSERT_TRUE(save("hunter", "Taken", "sk"));
    for (const Case& c : {
             // Each case breaks one rule. The lengths 81 and 4097 are one above the limits, and 80
             // and 4096 are accepted below. U+0085 is a control character encoded as C2 85, which
             // a check for bytes under 0x20 would miss.
             Case{"provider id", "hunter-io", "A", "sk", "invalid provider"},
             Case{"81-byte name", "hunter", std::string(81, 'n'), "sk", "invalid credential name"},
             Case{"blank name", "hunter", "  ", "sk", "invalid credential name"},
             Case{"blank secret", "hunter", "B", "   ", "provider credential cannot be empty"},
             Case{"4097-byte secret", "hunter", "B", std::string(4097, 's'), "invalid provider credential"},
             Case{"tab in secret", "hunter", "B", "sk\tx", "invalid provider credential"},
             Case{"newline in secret", "hunter", "B", "sk\nx", "invalid provider credential"},
             Case{"U+0085 in secret", "hunter", "B", "sk\xC2\x85x", "invalid provider credential"},
             Case{"name taken", "hunter", "Taken", "sk2", "invalid provider credential"},
         }) {
        auto saved = save(c.provider, c.key_name, c.secret);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error().display(), c.expected) << c.name;
    }
    EXPECT_EQ(count("provider_credential"), "1");
    // The helper built an event for each refused save, so this count also shows that building an
    // event writes no row.
    EXPECT_EQ(count("audit_events"), "1");
    EXPECT_TRUE(save("hunter", std::string(80, 'n'), std::string(4096, 's')));
    EXPECT_TRUE(save("apollo", "Taken", "sk"));  // a name is unique per provider only
    // Sealing adds a 16-byte tag to the secret, so the longest one takes 4096 + 16 = 4112 bytes.
    EXPECT_EQ(one(s.db(), "SELECT max(length(secret_ciphertext)) FROM provider_credential"), "4112");
}

TEST_F(Vault, HundredKeysPerProvider) {
    // The names k0 to k99 fill the limit exactly, so the next save is the first one over it.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(save("hunter", "k" + std::to_string(i), "sk")) << i;
    auto over = save("hunter", "k100", "sk");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "invalid credential limit");
    EXPECT_EQ(list_provider_credentials(s.store(), "hunter")->size(), 100u);
    // A 101st row slipped in by another writer makes the listing refuse rather than cut.
    exec(s.db(), "DROP TRIGGER provider_credential_count_guard");
    // The copied nonce and sealed bytes would not open under the new id. That does not matter
    // here, because listing never opens a secret and only the number of rows counts.
    exec(s.db(), "INSERT INTO provider_credential (id, workspace_id, provider_id, name, secret_nonce, "
                 "secret_ciphertext, created_at_utc_ms, updated_at_utc_ms) SELECT 'cred_x', workspace_id, "
                 "provider_id, 'extra', secret_nonce, secret_ciphertext, 1, 1 FROM provider_credential LIMIT 1");
    auto listed = list_provider_credentials(s.store(), "hunter");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().display(), "invalid credential limit");
}

TEST_F(Vault, ARowMovedOrTamperedWithNoLongerOpens) {
    auto id = save("hunter", "Work", "sk-secret");
    auto spare = save("hunter", "Home", "sk-other");
    ASSERT_TRUE(id && spare);
    struct Case {
        const char* name;
        std::string change;
        std::optional<std::string> load_id;
    };
    // The first four changes touch what the envelope is bound to: sealed bytes, nonce, provider
    // and id. The moved row was the first one saved and stays the default, so it is found under
    // the new provider without an id and fails only when opened. The last case leaves no default
    // row to find.
    for (const Case& c : {
             Case{"tag flipped",
                  "UPDATE provider_credential SET secret_ciphertext = X'" + flipped_last_byte(*id) +
                      "' WHERE id = '" + *id + "'",
                  *id},
             Case{"nonce of another row",
                  "UPDATE provider_credential SET secret_nonce = (SELECT secret_nonce FROM "
                  "provider_credential WHERE id = '" + *spare + "') WHERE id = '" + *id + "'", *id},
             Case{"moved to another provider",
                  "UPDATE provider_credential SET provider_id = 'apollo' WHERE id = '" + *id + "'", std::nullopt},
             Case{"renamed id", "UPDATE provider_credential SET id = 'cred_moved' WHERE id = '" + *id + "'",
                  "cred_moved"},
             Case{"no default left", "UPDATE provider_credential SET is_default = 0", std::nullopt},
         }) {
        // Each case starts from the same rows because its change is undone. ROLLBACK TO keeps the
        // savepoint itself open, so RELEASE has to follow.
        exec(s.db(), "SAVEPOINT t");
        exec(s.db(), c.change);
        // The case name also selects the provider, so renaming that case means changing this line
        // too. Wrapping it in std::string compares the characters and not the pointers.
        const char* provider = std::string(c.name) == "moved to another provider" ? "apollo" : "hunter";
        auto loaded = c.load_id ? load_provider_secret(s.store(), provider, *c.load_id)
                                : load_provider_secret(s.store(), provider);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().display(), "invalid provider credential") << c.name;
        exec(s.db(), "ROLLBACK TO t");
        exec(s.db(), "RELEASE t");
    }
    EXPECT_EQ(text_of(*load_provider_secret(s.store(), "hunter")), "sk-secret");
}

TEST_F(Vault, StoreWithoutItsKeyListsButNeitherSavesNorLoads) {
    ASSERT_TRUE(save("hunter", "Work", "sk"));
    auto reader = open_read_only(s.store());  // readers carry no key
    ASSERT_TRUE(reader);
    ASSERT_FALSE(reader->key());
    // Credential rows carry a workspace id, so the reader takes over the writer's id before it
    // lists them.
    reader->set_workspace_id(s.store().workspace_id());
    EXPECT_EQ(list_provider_credentials(*reader, "hunter")->size(), 1u);
    auto loaded = load_provider_secret(*reader, "hunter");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "invalid credential vault");

    // An event can be made without a key, so the refusal below comes from the save itself.
    auto keyless = open_in_memory_store();
    ASSERT_TRUE(keyless);
    auto event = new_credential_audit_event(*keyless, AuditAction::CredentialCreated, {"hunter"});
    ASSERT_TRUE(event);
    auto saved = save_provider_credential(*keyless, "hunter", "Two", "sk", *event);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "invalid credential vault");
}

TEST_F(Vault, PreparedAuditEventMustMatchTheSave) {
    // The store has its key and the input is valid. Only the action differs from what a save
    // needs, and no row may be left behind.
    auto event = new_credential_audit_event(s.store(), AuditAction::CredentialDeleted, {"hunter"});
    auto saved = save_provider_credential(s.store(), "hunter", "Work", "sk", *event);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "invalid credential audit");
    EXPECT_EQ(count("provider_credential"), "0");
}

TEST(CredentialEnvelope, MatchesAnIndependentImplementationBothWays) {
    platform::SecretBytes key(32);
    // The bytes run 1, 8, 15 up to 31 * 7 + 1 = 218. They all differ and fit in a byte, so a
    // reordered or cut key would show.
    for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::string key_hex = platform::to_hex(key.view());
    const std::string secret = "sk-live-é-42";
    auto sealed = seal_credential_envelope(key.view(), "ws_1", "hunter", "cred_a", platform::as_bytes(secret));
    ASSERT_TRUE(sealed);
    // The script prints the opened secret as hex, so the two-byte é does not depend on the
    // terminal's encoding.
    auto opened = oracle("open " + key_hex + " ws_1 hunter cred_a " + platform::to_hex(sealed->nonce) + " " +
                         platform::to_hex(sealed->ciphertext));
    ASSERT_TRUE(opened) << "python3 cryptography oracle";
    EXPECT_EQ(*opened, platform::to_hex(platform::as_bytes(secret)));
    // Another id in the associated data: the oracle's tag check fails too.
    EXPECT_FALSE(oracle("open " + key_hex + " ws_1 hunter cred_b " + platform::to_hex(sealed->nonce) + " " +
                        platform::to_hex(sealed->ciphertext)));

    // The 24 digits are 12 bytes. Here the nonce is chosen by the test, whereas our own sealing
    // picks one itself.
    const std::string nonce_hex = "000102030405060708090a0b";
    auto theirs = oracle("seal " + key_hex + " ws_1 hunter cred_a " + platform::to_hex(platform::as_bytes(secret)) +
                         " " + nonce_hex);
    ASSERT_TRUE(theirs);
    auto mine = open_credential_envelope(key.view(), "ws_1", "hunter", "cred_a", *platform::from_hex(nonce_hex),
                                         *platform::from_hex(*theirs));
    ASSERT_TRUE(mine);
    EXPECT_EQ(text_of(*mine), secret);
    auto swapped = open_credential_envelope(key.view(), "ws_1", "apollo", "cred_a", *platform::from_hex(nonce_hex),
                                            *platform::from_hex(*theirs));
    EXPECT_FALSE(swapped);

    // Sealing the same input twice must give a new nonce, and with it other sealed bytes.
    auto again = seal_credential_envelope(key.view(), "ws_1", "hunter", "cred_a", platform::as_bytes(secret));
    EXPECT_NE(again->nonce, sealed->nonce);
    EXPECT_NE(again->ciphertext, sealed->ciphertext);
}

TEST(CredentialEnvelope, AssociatedDataNamesEachPartWithItsLength) {
    auto aad = credential_envelope_aad("ws", "p", "");
    ASSERT_TRUE(aad);
    // Skips the 34 bytes before the first part. Each part then follows its length in two bytes,
    // high byte first: 2 + "ws", 1 + "p" and 0 for the empty id, which makes 4 + 3 + 2 = 9 bytes.
    // The length is passed to std::string because the literal contains zero bytes.
    const std::string tail(platform::as_text(*aad).substr(34));
    EXPECT_EQ(tail, std::string("\0\2ws\0\1p\0\0", 9));
    // Two bytes hold at most 65,535, so a part of 65,536 is refused and its length does not wrap
    // to 0.
    EXPECT_FALSE(credential_envelope_aad(std::string(65'536, 'w'), "p", "c"));
}

}  // namespace
}  // namespace zevadev::storage::credentials
