/*
 * Reads, writes and deletes secrets through libsecret's blocking password calls. The functions
 * share one pattern: the credential name is copied, wrapped in an `Attributes` table and passed
 * with the static schema, and a GError that comes back is turned into a `SecretStoreError` by
 * `take_error`. The attribute name in the table must match the one in the schema.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <cstring>

namespace veltra::platform {
namespace {

// Every launcher secret carries its credential name as the one attribute.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "org.veltra.Launcher.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"credential", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

/// The attribute table for one credential name; the name must outlive it.
struct Attributes {
    // The table has no free functions, so it keeps the two pointers as given and its end frees
    // neither string.
    explicit Attributes(const std::string& name) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("credential"), const_cast<char*>(name.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

// Takes over the GError and frees it; with none, the text is `what` alone, as when a store reports
// failure without an error.
SecretStoreError take_error(GError* error, const char* what) {
    SecretStoreError out{what};
    if (error != nullptr) {
        out.detail += ": ";
        out.detail += error->message;
        g_error_free(error);
    }
    return out;
}

}  // namespace

Result<std::optional<std::string>, SecretStoreError> read_secret(std::string_view credential_name) {
    // A view need not end in a NUL, which GLib's strings need. Declared before `attributes`, the
    // copy is also destroyed after it.
    const std::string name(credential_name);
    Attributes attributes(name);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookupv_nonpageable_sync(credential_schema(), attributes.table, nullptr, &error);
    // A null result can mean failure or nothing stored; the error tells them apart, so it is
    // looked at first.
    if (error != nullptr) return fail(take_error(error, "secret service lookup failed"));
    if (secret == nullptr) return std::optional<std::string>();
    std::string out(secret);
    secret_password_free(secret);  // overwrites the text before freeing it
    return std::optional<std::string>(std::move(out));
}

Result<void, SecretStoreError> write_secret(std::string_view credential_name, std::string_view label,
                                            std::string_view secret) {
    const std::string name(credential_name);
    const std::string label_text(label);
    // The secret goes through a NUL-terminated buffer of ours that is wiped afterwards.
    gchar* buffer = static_cast<gchar*>(g_malloc(secret.size() + 1));
    std::memcpy(buffer, secret.data(), secret.size());
    buffer[secret.size()] = '\0';
    Attributes attributes(name);
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_sync(credential_schema(), attributes.table,
                                                        SECRET_COLLECTION_DEFAULT, label_text.c_str(), buffer,
                                                        nullptr, &error);
    // Wiped before the result is looked at, so a failed store leaves no copy in this buffer
    // either.
    secret_password_wipe(buffer);
    g_free(buffer);
    if (!stored || error != nullptr) return fail(take_error(error, "secret service store failed"));
    return {};
}

Result<void, SecretStoreError> delete_secret(std::string_view credential_name) {
    const std::string name(credential_name);
    Attributes attributes(name);
    GError* error = nullptr;
    // FALSE without an error means nothing matched, which is success here.
    secret_password_clearv_sync(credential_schema(), attributes.table, nullptr, &error);
    if (error != nullptr) return fail(take_error(error, "secret service delete failed"));
    return {};
}

}  // namespace veltra::platform
