/*
 * Carries out the player's profile requests: it fetches the profile, prepares and saves skin
 * changes, and changes the nickname. `ProfileTask` hands its request to `handle_profile_request`,
 * which picks the function for it. These share a `ProfileStore` kept in the account's cache:
 * `server_skin` is the last skin had from the server or the disk cache, and `draft` is an unsaved
 * change to it. Drafts go in through `set_draft`, which drops one equal to the server's skin, and
 * skin requests answer with a view built by `build_skin_view`. Server answers are checked before
 * they change the store.
 */
#include "profile/profile_requests.h"

#include <fcntl.h>

#include "platform/fs_ops.h"
#include "profile/skin_cache.h"
#include "support/base64.h"
#include "support/digest.h"
#include "support/utf8.h"

namespace veltra::profile {
namespace {

using auth::AuthResult;
using auth::local_error;
using Outcome = std::shared_ptr<const ProfileOutcome>;

constexpr const char* kConflictWarning =
    "Скин изменён на другом устройстве. Предпросмотр сохранён; отмените изменения для получения новой версии.";
constexpr const char* kDraftKept = "Предпросмотр сохранён. Изменения ещё не отправлены.";

Outcome make(ProfileOutcome::Variant value) { return std::make_shared<const ProfileOutcome>(std::move(value)); }

/// The model of the draft, else of the server skin, else "classic".
std::string current_model(const ProfileStore& store) {
    if (store.draft) return store.draft->skin.model;
    if (store.server_skin) return store.server_skin->model;
    return "classic";
}

std::int64_t server_revision(const ProfileStore& store) { return store.server_skin ? store.server_skin->revision : 0; }

AuthResult<Outcome> preview(const ProfileStore& store, std::string message) {
    auto view = build_skin_view(store);
    if (!view) return fail(std::move(view.error()));
    return make(ProfileOutcome::SkinPreview{std::move(*view), std::move(message)});
}

/// The request's message when a draft exists afterwards, else none.
std::string if_draft(const ProfileStore& store, const char* message) { return store.draft ? message : ""; }

}  // namespace

// Accepts an object with "user" and "skin" or an array of exactly two, user first. Other keys in
// the object are ignored, and nothing is returned unless both parts parse.
std::optional<ProfileResponse> parse_profile_response(const nlohmann::json& value) {
    const nlohmann::json* user = nullptr;
    const nlohmann::json* skin = nullptr;
    if (value.is_object()) {
        auto user_it = value.find("user");
        auto skin_it = value.find("skin");
        if (user_it == value.end() || skin_it == value.end()) return std::nullopt;
        user = &*user_it;
        skin = &*skin_it;
    } else if (value.is_array() && value.size() == 2) {
        user = &value[0];
        skin = &value[1];
    } else {
        return std::nullopt;
    }
    auto parsed_user = auth::parse_user_json(*user);
    auto parsed_skin = parse_stored_skin(*skin);
    if (!parsed_user || !parsed_skin) return std::nullopt;
    return ProfileResponse{std::move(*parsed_user), std::move(*parsed_skin)};
}

namespace {

AuthResult<Outcome> refresh(ProfileStore& store, const auth::ApiTarget& api, std::string_view token,
                            const std::string& account_id) {
    auto answer = auth::api_request(api, "GET", "/v1/profile", nlohmann::json::object(), token, kMaxSkinAnswerBytes);
    if (!answer) return fail(std::move(answer.error()));
    auto response = parse_profile_response(*answer);
    if (!response) return fail(local_error("Backend вернул неполный профиль."));
    auth::User& user = response->user;
    StoredSkin& skin = response->skin;
    // An answer for another account is refused here, before the store or the disk cache could take
    // its skin.
    if (user.id != account_id || !auth::is_nickname(user.nickname)) {
        return fail(local_error("Профиль сервера относится к другому аккаунту."));
    }
    // The decoded bytes are thrown away; the step proves that the skin can be decoded before it
    // replaces the one in the store.
    if (auto decoded = decode_stored_skin(skin); !decoded) return fail(std::move(decoded.error()));

    // Worked out before `skin` is moved from. A draft based on revision 4 has been overtaken when
    // the server answers with 5.
    const bool moved_on = store.draft && skin.revision != store.draft->base_revision;
    store.server_skin = std::move(skin);
    // The draft goes through `set_draft` again to be compared with the new server skin: if they
    // are now equal it is dropped, otherwise it stays with its old base revision.
    if (auto draft = std::exchange(store.draft, std::nullopt)) set_draft(store, std::move(*draft));

    std::string message;
    // A failed cache write does not fail the refresh; its message takes the place of the draft's.
    if (auto cached = save_skin_cache(store.server_skin, account_id, api.base.text); !cached) {
        message = cached.error().message;
    } else if (store.draft) {
        message = moved_on ? kConflictWarning : kDraftKept;
    }
    auto view = build_skin_view(store);
    if (!view) return fail(std::move(view.error()));
    return make(ProfileOutcome::Loaded{std::move(user), std::move(*view), std::move(message)});
}

/// At most `kMaxSkinBytes` + 1 bytes of a chosen file; anything but a regular file (a folder,
/// a link, a pipe) is refused before a byte is read, so nothing can block the worker.
AuthResult<std::string> read_chosen_file(const std::string& path) {
    // The system would read the path only up to a NUL, and open another file.
    if (holds_nul(path)) return fail(local_error("Не удалось открыть выбранный PNG."));
    // O_NONBLOCK lets the open of a pipe without a writer return at once, so that the status check
    // below can refuse it.
    auto file = platform::open_no_follow(path, O_RDONLY | O_NONBLOCK);
    if (!file) {
        if (platform::is_link_refused(file.error())) return fail(local_error("Выберите PNG-файл."));
        return fail(local_error("Не удалось открыть выбранный PNG."));
    }
    auto status = platform::open_file_status(file->get());
    if (!status) return fail(local_error("Не удалось прочитать PNG."));
    if (!status->is_regular_file) return fail(local_error("Выберите PNG-файл."));
    // The extra byte makes a file over the limit show as `kMaxSkinBytes` + 1 bytes, where a cut at
    // the limit would look like a file that just fits.
    std::string bytes(kMaxSkinBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto read = platform::read_some(
            file->get(), std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, bytes.size() - filled));
        if (!read) return fail(local_error("Не удалось прочитать PNG."));
        if (*read == 0) break;
        filled += *read;
    }
    bytes.resize(filled);
    return bytes;
}

// Checks the file under the current model and makes it the draft, based on the server revision
// known now. An earlier draft is replaced, and a refused file leaves the store as it was.
AuthResult<Outcome> load_skin_file(ProfileStore& store, const std::string& path) {
    auto bytes = read_chosen_file(path);
    if (!bytes) return fail(std::move(bytes.error()));
    const std::string model = current_model(store);
    if (auto checked = validate_skin_png(*bytes, model == "slim"); !checked) return fail(std::move(checked.error()));
    const std::int64_t revision = server_revision(store);
    set_draft(store, SkinDraft{StoredSkin{base64_encode(*bytes), model, sha256_hex(*bytes), revision, true}, revision,
                               false});
    // A file equal to the server's skin leaves no draft, and then there is nothing to send and no
    // message.
    return preview(store, if_draft(store, "Предпросмотр. Нажмите «Сохранить», чтобы отправить скин в Veltra."));
}

AuthResult<Outcome> set_model(ProfileStore& store, const std::string& model) {
    if (model != "slim" && model != "classic") return fail(local_error("Выберите Classic или Slim."));
    if (model == current_model(store)) return preview(store, "");
    // The change is made on a copy, so a skin that fails the check under the new model leaves the
    // store as it was. A draft already present keeps its base revision and its reset flag.
    SkinDraft draft;
    if (store.draft) {
        draft = *store.draft;
    } else if (store.server_skin) {
        draft = SkinDraft{*store.server_skin, store.server_skin->revision, false};
    } else {
        draft = SkinDraft{default_stored_skin(0), 0, false};
    }
    auto bytes = decode_stored_skin(draft.skin);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto checked = validate_skin_png(*bytes, model == "slim"); !checked) return fail(std::move(checked.error()));
    draft.skin.model = model;
    // Going back can end the draft: with a classic server skin and a draft differing by "slim"
    // alone, choosing "classic" makes them equal and `set_draft` drops it.
    set_draft(store, std::move(draft));
    return preview(store, if_draft(store, "Тип модели изменён в предпросмотре."));
}

AuthResult<Outcome> save_skin(ProfileStore& store, const auth::ApiTarget& api, std::string_view token,
                              const std::string& account_id) {
    if (!store.server_skin) return fail(local_error("Сначала обновите профиль с сервера."));
    if (!store.draft) return preview(store, "Скин уже сохранён.");
    // A reference into the store: it must not be used after `store.draft.reset()` below.
    const SkinDraft& draft = *store.draft;
    // The base revision is sent, not that of the current server skin: a draft made on 4 still
    // sends 4 after a refresh brought 5, which lets the server see the conflict.
    nlohmann::json body = {{"model", draft.skin.model}, {"expected_revision", draft.base_revision}};
    const char* method = "DELETE";
    if (!draft.reset_to_default) {
        method = "PUT";
        // A draft that is neither custom nor a reset, such as a model change on a skin that is not
        // custom, sends the model without a picture.
        if (draft.skin.custom) body["png_base64"] = draft.skin.png_base64;
    }
    auto answer = auth::api_request(api, method, "/v1/profile/skin", body, token, kMaxSkinAnswerBytes);
    if (!answer) return fail(std::move(answer.error()));
    auto skin = parse_stored_skin(*answer);
    if (!skin) return fail(local_error("Некорректный ответ сохранения скина."));
    if (auto decoded = decode_stored_skin(*skin); !decoded) return fail(std::move(decoded.error()));
    // From here the store changes; the failures above leave the draft in place for another try.
    store.server_skin = std::move(*skin);
    store.draft.reset();
    std::string message = "Скин сохранён в аккаунте Veltra.";
    if (auto cached = save_skin_cache(store.server_skin, account_id, api.base.text); !cached) {
        message = cached.error().message;
    }
    return preview(store, std::move(message));
}

AuthResult<Outcome> change_nickname(const auth::ApiTarget& api, std::string_view token, const std::string& account_id,
                                    const ProfileRequest::ChangeNickname& change) {
    if (change.nickname.size() < 3 || change.nickname.size() > 16) {
        return fail(local_error("Введите никнейм: от 3 до 16 символов."));
    }
    if (!auth::is_nickname(change.nickname)) return fail(local_error("Разрешены латинские буквы, цифры и _."));
    auto answer = auth::api_request(api, "POST", "/v1/profile/nickname",
                                    {{"nickname", change.nickname}, {"expected_nickname", change.expected_nickname}},
                                    token);
    if (!answer) return fail(std::move(answer.error()));
    auto user = auth::parse_user_json(*answer);
    if (!user) return fail(local_error("Некорректный ответ изменения никнейма."));
    if (user->id != account_id || user->nickname != change.nickname) {
        return fail(local_error("Сервер вернул неверное подтверждение никнейма."));
    }
    return make(ProfileOutcome::NicknameChanged{std::move(*user)});
}

/// The skin check of a stored skin, with the slim rule from its model.
AuthResult<SkinImage> checked_image(const StoredSkin& skin) {
    auto bytes = decode_stored_skin(skin);
    if (!bytes) return fail(std::move(bytes.error()));
    return validate_skin_png(*bytes, skin.model == "slim");
}

// Adapts one request to the task interface of `auth`. It keeps just the request; what must last
// between tasks lives in the `ProfileCache` passed in.
class ProfileTask final : public auth::ProfileTask {
public:
    explicit ProfileTask(ProfileRequest request) : request_(std::move(request)) {}

    // Builds an early view for a refresh from the skin cached for this server and account. Null
    // means there is none: for other requests, when the store already has a server skin, when
    // nothing is cached, or when the view cannot be built.
    std::shared_ptr<const auth::ProfileOutcome> cached_view(auth::ProfileCache& cache, const auth::ApiTarget& api,
                                                            const auth::User& user) override {
        if (!std::holds_alternative<ProfileRequest::Refresh>(request_.value)) return nullptr;
        ProfileStore& store = profile_store(cache);
        if (store.server_skin) return nullptr;
        auto cached = load_cached_skin(api.base.text, user.id);
        if (!cached) return nullptr;
        store.server_skin = std::move(*cached);
        auto view = build_skin_view(store);
        if (!view) return nullptr;
        return make(ProfileOutcome::SkinPreview{std::move(*view), "Скин из кэша. Обновляю данные с сервера…"});
    }

    AuthResult<std::shared_ptr<const auth::ProfileOutcome>> run(auth::ProfileCache& cache, const auth::ApiTarget& api,
                                                                std::string_view access_token,
                                                                const std::string& user_id) override {
        auto outcome = handle_profile_request(cache, api, access_token, user_id, request_);
        if (!outcome) return fail(std::move(outcome.error()));
        return std::shared_ptr<const auth::ProfileOutcome>(std::move(*outcome));
    }

    std::shared_ptr<const auth::ProfileOutcome> failure(std::string message) const override {
        return failed_outcome(std::move(message));
    }

private:
    ProfileRequest request_;
};

}  // namespace

std::optional<auth::User> ProfileOutcome::user() const {
    if (const auto* loaded = std::get_if<Loaded>(&value)) return loaded->user;
    if (const auto* changed = std::get_if<NicknameChanged>(&value)) return changed->user;
    return std::nullopt;
}

// any_cast on a pointer gives null for an empty or differently typed value, and a fresh store then
// replaces it. The reference points into `cache.entries` and is good until that gets a new value.
ProfileStore& profile_store(auth::ProfileCache& cache) {
    if (auto* store = std::any_cast<ProfileStore>(&cache.entries)) return *store;
    cache.entries = ProfileStore{};
    return *std::any_cast<ProfileStore>(&cache.entries);
}

// Makes `draft` the store's draft, or leaves the store without one when it equals the server's
// skin. Equal means the same model, the same `custom` flag and either the same hash or the same
// checked image.
void set_draft(ProfileStore& store, SkinDraft draft) {
    const StoredSkin* server = store.server_skin ? &*store.server_skin : nullptr;
    if (server != nullptr && draft.skin.model == server->model && draft.skin.custom == server->custom) {
        bool same = draft.skin.sha256 == server->sha256;
        if (!same) {
            // Two PNG files can hold one picture in different encodings, so unequal hashes do not
            // settle it. If either skin fails its check they count as different, and the draft is
            // kept.
            auto mine = checked_image(draft.skin);
            auto theirs = checked_image(*server);
            same = mine && theirs && *mine == *theirs;
        }
        if (same) {
            store.draft.reset();
            return;
        }
    }
    store.draft = std::move(draft);
}

AuthResult<SkinView> build_skin_view(const ProfileStore& store) {
    // The draft goes before the server skin, and the default stands in when there is neither, so
    // an empty store also has a skin to show.
    const StoredSkin shown = store.draft ? store.draft->skin : store.server_skin ? *store.server_skin : default_stored_skin(0);
    const bool slim = shown.model == "slim";
    auto image = checked_image(shown);
    if (!image) return fail(std::move(image.error()));
    SkinPreviews previews = render_skin_previews(*image, slim);
    return SkinView{std::move(previews.front), std::move(previews.back), std::move(previews.face), std::move(*image),
                    shown.model, store.draft.has_value(), shown.custom, store.server_skin.has_value()};
}

AuthResult<std::shared_ptr<const ProfileOutcome>> handle_profile_request(auth::ProfileCache& cache,
                                                                         const auth::ApiTarget& api,
                                                                         std::string_view access_token,
                                                                         const std::string& account_id,
                                                                         const ProfileRequest& request) {
    // Done before the store is taken, because `store` points into the cache and must not outlive a
    // change of its entries.
    auth::set_cache_account(cache, account_id);
    ProfileStore& store = profile_store(cache);
    // The branches are compiled per alternative; one without a branch of its own goes to
    // `change_nickname`, so a new request type needs its branch above that.
    return std::visit(
        [&](const auto& value) -> AuthResult<Outcome> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ProfileRequest::Refresh>) {
                return refresh(store, api, access_token, account_id);
            } else if constexpr (std::is_same_v<T, ProfileRequest::LoadSkinFile>) {
                return load_skin_file(store, value.path);
            } else if constexpr (std::is_same_v<T, ProfileRequest::SetModel>) {
                return set_model(store, value.model);
            } else if constexpr (std::is_same_v<T, ProfileRequest::SaveSkin>) {
                return save_skin(store, api, access_token, account_id);
            } else if constexpr (std::is_same_v<T, ProfileRequest::PreviewDefaultSkin>) {
                const std::int64_t revision = server_revision(store);
                // The true marks a reset, for which `save_skin` sends DELETE instead of a picture.
                set_draft(store, SkinDraft{default_stored_skin(revision), revision, true});
                return preview(store, if_draft(store, "Предпросмотр стандартного скина Veltra. Нажмите «Сохранить» для применения."));
            } else if constexpr (std::is_same_v<T, ProfileRequest::DiscardSkinChanges>) {
                store.draft.reset();
                return preview(store, "Несохранённые изменения скина отменены.");
            } else {
                return change_nickname(api, access_token, account_id, value);
            }
        },
        request.value);
}

std::shared_ptr<auth::ProfileTask> make_profile_task(ProfileRequest request) {
    return std::make_shared<ProfileTask>(std::move(request));
}

std::shared_ptr<const ProfileOutcome> failed_outcome(std::string message) {
    return make(ProfileOutcome::Failed{std::move(message)});
}

}  // namespace veltra::profile
