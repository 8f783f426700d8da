/*
 * Keeps the saved session as one JSON text in the platform's secret store, under a name derived
 * from the server's base address. Loading and saving both have to pass the refresh token through
 * plain strings and JSON values, so those temporary copies are wiped once used. Failures come back
 * as "local" errors, while a missing record is a successful, empty result.
 */
#include "auth/saved_session.h"

#include "platform/secret_store.h"
#include "support/json.h"
#include "platform/random_id.h"

namespace veltra::auth {

std::string credential_target(std::string_view base_text) {
    return "VeltraLauncher/session/" + std::string(base_text);
}

AuthResult<std::optional<Saved>> load_saved_session(const std::string& target) {
    auto read = platform::read_secret(target);
    if (!read) return fail(local_error("Не удалось прочитать защищённую сессию из связки ключей."));
    if (!*read) return std::optional<Saved>();
    std::string blob = std::move(**read);
    // Moving a short string copies its characters and may leave them in the source, so that is
    // wiped too.
    wipe(**read);
    // Checked before parsing: 8192 bytes are still accepted, 8193 are not.
    if (blob.empty() || blob.size() > kMaxSavedBytes) {
        wipe(blob);
        return fail(local_error("Некорректная защищённая сессия."));
    }
    auto parsed = parse_json_strict(blob, JsonReadOptions{.max_bytes = kMaxSavedBytes});
    wipe(blob);
    std::optional<Saved> saved;
    if (parsed && parsed->is_object()) {
        const auto& v = *parsed;
        auto server = v.find("server");
        auto refresh = v.find("refresh");
        auto rotation = v.find("rotation_id");
        auto pending = v.find("pending_logout");
        // All four members must be present with the right type, because `get` throws on a
        // mismatch. One bad member leaves `saved` empty and the load fails.
        if (server != v.end() && server->is_string() && refresh != v.end() && refresh->is_string() &&
            rotation != v.end() && rotation->is_string() && pending != v.end() && pending->is_boolean()) {
            saved = Saved{server->get<std::string>(), SecretText(refresh->get_ref<const std::string&>()),
                          rotation->get<std::string>(), pending->get<bool>()};
        }
    }
    // Also done when the record was refused, since it may still contain a token.
    if (parsed) wipe_json(*parsed);
    if (!saved) return fail(local_error("Не удалось прочитать формат защищённой сессии."));
    return saved;
}

AuthResult<void> save_saved_session(const std::string& target, const Saved& saved) {
    nlohmann::ordered_json record;
    std::string blob;
    // `dump` throws on text that is not valid UTF-8. The token may already be in the record by
    // then, so the handler wipes it before returning.
    try {
        record["server"] = saved.server;
        record["refresh"] = saved.refresh.str();
        record["rotation_id"] = saved.rotation_id;
        record["pending_logout"] = saved.pending_logout;
        blob = record.dump();
    } catch (const std::exception&) {
        if (record.contains("refresh")) wipe(record["refresh"].get_ref<std::string&>());
        return fail(local_error("Не удалось сохранить сессию."));
    }
    wipe(record["refresh"].get_ref<std::string&>());
    auto written = platform::write_secret(target, target, blob);
    wipe(blob);
    if (!written)
        return fail(local_error("Связка ключей не разрешила сохранить сессию. Вход не завершён."));
    return {};
}

AuthResult<void> delete_saved_session(const std::string& target) {
    if (!platform::delete_secret(target)) {
        return fail(local_error("Не удалось удалить сессию из связки ключей."));
    }
    return {};
}

AuthResult<std::string> secure_random_id() {
    auto id = random_hex_id(32);
    if (!id) return fail(local_error("Linux не смог создать защищённый случайный идентификатор."));
    return std::move(*id);
}

}  // namespace veltra::auth
