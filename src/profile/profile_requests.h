#pragma once
// The profile page's requests as the account worker carries them out: load the profile,
// preview a chosen file, switch the model, preview the standard skin, discard, save with
// the revision the change started from, change the nickname. The worker owns the store
// (the server's skin and the unsaved draft); the UI thread learns it only from outcomes.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "auth/api_request.h"
#include "auth/profile_slot.h"
#include "auth/session.h"
#include "profile/skin_png.h"
#include "profile/stored_skin.h"

namespace veltra::profile {

/// Largest answer of the calls that answer with a skin (a 256 KiB skin in Base64 and more).
inline constexpr std::size_t kMaxSkinAnswerBytes = 512 * 1024;

struct ProfileRequest {
    struct Refresh {};
    struct LoadSkinFile {
        std::string path;
    };
    struct SetModel {
        std::string model;
    };
    struct SaveSkin {};
    struct PreviewDefaultSkin {};
    struct DiscardSkinChanges {};
    struct ChangeNickname {
        std::string nickname;
        std::string expected_nickname;
    };
    using Variant = std::variant<Refresh, LoadSkinFile, SetModel, SaveSkin, PreviewDefaultSkin, DiscardSkinChanges,
                                 ChangeNickname>;
    Variant value;
};

/// What the page shows of one skin.
struct SkinView {
    RgbaImage front;
    RgbaImage back;
    RgbaImage face;
    SkinImage texture;
    std::string model;
    bool unsaved = false;
    bool custom = false;
    bool server_skin_known = false;
};

/// The result of a profile request (or of the file picker), written into the window on the
/// UI thread.
class ProfileOutcome final : public auth::ProfileOutcome {
public:
    struct Loaded {
        auth::User user;
        SkinView view;
        std::string message;
    };
    struct SkinPreview {
        SkinView view;
        std::string message;
    };
    struct NicknameChanged {
        auth::User user;
    };
    struct Failed {
        std::string message;
    };
    using Variant = std::variant<Loaded, SkinPreview, NicknameChanged, Failed>;

    explicit ProfileOutcome(Variant value) : value(std::move(value)) {}
    [[nodiscard]] std::optional<auth::User> user() const override;

    Variant value;
};

/// An unsaved skin change: the skin previewed, the server revision it started from, and
/// whether saving returns to the server's standard skin.
struct SkinDraft {
    StoredSkin skin;
    std::int64_t base_revision = 0;
    bool reset_to_default = false;
};

/// The worker's profile state for one account (kept in `auth::ProfileCache::entries`).
struct ProfileStore {
    std::optional<StoredSkin> server_skin;
    std::optional<SkinDraft> draft;
};

/// The store inside the worker's profile cache, created on first use.
[[nodiscard]] ProfileStore& profile_store(auth::ProfileCache& cache);

/// Stores `draft` unless it equals the server skin (same model and custom flag, and the same
/// digest or the same decoded pixels); then the store ends with no draft.
void set_draft(ProfileStore& store, SkinDraft draft);

/// The view of the skin the page should show now: the draft's, else the server's, else the
/// standard skin.
[[nodiscard]] auth::AuthResult<SkinView> build_skin_view(const ProfileStore& store);

/// The answer of a profile read.
struct ProfileResponse {
    auth::User user;
    StoredSkin skin;
};

/// Reads a profile answer: an object with `user` and `skin` (other members ignored), or an
/// array of these two values in this order. Nothing when it does not fit.
[[nodiscard]] std::optional<ProfileResponse> parse_profile_response(const nlohmann::json& value);

/// Carries out one request on the account worker. `origin` is the API base address text
/// (the skin cache's key); `account_id` the signed-in user's id.
[[nodiscard]] auth::AuthResult<std::shared_ptr<const ProfileOutcome>> handle_profile_request(
    auth::ProfileCache& cache, const auth::ApiTarget& api, std::string_view access_token,
    const std::string& account_id, const ProfileRequest& request);

/// The request as the account worker's profile task.
[[nodiscard]] std::shared_ptr<auth::ProfileTask> make_profile_task(ProfileRequest request);

/// The failure outcome with `message`.
[[nodiscard]] std::shared_ptr<const ProfileOutcome> failed_outcome(std::string message);

}  // namespace veltra::profile
