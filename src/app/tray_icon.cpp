/*
 * Keeps the launcher's icon, menu and balloon in the notification area and tells the main window
 * whether it may hide there. The create function builds the object only when a host is present,
 * then wires the menu, clicks, grace timer and host watch to one context object. Word from the
 * host arrives queued in host_changed, which adds the icon again or starts the timer; apply_status
 * then passes the outcome to the window. Menu choices and double clicks all end in run_command.
 * Destroying the context first is what cuts these paths.
 */
#include "app/tray_icon.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace veltra::app {

namespace {

constexpr const char* kIconPath = ":/veltra/icons/veltra-launcher.svg";
constexpr const char* kHint =
    "Лаунчер работает в области уведомлений. Дважды нажмите на значок Veltra Launcher, чтобы открыть окно.";

// A QIcon made from a path can be non-null though nothing was loaded from it, so an empty size
// list also selects the style's desktop icon.
QIcon launcher_icon() {
    QIcon icon(QString::fromLatin1(kIconPath));
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        if (QApplication::style() != nullptr) icon = QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
    }
    return icon;
}

}  // namespace

TrayIcon::TrayIcon(window::MainWindow& window, Actions actions, std::unique_ptr<TrayHost> host,
                   std::chrono::milliseconds grace)
    : window_(&window), actions_(std::move(actions)), host_(std::move(host)), context_(std::make_unique<QObject>()) {
    grace_.setSingleShot(true);
    grace_.setInterval(grace);
}

// The context goes before the host and the icon, so no signal or queued call can reach a
// half-destroyed object. The notice handler holds a raw pointer to this object and is cleared
// because the window may live on.
TrayIcon::~TrayIcon() {
    grace_.stop();
    context_.reset();
    host_.reset();
    if (icon_) icon_->hide();
    if (window_) window_->on_tray_notice_requested(nullptr);
}

// Both failure checks come before anything is shown or set on the window, so a failed call leaves
// it as it was.
Result<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(window::MainWindow& window, Actions actions,
                                                                std::unique_ptr<TrayHost> host,
                                                                std::chrono::milliseconds grace) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return fail(std::string("the notification area needs the widget toolkit"));
    }
    if (!host || !host->present()) {
        return fail(std::string("the desktop has no notification area"));
    }
    std::unique_ptr<TrayIcon> tray(new TrayIcon(window, std::move(actions), std::move(host), grace));
    // Stays valid after the return: moving the unique_ptr hands over ownership without moving the
    // object.
    TrayIcon* self = tray.get();
    tray->icon_ = std::make_unique<QSystemTrayIcon>(launcher_icon());
    tray->icon_->setToolTip(QStringLiteral("Veltra Launcher"));

    tray->menu_ = std::make_unique<QMenu>();
    QObject* context = tray->context_.get();
    const auto add = [&](const char* text, TrayCommand command) {
        QAction* action = tray->menu_->addAction(QString::fromUtf8(text));
        QObject::connect(action, &QAction::triggered, context, [self, command] {
            // After the menu closes, on a later turn of the event loop.
            QMetaObject::invokeMethod(self->context_.get(), [self, command] { self->run_command(command); },
                                      Qt::QueuedConnection);
        });
        return action;
    };
    QAction* open = add("Открыть лаунчер", TrayCommand::Open);
    add("Настройки", TrayCommand::Settings);
    add("Открыть папку игры", TrayCommand::GameFolder);
    add("Выйти из лаунчера", TrayCommand::Quit);
    tray->menu_->setDefaultAction(open);
    tray->icon_->setContextMenu(tray->menu_.get());

    QObject::connect(tray->icon_.get(), &QSystemTrayIcon::activated, context,
                     [self](QSystemTrayIcon::ActivationReason reason) {
                         // A single click does nothing; a double click brings the window back.
                         if (reason == QSystemTrayIcon::DoubleClick) self->run_command(TrayCommand::Open);
                     });
    QObject::connect(tray->icon_.get(), &QSystemTrayIcon::messageClicked, context,
                     [self] { self->run_command(TrayCommand::Open); });

    tray->icon_->show();
    window.set_tray_available(true);
    window.on_tray_notice_requested([self] { return self->show_balloon(); });
    // The host is asked once more when the time is up, since it may have returned without a word
    // that was handled. Only a host still absent makes the window come back.
    QObject::connect(&tray->grace_, &QTimer::timeout, context, [self] {
        if (self->host_->present()) {
            self->host_changed();
        } else {
            self->apply_status(false);
        }
    });
    tray->host_->watch([self] {
        // Word from the host may come on a turn of the event loop the icon shares.
        QMetaObject::invokeMethod(self->context_.get(), [self] { self->host_changed(); }, Qt::QueuedConnection);
    });
    return tray;
}

// Repeated word of an absent host does not extend the wait: with a grace of 3 s, a loss at 0 s and
// more word at 2 s still end at 3 s.
void TrayIcon::host_changed() {
    if (host_->present()) {
        grace_.stop();
        // Added again: the icon of a host that went is gone with it.
        icon_->hide();
        icon_->show();
        // Asked a second time because the host can go while the icon is being added.
        apply_status(host_->present());
    } else if (!grace_.isActive()) {
        grace_.start();  // a panel that restarts comes back within it
    }
}

// Losing the icon must also restore the window, or a hidden one would have nothing left to bring
// it back.
void TrayIcon::apply_status(bool added) {
    window::MainWindow* window = window_.data();
    if (window == nullptr) return;
    window->set_tray_available(added);
    if (!added && actions_.restore) actions_.restore();
}

void TrayIcon::run_command(TrayCommand command) {
    window::MainWindow* window = window_.data();
    if (window == nullptr) return;
    switch (command) {
        case TrayCommand::Settings:
            // On auth page 8 the settings are reached by selecting page 1, elsewhere by opening
            // the overlay. The restore comes after either, so the window appears with the choice
            // already made.
            if (window->get_auth_page() == 8) {
                window->invoke_page_selected(1);
            } else {
                window->set_settings_overlay_open(true);
            }
            if (actions_.restore) actions_.restore();
            break;
        case TrayCommand::GameFolder:
            if (actions_.open_game_folder) actions_.open_game_folder();
            break;
        case TrayCommand::Quit:
            // Runs the window's quit handler, which WindowShell sets to hide_main_window.
            window->invoke_quit_requested();
            break;
        case TrayCommand::Open:
            if (actions_.restore) actions_.restore();
            break;
    }
}

// False means nothing was shown; hide_to_tray then leaves the hint unrecorded and it is tried
// again at the next hide.
bool TrayIcon::show_balloon() {
    if (!icon_ || !icon_->isVisible() || !QSystemTrayIcon::supportsMessages()) {
        return false;
    }
    icon_->showMessage(QStringLiteral("Veltra Launcher"), QString::fromUtf8(kHint), QSystemTrayIcon::Information);
    return true;
}

}  // namespace veltra::app
