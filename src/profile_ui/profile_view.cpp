/*
 * Carries clicks on the profile page to the account worker and writes the answers back into the
 * window. A window callback builds a request, and submit_profile_request drops it or hands it on
 * as a task. The outcome comes back through the table that profile_hooks fills, and
 * apply_profile_outcome passes its parts to show_user_profile and show_skin. Nothing is stored
 * here: the window's own properties are the state, so the order in which they are read and
 * overwritten matters.
 */
#include "profile_ui/profile_view.h"

#include <QImage>
#include <QPointer>

#include <chrono>

#include "auth/form_rules.h"
#include "profile/skin_png.h"
#include "profile/stored_skin.h"
#include "window/main_window.h"

namespace veltra::profile_ui {
namespace {

using window::MainWindow;

// Handed to the window's auth_page_requested callback by the password handler, so it must stay in
// step with the page numbers used there.
constexpr int kRecoveryScreen = 4;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Expects tightly packed rows, width × height × 4 bytes in all. The result owns its pixels, so the
// picture may be freed afterwards.
QImage to_image(const profile::RgbaImage& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGBA8888);
    for (int y = 0; y < picture.height; ++y) {
        // Row y starts at byte y × width × 4: in a picture 64 wide, row 2 starts at 512. The cast
        // comes first so that the product is not computed in int.
        std::memcpy(image.scanLine(y), picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4,
                    static_cast<std::size_t>(picture.width) * 4);
    }
    return image;
}

// The request is moved only here, out of line: moved inside each callback, GCC's optimizer
// reports the string members of the other kinds of request as maybe uninitialized.
[[gnu::noinline]] void submit_request(const auth::AccountService& service, MainWindow& window,
                                      profile::ProfileRequest::Variant&& request) {
    submit_profile_request(service, window, {std::move(request)});
}

// The callbacks can outlive both arguments: the window is held by a weak pointer, and the service
// is copied into `send`, which each sending callback copies in turn.
void register_profile_callbacks(MainWindow& window, const auth::AccountService& service, FilePicker pick_file) {
    QPointer<MainWindow> weak(&window);
    // Once the window is destroyed the weak pointer reads null and the request is dropped.
    auto send = [weak, service](profile::ProfileRequest::Variant&& request) {
        if (MainWindow* target = weak.data()) submit_request(service, *target, std::move(request));
    };
    window.on_profile_refresh_requested([send] { send(profile::ProfileRequest::Refresh{}); });
    window.on_skin_file_selected(
        [send](const QString& path) { send(profile::ProfileRequest::LoadSkinFile{path.toStdString()}); });
    // The picker has three results. A failure is shown at once without going through the worker, a
    // cancelled choice changes nothing, and a path is sent as a request. The busy check comes only
    // with the sending, so a file picked while another request runs is dropped.
    window.on_choose_skin_clicked([weak, send, pick_file = std::move(pick_file)] {
        auto picked = pick_file(QStringLiteral("Minecraft PNG (*.png)"), QStringLiteral("Выберите PNG-скин 64×64 или 64×32"));
        if (!picked) {
            if (MainWindow* target = weak.data()) {
                apply_profile_outcome(*target, *profile::failed_outcome(picked.error()));
            }
        } else if (*picked) {
            send(profile::ProfileRequest::LoadSkinFile{(*picked)->string()});
        }
    });
    window.on_skin_model_toggled(
        [send](const QString& model) { send(profile::ProfileRequest::SetModel{model.toStdString()}); });
    window.on_skin_save_clicked([send] { send(profile::ProfileRequest::SaveSkin{}); });
    window.on_skin_action_4([send] { send(profile::ProfileRequest::PreviewDefaultSkin{}); });
    window.on_skin_action_5([send] { send(profile::ProfileRequest::DiscardSkinChanges{}); });
    // The current nickname is read at the click and travels with the new one, so the task need not
    // touch the window for it.
    window.on_nickname_save_clicked([weak, send](const QString& nickname) {
        MainWindow* target = weak.data();
        if (target == nullptr) return;
        send(profile::ProfileRequest::ChangeNickname{nickname.toStdString(), target->get_profile_nickname().toStdString()});
    });
    window.on_change_password_clicked([weak] {
        MainWindow* target = weak.data();
        if (target == nullptr) return;
        // Copied before the dialog closes and the page changes, so neither can alter the address
        // that is then put into the recovery form. The form and the notice are filled after the
        // page request, so that the page change does not overwrite them.
        const QString email = target->get_account_email();
        target->set_profile_dialog(0);
        target->invoke_auth_page_requested(kRecoveryScreen);
        target->set_recovery_email_input(email);
        target->set_auth_notice(QStringLiteral(
            "Изменение пароля подтверждается кодом из письма. После смены все сессии будут завершены."));
    });
}

}  // namespace

// The check precedes every write: a refused request leaves the status text and both flags as they
// were. After an accepted one the page stays marked busy until apply_profile_outcome or
// reset_profile_view clears it.
void submit_profile_request(const auth::AccountService& service, MainWindow& window, profile::ProfileRequest request) {
    if (window.get_auth_page() != auth::kScreenSignedIn || window.get_auth_busy()) return;
    window.set_profile_busy(true);
    window.set_profile_status_error(false);
    window.set_profile_status_text(QStringLiteral("Подождите…"));
    auth_ui::submit_account_request(service, window,
                                    auth::AccountRequest::Profile{profile::make_profile_task(std::move(request))});
}

// Both flags are cleared before the outcome is looked at, and only the last branch raises the
// error flag again. A kind of outcome without a branch of its own lands there and is shown as an
// error; it compiles only if it has a `message`.
void apply_profile_outcome(MainWindow& window, const profile::ProfileOutcome& outcome) {
    using Outcome = profile::ProfileOutcome;
    window.set_profile_busy(false);
    window.set_profile_status_error(false);
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Outcome::Loaded>) {
                show_user_profile(window, value.user);
                show_skin(window, value.view);
                window.set_profile_status_text(qt(value.message));
            } else if constexpr (std::is_same_v<T, Outcome::SkinPreview>) {
                show_skin(window, value.view);
                window.set_profile_status_text(qt(value.message));
            } else if constexpr (std::is_same_v<T, Outcome::NicknameChanged>) {
                show_user_profile(window, value.user);
                // Needed although show_user_profile has just run: the change flag was still set
                // then, so that function may have kept the typed draft. The flag is cleared only
                // after this.
                window.set_profile_nickname_draft(qt(value.user.nickname));
                window.set_profile_has_changes(false);
                window.set_profile_dialog(0);
                window.set_profile_status_text(QStringLiteral("Никнейм изменён. Постоянный Veltra ID сохранён."));
            } else {
                window.set_profile_status_error(true);
                window.set_profile_status_text(qt(value.message));
            }
        },
        outcome.value);
}

QString registration_date_text(std::optional<std::int64_t> created_at) {
    using namespace std::chrono;
    // The last day with a four-digit year: 9999-12-31.
    constexpr std::int64_t kLastDay = 2932896;
    // Whole days are counted, so the time of day falls away: 86399 gives 01.01.1970 and 86400
    // gives 02.01.1970. Zero counts as no date. The upper bound is tested before the conversion
    // and keeps the year to four digits.
    if (!created_at || *created_at <= 0 || *created_at / 86400 > kLastDay) return QStringLiteral("Недоступна");
    const year_month_day date{sys_days{days{*created_at / 86400}}};
    const int year = static_cast<int>(date.year());
    return QStringLiteral("%1.%2.%3")
        .arg(static_cast<unsigned>(date.day()), 2, 10, QLatin1Char('0'))
        .arg(static_cast<unsigned>(date.month()), 2, 10, QLatin1Char('0'))
        .arg(year, 4, 10, QLatin1Char('0'));
}

void show_user_profile(MainWindow& window, const auth::User& user) {
    const QString id = qt(user.id);
    // Both comparisons must be made before anything is written, because the reset below empties
    // the stored id and the draft.
    const bool same_user = window.get_profile_text_c() == id;
    // A draft counts as an edit only if it differs from the shown nickname and the change flag is
    // set. With "Alex" shown and "Alexa" typed, a reload of the same id keeps "Alexa"; another id
    // replaces it.
    const bool editing = window.get_profile_nickname_draft() != window.get_profile_nickname() &&
                         window.get_profile_has_changes();
    if (!same_user) reset_profile_view(window);
    window.set_profile_text_c(id);
    window.set_profile_text_a(user.game_uuid ? qt(*user.game_uuid) : QString());
    window.set_profile_nickname(qt(user.nickname));
    window.set_account_email(qt(user.email));
    window.set_account_text_a(qt(user.provider));
    if (!(same_user && editing)) window.set_profile_nickname_draft(qt(user.nickname));
    window.set_profile_text_b(registration_date_text(user.created_at));
    // Three states in one number: 0 when it is not known whether the address is verified, 1 when
    // it is, 2 when it is not.
    window.set_profile_int_a(!user.email_verified ? 0 : *user.email_verified ? 1 : 2);
    // An unknown password state counts as having none.
    window.set_profile_flag_b(!user.email.empty() && user.has_password.value_or(false));
}

void show_skin(MainWindow& window, const profile::SkinView& view) {
    window.set_skin_image_c(to_image(view.front));
    window.set_skin_image_b(to_image(view.back));
    window.set_skin_face_image(to_image(view.face));
    window.set_skin_model_name(qt(view.model));
    window.set_skin_texture_image(to_image(view.texture));
    // Must follow the model name and the texture: SkinViewer::set_skin reads both back from the
    // window when this is invoked.
    window.invoke_viewer_skin_changed();
    window.set_profile_flag_c(view.unsaved);
    window.set_skin_flag(view.custom);
    window.set_skin_preview_active(view.server_skin_known);
}

// Emptying the stored id makes show_user_profile treat the next account with a non-empty id as a
// different one, even if it is the same user signing in again.
void reset_profile_view(MainWindow& window) {
    window.set_profile_busy(false);
    window.set_profile_status_error(false);
    window.set_profile_text_c(QString());
    window.set_profile_text_a(QString());
    window.set_profile_text_b(QStringLiteral("Недоступна"));
    window.set_profile_int_a(0);
    window.set_profile_flag_b(false);
    window.set_skin_preview_active(false);
    window.set_profile_flag_c(false);
    window.set_profile_has_changes(false);
    window.set_profile_dialog(0);
    window.set_profile_status_text(QString());
    window.set_profile_flag_a(false);
    window.set_skin_view_rotation(1.0f);
    // SkinViewer::command answers this word by putting the camera back to its defaults.
    window.invoke_viewer_command_issued(QStringLiteral("reset"));
    window.set_skin_view_zoom(0.0f);
    window.set_profile_nickname_draft(QString());
    // If the built-in skin does not validate, the pictures stay as they are; the fields above are
    // already emptied.
    auto standard = profile::validate_skin_png(profile::default_skin_png(), false);
    if (!standard) return;
    // Drawn before the decoded skin is moved into the view below, which leaves `standard` without
    // its pixels.
    profile::SkinPreviews previews = profile::render_skin_previews(*standard, false);
    show_skin(window, profile::SkinView{std::move(previews.front), std::move(previews.back), std::move(previews.face),
                                        std::move(*standard), "classic", false, false, false});
}

auth_ui::ProfileHooks profile_hooks(FilePicker pick_file) {
    auth_ui::ProfileHooks hooks;
    hooks.show_user_profile = &show_user_profile;
    hooks.reset_profile_view = &reset_profile_view;
    hooks.apply_profile_outcome = [](MainWindow& window, const auth::ProfileOutcome& outcome) {
        // An outcome of another class gives a null pointer here and changes nothing, the busy flag
        // included.
        if (const auto* mine = dynamic_cast<const profile::ProfileOutcome*>(&outcome)) apply_profile_outcome(window, *mine);
    };
    // The return type is spelled out so that the profile's own outcome pointer is converted to the
    // base class the hook hands over.
    hooks.failure_outcome = [](std::string message) -> std::shared_ptr<const auth::ProfileOutcome> {
        return profile::failed_outcome(std::move(message));
    };
    // The picker is moved into the hook once but copied at each registration, so the hook can be
    // run again.
    hooks.register_callbacks = [pick_file = std::move(pick_file)](MainWindow& window, const auth::AccountService& service) {
        register_profile_callbacks(window, service, pick_file);
    };
    return hooks;
}

}  // namespace veltra::profile_ui
