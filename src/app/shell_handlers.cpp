/*
 * Connects the window's signals to the settings store and to page navigation. A settings handler
 * changes the store first, mirrors the value into the window, then calls request_settings_save,
 * which queues a snapshot and shows the immediate notice; the outcome arrives later through
 * settings_saved. Navigation goes through select_page, which refuses or opens a page and triggers
 * its refresh. Handlers check their weak window pointer before touching it, since the window may
 * be gone by then.
 */
#include "app/shell_handlers.h"

#include <QPointer>

#include <algorithm>

#include "app/window_placement.h"
#include "app/window_presets.h"
#include "app/window_setup.h"

namespace veltra::app {

namespace {

constexpr int kDefaultRamGb = 8;
constexpr int kProfilePage = 2;
constexpr int kAddonsPage = 3;
constexpr int kNewsPage = 4;

using window::MainWindow;

/// The preset behind a window-size index, when the index names an offered preset.
std::optional<WindowPreset> offered_preset(const MainWindow& window, int index) {
    // The index must fit both the window's list and kWindowPresets, because the list may offer
    // fewer rows than there are presets. A negative index, meaning no row, gives nothing.
    const auto& options = window.get_window_size_options();
    if (index < 0 || options == nullptr || index >= options->rowCount() ||
        index >= static_cast<int>(kWindowPresets.size())) {
        return std::nullopt;
    }
    return kWindowPresets[static_cast<std::size_t>(index)];
}

void show_notice(MainWindow& window, const SettingsNotice& notice) {
    window.set_settings_notice_text(QString::fromStdString(notice.text));
    window.set_settings_notice_error(notice.error);
}

void select_page(MainWindow& window, int page) {
    // Tested before anything changes, so a refused profile page leaves the current page and an
    // open settings overlay as they were and only shows the message.
    if (page == kProfilePage && !window.get_accounts_enabled()) {
        window.set_message_title(QStringLiteral("Вход в сетевой beta недоступен"));
        window.set_message_text(QStringLiteral(
            "Эта beta позволяет скачать и проверить игровые файлы. Вход Veltra и запуск Minecraft станут "
            "доступны после подключения авторизации."));
        window.set_message_visible(true);
        return;
    }
    if (page < 0 || page > kNewsPage) {
        return;
    }
    window.set_settings_overlay_open(false);
    window.set_current_page(page);
    // Drop highlights belong to the page being left; cleared here, they cannot still be lit when
    // that page is opened again.
    window.set_skin_drop_hover_a(false);
    window.set_skin_drop_hover_b(false);
    window.set_addons_drop_hover(false);
    // Opening a page (again) refreshes it.
    if (page == kNewsPage) {
        window.invoke_news_refresh_requested();
    } else if (page == kAddonsPage) {
        window.invoke_addons_action(QStringLiteral("refresh"), QString());
    } else if (page == kProfilePage) {
        window.invoke_profile_refresh_requested();
    }
}

}  // namespace

void request_settings_save(SettingsStore& store, MainWindow& window) {
    show_notice(window, store.request_save());
}

void register_shell_handlers(MainWindow& window, const std::shared_ptr<SettingsStore>& store, QPointer<QWindow> view) {
    QPointer<MainWindow> weak(&window);

    // Captures only the weak counter, not the store, so this handler does not keep the store alive
    // and an outcome arriving after its end shows nothing.
    window.on_settings_saved([weak, counter = store->save_counter()](int request_id, bool failed) {
        if (!weak) return;
        if (const std::optional<SettingsNotice> notice = settings_saved_notice(counter, request_id, failed)) {
            show_notice(*weak, *notice);
        }
    });

    window.on_page_selected([weak](int page) {
        if (weak) select_page(*weak, page);
    });
    window.on_open_profile_clicked([weak] {
        // Goes through page_selected instead of setting the page, so the accounts check and the
        // refresh in select_page apply here too.
        if (weak) weak->invoke_page_selected(kProfilePage);
    });
    window.on_panel_closed([weak] {
        if (!weak) return;
        weak->set_panel_open(false);
        weak->set_panel_text_input(QString());
        weak->reset_focus();
    });
    window.on_ram_changed([weak, store](int gb) {
        if (!weak) return;
        // Values outside the range are pulled in before the comparison: 40 becomes 16, and if 16
        // is already shown nothing is stored or saved. The range also makes the narrowing to 8
        // bits below lossless.
        const int value = std::clamp(gb, 2, 16);
        if (value == weak->get_ram_gb()) return;
        weak->set_ram_gb(value);
        store->settings().ram_gb = static_cast<std::uint8_t>(value);
        request_settings_save(*store, *weak);
    });
    window.on_window_size_selected([weak, store, view](int index) {
        if (!weak) return;
        const std::optional<WindowPreset> preset = offered_preset(*weak, index);
        if (!preset) return;
        if (view) {
            // The position is captured before the new size is scheduled, while the window still
            // stands where the user left it. The adapter is needed only for this call, and the
            // choice goes on whatever the result.
            const std::unique_ptr<ShellSettings> shell = make_shell_settings(store, *weak);
            (void)capture_window_position(*view, *weak, *shell);
        }
        store->settings().window.width = preset->width;
        store->settings().window.height = preset->height;
        weak->set_window_size_index(index);
        // The stored size changes with or without a view; only the placement on screen needs one.
        // No position is passed along.
        if (view) schedule_window_placement(*view, *weak, preset->width, preset->height, std::nullopt);
        request_settings_save(*store, *weak);
    });
    window.on_remember_size_toggled([weak, store](bool on) {
        if (!weak) return;
        store->settings().window.remember_size = on;
        if (on) {
            // Switching on stores the size of the selected preset. With no valid preset selected,
            // the stored width and height stay as they are; switching off never touches them.
            if (const std::optional<WindowPreset> preset = offered_preset(*weak, weak->get_window_size_index())) {
                store->settings().window.width = preset->width;
                store->settings().window.height = preset->height;
            }
        }
        weak->set_remember_window_size(on);
        request_settings_save(*store, *weak);
    });
    window.on_minimize_on_play_toggled([weak, store](bool on) {
        if (!weak) return;
        store->settings().window.minimize_to_tray_on_play = on;
        weak->set_minimize_to_tray_on_play(on);
        request_settings_save(*store, *weak);
    });
    window.on_minimize_on_close_toggled([weak, store](bool on) {
        if (!weak) return;
        store->settings().window.minimize_to_tray_on_close = on;
        weak->set_minimize_to_tray_on_close(on);
        request_settings_save(*store, *weak);
    });
    window.on_ram_reset_clicked([weak] {
        // Reuses the ram_changed handler, so the reset is stored, shown and saved like a manual
        // change, and does nothing when 8 is already set.
        if (weak) weak->invoke_ram_changed(kDefaultRamGb);
    });
}

void register_logout_handler(MainWindow& window, auth::AccountService account) {
    QPointer<MainWindow> weak(&window);
    // The account service is captured by value, so the handler does not depend on the caller's
    // argument outliving this call.
    window.on_logout_clicked([weak, account] {
        if (weak) auth_ui::submit_account_request(account, *weak, auth::AccountRequest::Logout{});
    });
}

}  // namespace veltra::app
