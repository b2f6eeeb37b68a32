// The key entry's checks and wipes, the sentences of a failed save, the save into a cloud
// workspace's vault (faked), and the sidebar's forms and key lists around it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/surfaces/key_entry.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::app {
namespace {

namespace kit = connector_kit;
namespace dr = desktop_runtime;

// The length comes from the view, so the text needs no terminator and may hold any bytes.
platform::SecretBytes secret(std::string_view text) {
    return platform::SecretBytes(
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Built from pointer and size, as secret bytes are not a terminated string. It puts the secret
// into an ordinary string, which suits comparisons in tests.
std::string text_of(const platform::SecretBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Each case takes the key out of its text first and then checks the whole entry. The name is
// checked before the key: with both empty, the name's sentence is the one returned.
TEST(KeyEntryChecksTest, TrimmedInputsAndTheirRefusals) {
    struct Case {
        const char* name;
        const char* key;
        bool with_fields;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"   ", "sk-1", false, "Enter a name for this key."},
        {"", "", false, "Enter a name for this key."},
        {"Work", "   ", false, "Enter your API key."},
        {"Work", "", true, std::nullopt},  // the connection fields carry the secrets
        {"  Work key ", "  sk-1 ", false, std::nullopt},
        {"\u00a0Work\u3000", "sk-1", false, std::nullopt},  // Unicode white space is trimmed
    };
    for (const auto& c : cases) {
        // Taking the secret empties the string it is given, so the literal is copied into one that
        // can be changed.
        std::string key_text = c.key;
        KeyEntryInput input;
        input.name = c.name;
        input.key = take_trimmed_secret(key_text);
        // A single connection field is enough to make an empty key acceptable.
        if (c.with_fields) input.fields.emplace_back("instance_url", secret("https://x.example"));
        auto checked = check_key_entry(std::move(input));
        if (c.error) {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(checked) << c.name;
        // Trimming works on the ends alone: "  Work key " keeps its inner space.
        EXPECT_TRUE(checked->name == "Work" || checked->name == "Work key") << checked->name;
        // With connection fields the key was empty, so there is nothing to compare.
        if (!c.with_fields) {
            EXPECT_EQ(text_of(checked->key), "sk-1");
        }
    }
}

TEST(KeyEntryChecksTest, TakingTheKeyWipesTheWholeTypedBuffer) {
    std::string typed = "   sk-live-0123456789abcdefghijklmnopqrstuvwxyz   ";
    // Makes the buffer larger than the text, so the wipe is also checked on bytes past its end. It
    // has to come before data() is read, since reserving may move the string.
    typed.reserve(200);
    const char* buffer = typed.data();
    const std::size_t capacity = typed.capacity();
    auto key = take_trimmed_secret(typed);
    EXPECT_EQ(text_of(key), "sk-live-0123456789abcdefghijklmnopqrstuvwxyz");
    EXPECT_TRUE(typed.empty());
    // Stops the test if the string has changed buffers, because the loop below would then read
    // memory that is no longer the string's.
    ASSERT_EQ(typed.data(), buffer) << "cleared in place";
    // Runs to the capacity rather than the old length: a wipe of the trimmed part alone would
    // leave the outer spaces behind and fail.
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << "byte " << i;
}

// The provider pack is started once for the whole suite, before a test looks anything up in the
// catalog.
class KeySaveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(connectors::start_provider_pack().has_value()); }
    // A listed provider by shape: one plain key, or connection fields with a URL among them.
    static const kit::CatalogProvider* find_provider(bool with_url_field) {
        // Takes the first match in catalog order, so the tests depend on a provider's shape and
        // not on its name. custom_http is passed over because the key store refuses it.
        for (const kit::CatalogProvider* p : kit::provider_catalog().providers()) {
            if (p->id == "custom_http" || p->auth_mode != 0) continue;
            bool url = false;
            for (const auto& f : p->connection_fields)
                url = url || f.kind == kit::CatalogConnectionField::Kind::url;
            // Both conditions after the colon belong to the plain case: no connection fields and
            // an API key shape. In the other case one URL field among several is enough.
            if (with_url_field ? url
                               : p->connection_fields.empty() &&
                                     p->credential_shape == kit::CredentialShape::api_key)
                return p;
        }
        // Null when the catalog has no such provider, so callers check before using the result.
        return nullptr;
    }
};

// The sentence depends on the kind of error, on whether the provider is in the catalog, and on
// whether the error's label is one of that provider's field names.
TEST_F(KeySaveTest, FailureSentences) {
    using model::StorageError;
    EXPECT_EQ(key_save_failure_text(dr::CommandError(dr::user_errors::kRevoked), "x"),
              "Access changed before this could run. Try again.");
    // An id that is not in the catalog gives "The provider"; a known one is called by its display
    // name, as in the next check.
    EXPECT_EQ(key_save_failure_text(StorageError::invalid_value("connection test"), "no-such"),
              "The provider refused these details. Check each one and try again.");
    const kit::CatalogProvider* plain = find_provider(false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(key_save_failure_text(StorageError::invalid_value("connection test"), plain->id),
              plain->name + " refused these details. Check each one and try again.");
    EXPECT_EQ(key_save_failure_text(StorageError::empty_value("credential name"), plain->id),
              dr::CommandError(StorageError::empty_value("credential name")).display())
        << "a label that names no declared field falls back to the display text";

    // The checks above have already run when the test is skipped here.
    const kit::CatalogProvider* fielded = find_provider(true);
    if (!fielded) GTEST_SKIP() << "no provider with a URL connection field in this catalog";
    for (const auto& f : fielded->connection_fields) {
        // Labels of store errors are static texts: give the field's name through a static copy.
        static std::vector<std::string> names;
        // The label points into this element and is used before the next push_back, which may move
        // the strings.
        names.push_back(f.name);
        const char* label = names.back().c_str();
        EXPECT_EQ(key_save_failure_text(StorageError::empty_value(label), fielded->id),
                  "Enter your " + f.name + ".");
        // An invalid URL field gets a sentence of its own that asks for https and shows the
        // field's help text as the example; other kinds get the general one.
        const std::string invalid = key_save_failure_text(StorageError::invalid_value(label), fielded->id);
        if (f.kind == kit::CatalogConnectionField::Kind::url)
            EXPECT_EQ(invalid, "Enter your " + f.name + " as an https address, like " + f.help + ".");
        else
            EXPECT_EQ(invalid, "Check your " + f.name + " and try again.");
    }
}

// A cloud vault in memory. A test sets the answers beforehand and afterwards reads what was
// created from `made`, where the key is kept as plain text for comparing.
class FakeVault : public CloudKeyVault {
public:
    // Unset means the change is allowed.
    std::optional<dr::UserError> guard_refusal;
    std::optional<desktop_cloud::CloudRequestError> list_failure, create_failure;
    std::vector<CloudVaultKey> keys;
    struct Made {
        std::string provider, name, key;
        bool make_default;
    };
    std::vector<Made> made;

    std::expected<void, dr::UserError> guard_vault_change() override {
        if (guard_refusal) return std::unexpected(*guard_refusal);
        return {};
    }
    std::expected<std::vector<CloudVaultKey>, desktop_cloud::CloudRequestError> list_keys() override {
        if (list_failure) return std::unexpected(*list_failure);
        // Gives back what the test put in. Created keys go to `made` and not here, so a save does
        // not alter a later listing.
        return keys;
    }
    std::expected<void, desktop_cloud::CloudRequestError> create_key(
        const std::string& provider, const std::string& name, const platform::SecretBytes& key,
        bool make_default) override {
        // The failure returns before the record is made, so `made` holds successful creations
        // alone.
        if (create_failure) return std::unexpected(*create_failure);
        made.push_back({provider, name, text_of(key), make_default});
        return {};
    }
};

// A save returns no value on success and the sentence to show on failure. The new key becomes the
// default unless the workspace already has a key of its own for the same provider.
TEST_F(KeySaveTest, CloudVaultSaves) {
    const kit::CatalogProvider* plain = find_provider(false);
    ASSERT_TRUE(plain);
    const std::string id = plain->id;
    using Kind = desktop_cloud::CloudRequestError::Kind;
    struct Case {
        const char* what;
        std::vector<CloudVaultKey> listed;
        std::optional<desktop_cloud::CloudRequestError> create_failure;
        std::optional<std::string> outcome;
        // Not compared when an outcome is expected, since nothing was created then.
        bool made_default;
    };
    // The Shared and Team keys of this provider differ, apart from their name, in the last flag
    // alone. That flag marks an instance key, and it turns the expected default from true to
    // false.
    const std::vector<Case> cases = {
        {"first key", {}, std::nullopt, std::nullopt, true},
        {"an instance key does not count", {{"c1", id, "Shared", true, true}}, std::nullopt,
         std::nullopt, true},
        {"a workspace key keeps its default", {{"c1", id, "Team", true, false}}, std::nullopt,
         std::nullopt, false},
        {"another provider's key", {{"c1", "other", "Team", true, false}}, std::nullopt,
         std::nullopt, true},
        {"name taken", {}, desktop_cloud::CloudRequestError{Kind::NameTaken},
         std::string("That name is already taken. Choose another name."), true},
    };
    for (const auto& c : cases) {
        // A new vault per case starts with an empty `made`. It is shared because the request is
        // moved into the job, while the test still has to look at the vault afterwards.
        auto vault = std::make_shared<FakeVault>();
        vault->keys = c.listed;
        vault->create_failure = c.create_failure;
        KeySaveRequest request;
        request.workspace = desktop_cloud::FencedWorkspace{};
        request.cloud_vault = vault;
        request.provider = id;
        request.name = "Work";
        request.key = secret("sk-cloud");
        EXPECT_EQ(save_provider_key_job(std::move(request)), c.outcome) << c.what;
        // A failed save made nothing, so the checks on the created key do not apply.
        if (c.outcome) continue;
        ASSERT_EQ(vault->made.size(), 1u) << c.what;
        EXPECT_EQ(vault->made[0].key, "sk-cloud");
        EXPECT_EQ(vault->made[0].make_default, c.made_default) << c.what;
    }

    // Refusals before anything is sent.
    auto vault = std::make_shared<FakeVault>();
    vault->guard_refusal = dr::user_errors::kForbidden;
    KeySaveRequest refused;
    refused.workspace = desktop_cloud::FencedWorkspace{};
    refused.cloud_vault = vault;
    refused.provider = id;
    refused.key = secret("sk");
    EXPECT_EQ(save_provider_key_job(std::move(refused)),
              std::string("This workspace role cannot make that change."));
    KeySaveRequest custom;
    custom.workspace = desktop_cloud::FencedWorkspace{};
    // This vault would accept the change, so the refusal comes from the provider id.
    custom.cloud_vault = std::make_shared<FakeVault>();
    custom.provider = "custom_http";
    custom.key = secret("sk");
    EXPECT_EQ(save_provider_key_job(std::move(custom)),
              std::string("invalid provider rejects api key store"));
    // The workspace is a cloud one but has no vault to send the key to.
    KeySaveRequest no_vault;
    no_vault.workspace = desktop_cloud::FencedWorkspace{};
    no_vault.provider = id;
    EXPECT_EQ(save_provider_key_job(std::move(no_vault)),
              std::string("Cloud device credentials are unavailable."));
    // Provider and key are left empty, yet the answer is about the workspace, so its state is
    // checked before them.
    KeySaveRequest opening;
    opening.workspace = PreviewStoreAccess{};
    EXPECT_EQ(save_provider_key_job(std::move(opening)),
              std::string("This workspace is still opening. Changes are available once it has opened."));
    EXPECT_EQ(save_provider_key_job(KeySaveRequest{}), std::string("Workspace store is unavailable."));
}

// An id goes into the event as it is when it is custom_http or in the catalog. Anything else, the
// empty id included, is reported as "other", which keeps unknown text out of telemetry.
TEST_F(KeySaveTest, TheKeySavedEventNamesOnlyKnownProviders) {
    const kit::CatalogProvider* plain = find_provider(false);
    ASSERT_NE(plain, nullptr);
    struct Case {
        std::string provider, reported;
    };
    for (const Case& c : {Case{"custom_http", "custom_http"}, Case{plain->id, plain->id},
                          Case{"someone_else", "other"}, Case{"", "other"}}) {
        EXPECT_EQ(key_saved_event(c.provider).provider, c.reported) << c.provider;
    }
    const auto sent = dr::telemetry::event_name_and_properties(key_saved_event("custom_http"));
    EXPECT_EQ(sent.name, "integration_key_saved");
    // The properties are compared as a list, so their order counts too.
    EXPECT_EQ(sent.properties,
              (std::vector<std::pair<std::string, std::string>>{{"provider", "custom_http"},
                                                                {"key_source", "byok"}}));
}

// Defaults move to the front and both groups keep their own order: a, b, c, d with b and d as
// defaults gives b, d, a, c. The entry without an id is the managed key; it comes last, and is
// there when the first argument is true.
TEST(SidebarKeysTest, CredentialChoicesPutDefaultsFirst) {
    const std::vector<SavedKey> keys = {{"a", "A", false}, {"b", "B", true}, {"c", "C", false},
                                        {"d", "D", true}};
    using E = CredentialChoiceEntry;
    EXPECT_EQ(provider_credential_choices(true, keys),
              (std::vector<E>{{"b", "B"}, {"d", "D"}, {"a", "A"}, {"c", "C"}, {std::nullopt, "Zevadev key"}}));
    EXPECT_EQ(provider_credential_choices(false, {}), std::vector<E>{});
    EXPECT_EQ(provider_credential_choices(true, {}), (std::vector<E>{{std::nullopt, "Zevadev key"}}));
}

// The pick's key joins provider and method, as in "prospect:m". The title is what the form is
// later expected to show.
EnrichmentPick pick_of(std::string provider) {
    EnrichmentPick p;
    p.provider_id = provider;
    p.method_id = "m";
    p.key = provider + ":m";
    p.title = "Find email";
    return p;
}

// A pick decides which form is built and the load supplies its contents. A failed load builds no
// form and opens no key entry.
TEST(SidebarLoadTest, TheFormFollowsThePickAndTheLoad) {
    struct Case {
        std::optional<std::string> provider;  // of the pick; none for an existing column
        bool load_fails;
        std::string_view kind;
        bool key_entry_open;
    };
    // Provider ids are matched whole and by case: "custom_http_x" and "Waterfall" are ordinary
    // providers and get the method form.
    const std::vector<Case> cases = {
        {std::string("prospect"), false, "Method", true},  // no saved key: the entry opens
        {std::string("custom_http"), false, "HTTP request", false},
        {std::string("waterfall"), false, "", false},  // no waterfall model
        {std::string("custom_http_x"), false, "Method", true},
        {std::string("Waterfall"), false, "Method", true},
        {std::string("prospect"), true, "", false},
    };
    for (const auto& c : cases) {
        EnrichmentSidebar sidebar;
        sidebar.key_entry = make_key_entry_state();
        if (c.provider) sidebar.pick = pick_of(*c.provider);
        // An empty record is a load that succeeded and found no saved keys, which is what makes
        // the key entry open.
        SidebarLoad load = c.load_fails ? SidebarLoad(std::unexpected(std::string("invalid table")))
                                        : SidebarLoad(SidebarLoadRecord{});
        apply_sidebar_load(sidebar, std::move(load));
        EXPECT_EQ(sidebar_form_kind(sidebar.form), c.kind) << c.provider.value_or("-");
        // The key entry counts as open once it has a provider.
        EXPECT_EQ(sidebar.key_entry.provider.has_value(), c.key_entry_open) << c.provider.value_or("-");
    }

    // Saved keys: ordered, no entry opened; a reload sets the flag and keeps it.
    EnrichmentSidebar sidebar;
    sidebar.key_entry = make_key_entry_state();
    sidebar.pick = pick_of("prospect");
    SidebarLoadRecord record;
    record.saved_keys = {{"a", "A", false}, {"b", "B", true}};
    apply_sidebar_load(sidebar, record);
    // Refers into the form the sidebar owns, so the checks below hold only if later key updates
    // change that form in place and do not replace it.
    auto& form = *std::get<std::unique_ptr<MethodForm>>(sidebar.form);
    EXPECT_FALSE(sidebar.key_entry.provider);
    // "b" was listed second but is the default, so it is moved to the front.
    EXPECT_EQ(form.saved_keys.front().id, "b");
    EXPECT_EQ(form.title, "Find email");
    apply_provider_keys(sidebar, std::vector<SavedKey>{});
    EXPECT_TRUE(form.has_saved_keys) << "only ever set";
    EXPECT_TRUE(form.saved_keys.empty());
    apply_provider_keys(sidebar, std::unexpected(std::string("storage failed")));
    EXPECT_TRUE(form.saved_keys.empty()) << "a failed listing changes nothing";
}

// The column's stored key, cred_1, is missing from the saved keys, and the one that is there is a
// default. The form still keeps cred_1, so opening an existing column does not switch its key.
TEST(SidebarLoadTest, AnExistingColumnKeepsItsStoredKey) {
    model::EnrichmentConfig config;
    config.provider_id = "prospect";
    config.method_id = "find";
    config.credential_id = "cred_1";
    auto form = build_method_form(std::nullopt, std::make_pair(std::string("Work email"), config),
                                  {{"cred_2", "Other", true}});
    EXPECT_EQ(form.provider_id, "prospect");
    EXPECT_EQ(form.title, "Work email");
    EXPECT_EQ(form.credential, (CredentialChoice{CredentialChoice::Kind::SavedKey, "cred_1"}));
    // With no stored key id, the credential source decides.
    config.credential_id.reset();
    config.credential_source = model::CredentialSource::Managed;
    EXPECT_EQ(build_method_form(std::nullopt, std::make_pair(std::string("W"), config), {}).credential.kind,
              CredentialChoice::Kind::Managed);
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST(SidebarHttpListsTest, OnlyAnHttpFormTakesTheLists) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read_saved_http_requests(std::monostate{})))
        << "nothing to read without a local store";

    EnrichmentSidebar sidebar;
    // The form is set directly, without a load, as the lists need nothing else from the sidebar.
    sidebar.form = std::make_unique<HttpForm>();
    SavedHttpLists lists;
    // Default requests will do, because the check is on their number.
    lists.requests.resize(2);
    apply_saved_http_requests(sidebar, lists);
    auto& form = *std::get<std::unique_ptr<HttpForm>>(sidebar.form);
    EXPECT_TRUE(form.saved_lists_loaded);
    EXPECT_EQ(form.saved_requests.size(), 2u);
    EXPECT_FALSE(sidebar.http_message);

    // The result holds either the lists or a sentence. A sentence goes to the sidebar's message
    // and does not touch the form.
    apply_saved_http_requests(sidebar, std::string("Access changed before this could run. Try again."));
    EXPECT_EQ(sidebar.http_message, "Access changed before this could run. Try again.");
    EXPECT_EQ(form.saved_requests.size(), 2u) << "a failure keeps the lists";

    // A sidebar that moved on to another form drops a late result.
    EnrichmentSidebar other;
    // The late sentence belongs to a form that is no longer shown, so it must not appear next to
    // this one.
    other.form = std::make_unique<MethodForm>();
    apply_saved_http_requests(other, std::string("late"));
    EXPECT_FALSE(other.http_message);
}

}  // namespace
}  // namespace zevadev::app
