#include "app/app.h"

#include <QQuickWindow>
#include <QTimer>
#include <xcb/xcb.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "app/background_image.h"
#include "app/links.h"
#include "news_ui/news_handler.h"
#include "app/pickers.h"
#include "update_ui/removal_watch.h"
#include "app/shell_handlers.h"
#include "app/window_placement.h"
#include "app/window_presets.h"
#include "app/window_setup.h"
#include "news/download.h"
#include "profile_ui/profile_view.h"
#include "window/post.h"
#include "update/updater_modes.h"

namespace veltra::app {

namespace {

/// The native windowing backend is X11 (xcb). Qt aborts when it cannot open the display, so
/// the display is tried first and a failure becomes a start-up error.
Result<void, std::string> select_platform() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen == nullptr || *chosen == '\0') {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        chosen = "xcb";
    }
    if (std::string_view(chosen).starts_with("xcb")) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const int failure = xcb_connection_has_error(connection);
        xcb_disconnect(connection);
        if (failure != 0) {
            const char* display = std::getenv("DISPLAY");
            return fail("cannot open the X display \"" + std::string(display ? display : "") + "\"");
        }
    }
    window::select_opengl_rendering();
    return {};
}

/// The start-up error of a thread the system refused.
std::string thread_refused(std::string_view thread, const std::error_code& refused) {
    return std::string(thread) + " could not be started: " + refused.message();
}

/// Releases an App whose start failed (its window never showed, or a thread was refused
/// before the event loop ran): the workers are stopped without the final settings write (the
/// saver closes without a final snapshot; nothing was requested yet).
void abandon(std::unique_ptr<App> app) { app.reset(); }

/// Sends the game controller's Boot request once the window has drawn its first frame: its Java
/// probes start programs that would otherwise compete with that frame, and what Boot finds is
/// shown only on the home page, after the session check. A window that draws nothing (kept
/// minimised by the desktop) gets it after two seconds.
void submit_boot_after_first_frame(App& app) {
    auto sent = std::make_shared<bool>(false);
    const auto boot = [controller = std::weak_ptr(app.controller), sent] {
        if (*sent) return;
        *sent = true;
        if (auto handle = controller.lock()) game_ui::submit_boot(handle);
    };
    QObject::connect(&app.window->quick_window(), &QQuickWindow::frameSwapped, &app.window->main(), boot,
                     Qt::SingleShotConnection);
    QTimer::singleShot(2000, &app.window->main(), boot);
}

}  // namespace

void copy_settings_into_window(window::MainWindow& window, const LoadedSettings& loaded) {
    const Settings& settings = loaded.settings;
    window.set_ram_gb(settings.ram_gb);
    window.set_window_size_index(opening_preset_index(settings.window));
    window.set_remember_window_size(settings.window.remember_size);
    window.set_minimize_to_tray_on_play(settings.window.minimize_to_tray_on_play);
    window.set_minimize_to_tray_on_close(settings.window.minimize_to_tray_on_close);
    if (!loaded.writable) {
        window.set_settings_notice_text(QString::fromUtf8(kSettingsNotWritableText.data(),
                                                          static_cast<qsizetype>(kSettingsNotWritableText.size())));
        window.set_settings_notice_error(true);
    }
}

App::~App() {
    if (background_image.joinable()) {
        background_image.join();
    }
}

Result<std::unique_ptr<App>, std::string> setup_app(int& argc, char** argv,
                                                    const std::filesystem::path& settings_path) {
    if (auto selected = select_platform(); !selected) {
        return fail(selected.error());
    }
    auto app = std::make_unique<App>();
    app->toolkit = std::make_unique<QApplication>(argc, argv);
    // Hiding the window into the notification area must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!install_toolkit_translations()) {
        std::cerr << "Russian texts of the toolkit's dialogs (qtbase_ru.qm) were not found; they stay in English."
                  << std::endl;
    }

    const LoadedSettings loaded = load_settings(settings_path);
    if (loaded.notice) {
        std::cerr << *loaded.notice << std::endl;
    }

    auto built = window::new_main_window();
    if (!built) {
        return fail(built.error());
    }
    app->window = std::move(*built);
    window::MainWindow& main = app->window->main();

    auto background = start_background_image_thread(app->window->weak());
    if (!background) {
        return fail(thread_refused("the background picture thread", background.error()));
    }
    app->background_image = std::move(*background);
    copy_settings_into_window(main, loaded);
    // The saver reports each write from its own thread; the result is shown on the UI thread.
    app->settings_saver = std::make_shared<SettingsSaver>(
        settings_path, loaded.writable,
        [weak = app->window->weak()](std::int32_t request_id, bool failed) {
            window::post_to_window(weak, [request_id, failed](window::MainWindow& window) {
                window.invoke_settings_saved(request_id, failed);
            });
        });
    if (const std::error_code refused = app->settings_saver->start_error()) {
        return fail(thread_refused("the settings saver thread", refused));
    }
    app->settings = std::make_shared<SettingsStore>(app->settings_saver, loaded.settings, loaded.writable);

    register_shell_handlers(main, app->settings, &app->window->quick_window());
    app->shell = setup_window(*app->window, app->settings);
    // Every picker belongs to the main window; the skin and add-on pickers open in the home folder.
    const Pickers pickers = dialog_pickers(app->window->quick_window());
    const auto pick_home_file = [pick = pickers.file](const QString& filter, const QString& title) {
        return pick(QString(), filter, title);
    };
    app->account = auth_ui::start_account_service(
        main, {.hook = {}, .profile = profile_ui::profile_hooks(pick_home_file)});
    if (const std::error_code refused = app->account.start_error()) {
        return fail(thread_refused("the account worker thread", refused));
    }
    app->skin_viewer = profile_ui::start_skin_viewer(main);
    game_ui::ControllerOptions controller_options;
    controller_options.boot_at_start = false;
    auto controller = game_ui::start_game_controller(main, app->account, std::move(controller_options));
    if (!controller) return fail(controller.error());
    app->controller = std::move(*controller);
    register_logout_handler(main, app->account);
    register_link_handlers(main, app->shell->shell->workers());
    news_ui::register_news_handler(main, app->shell->shell->workers(), news::news_url());
    register_picker_handlers(main, pickers);
    appearance_ui::AppearanceServices appearance;
    appearance.pick_file = pick_home_file;
    appearance.open_url = [&workers = app->shell->shell->workers(), weak = app->window->weak()](std::string url) {
        open_url_async(workers, weak, std::move(url));
    };
    app->appearance = appearance_ui::setup_appearance_ui(main, std::move(appearance));
    return app;
}

Result<int, std::string> run_app(std::unique_ptr<App> app) {
    app->shell->shell->create_tray_icon();
    if (auto shown = app->window->show(); !shown) {
        abandon(std::move(app));
        return fail(shown.error());
    }
    submit_boot_after_first_frame(*app);
    schedule_window_icon_setup(*app->window, *app->shell, app->settings->settings().window);
    if (auto acknowledged = update::acknowledge_update(); !acknowledged) {
        std::cerr << "Launcher update confirmation: " << acknowledged.error() << std::endl;
    }
    auto launcher_update = update_ui::start_launcher_update(app->window->weak());
    if (!launcher_update) {
        // A thread the system refuses at start-up ends the launcher, as a window that cannot
        // be shown does: the tray icon goes, the App is released without shutdown_app.
        app->shell->shell->remove_tray_icon();
        abandon(std::move(app));
        return fail(launcher_update.error());
    }
    app->launcher_update = std::move(*launcher_update);
    app->shell->removal_watch = update_ui::watch_removal_request(app->window->weak());
    const int result = QApplication::exec();
    app->shell->removal_watch.reset();
    app->shell->shell->remove_tray_icon();
    shutdown_app(*app);
    return result;
}

void shutdown_app(App& app) {
    // Update workers stop their transfers and are joined; a started updater runs on.
    app.launcher_update.reset();
    // The game controller goes first: a running operation may still wait on the account
    // worker (the game's identity request), which must outlive it.
    game_ui::stop_game_controller(app.controller);
    // Ends the account worker; a call in flight is stopped, so the wait is short.
    app.account.shutdown();
    appearance_ui::stop_appearance_workers(app.appearance);
    // Links, documents and news fetches end before the toolkit goes.
    app.shell->shell->stop_workers();
    (void)capture_window_position(app.window->quick_window(), app.window->main(), *app.shell->settings);
    // The final snapshot is written (when writable) and the saver thread joined.
    app.settings->finish();
    app.settings_saver.reset();
}

}  // namespace veltra::app
