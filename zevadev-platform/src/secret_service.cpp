/*
 * Stores credentials as items of the desktop's Secret Service through libsecret's blocking calls.
 * Each operation gets a service proxy from connect(), builds the attribute table that identifies
 * the entry, makes one library call and then drops its proxy reference. Failures pass through
 * ErrorHolder, which sorts GLib errors into locked, unavailable or a fallback kind chosen by the
 * caller. The store object keeps no state between calls, so the attributes are what ties a later
 * read or remove to an earlier write.
 */
#include <libsecret/secret.h>

#include <string>

#include "zevadev/platform/credential_store.hpp"

namespace zevadev::platform {
namespace {

// Entries carry exactly the attributes "service" and "account" and are found by them alone, so
// entries written by other tools (secret-tool) with the same two attributes are found as well.
const SecretSchema kSchema = {"app.zevadev.desktop.Credential",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Owns a GError and turns it into our error kinds.
struct ErrorHolder {
    // Must be null when its address is passed to a library call, since GLib expects an unset error
    // there; use one holder per call.
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    // The fallback counts only when the error itself does not tell more: a D-Bus or I/O error
    // during a read gives Unavailable, although read passes Failed.
    CredentialError to_error(CredentialErrorKind fallback, std::string_view doing) const {
        CredentialErrorKind kind = fallback;
        if (error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
            kind = CredentialErrorKind::Locked;
        } else if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
            kind = CredentialErrorKind::Unavailable;
        }
        // The text has the form "kind text (read): library message"; the last part is left out
        // when the library gave no error.
        std::string message =
            std::string(credential_error_kind_text(kind)) + " (" + std::string(doing) + ")";
        if (error && error->message) message += ": " + std::string(error->message);
        return CredentialError{kind, std::move(message)};
    }
};

// The table holds bare pointers into the two strings, so the strings live beside it. Copying is
// deleted because a copied table pointer would still refer to the first object's strings and would
// be released twice.
struct Attributes {
    GHashTable* table;
    std::string service;
    std::string account;
    Attributes(std::string_view s, std::string_view a)
        : table(g_hash_table_new(g_str_hash, g_str_equal)), service(s), account(a) {
        // Filled in the body, after both strings exist. They also supply the terminating NUL that
        // g_str_hash and libsecret need and a string_view does not promise.
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    // g_hash_table_new sets no destroy functions, so this frees the table but leaves the literal
    // keys and the member strings alone.
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

class SecretServiceStore final : public CredentialStore {
public:
    // An empty optional is a success and means that no entry matches; an entry that exists but
    // cannot be opened is a Locked error instead.
    std::expected<std::optional<SecretBytes>, CredentialError> read(
        std::string_view service, std::string_view account) override {
        auto connection = connect();
        if (!connection) return std::unexpected(connection.error());
        Attributes attributes(service, account);
        ErrorHolder failure;
        // Locked items are listed too, so that a locked entry is never taken for a missing one.
        GList* items =
            secret_service_search_sync(*connection, &kSchema, attributes.table,
                                       SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                         SECRET_SEARCH_LOAD_SECRETS),
                                       nullptr, &failure.error);
        // Released before the error check so that the failing and the succeeding path both drop
        // the reference.
        g_object_unref(*connection);
        if (failure.error) {
            return std::unexpected(failure.to_error(CredentialErrorKind::Failed, "read"));
        }
        // GLib represents an empty list as null, so with no error set this means nothing was
        // found.
        if (items == nullptr) return std::optional<SecretBytes>();
        // The search may return several matches; the first one decides the result.
        auto* item = static_cast<SecretItem*>(items->data);
        // Starts as Locked and is replaced only if the item is unlocked and its secret was loaded.
        std::expected<std::optional<SecretBytes>, CredentialError> result =
            std::unexpected(CredentialError{CredentialErrorKind::Locked,
                                            "credential store locked (read): the entry could "
                                            "not be unlocked"});
        if (!secret_item_get_locked(item)) {
            // secret_item_get_secret returns a reference of our own, given back once the result
            // has been built from its bytes.
            if (SecretValue* value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar* data = secret_value_get(value, &length);
                result = std::optional<SecretBytes>(
                    SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(data), length)));
                secret_value_unref(value);
            }
        }
        // Drops the list and one reference per item, so it has to come after the last use of item.
        g_list_free_full(items, g_object_unref);
        return result;
    }

    // An existing item with the same attributes in the collection is replaced, so writing twice
    // updates the entry.
    std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                               ByteView secret) override {
        auto connection = connect();
        if (!connection) return std::unexpected(connection.error());
        Attributes attributes(service, account);
        // Shown to people in keyring tools, for example "mail: anna"; lookups do not use it.
        std::string label = std::string(service) + ": " + std::string(account);
        // The length is passed explicitly, so a secret may contain zero bytes.
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              gssize(secret.size()), "text/plain");
        ErrorHolder failure;
        gboolean stored = secret_service_store_sync(*connection, &kSchema, attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &failure.error);
        secret_value_unref(value);
        g_object_unref(*connection);
        if (!stored) return std::unexpected(failure.to_error(CredentialErrorKind::Failed, "write"));
        return {};
    }

    // False means that nothing was removed, which is not an error.
    std::expected<bool, CredentialError> remove(std::string_view service,
                                                std::string_view account) override {
        auto connection = connect();
        if (!connection) return std::unexpected(connection.error());
        Attributes attributes(service, account);
        ErrorHolder failure;
        gboolean removed = secret_service_clear_sync(*connection, &kSchema, attributes.table,
                                                     nullptr, &failure.error);
        g_object_unref(*connection);
        // The library returns FALSE both on failure and when nothing matched, so the error has to
        // be looked at before the return value.
        if (failure.error) {
            return std::unexpected(failure.to_error(CredentialErrorKind::Failed, "delete"));
        }
        return removed == TRUE;
    }

private:
    // The shared service proxy; every failure to reach it is Unavailable.
    static std::expected<SecretService*, CredentialError> connect() {
        // On success the caller owns one reference to the proxy and must unref it.
        ErrorHolder failure;
        SecretService* service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure.error);
        if (service == nullptr) {
            auto error = failure.to_error(CredentialErrorKind::Unavailable, "connect");
            // Set again because to_error may have chosen Locked from the error's own code.
            error.kind = CredentialErrorKind::Unavailable;
            return std::unexpected(std::move(error));
        }
        return service;
    }
};

}  // namespace

// Does not contact the service; the first read, write or remove does, and reports an unreachable
// service then.
std::unique_ptr<CredentialStore> make_secret_service_store() {
    return std::make_unique<SecretServiceStore>();
}

}  // namespace zevadev::platform
