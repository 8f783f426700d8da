#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <vector>

#include "window/window_handle.h"

namespace veltra::window {
namespace {

// Lets bindings, loaders and the 150 ms colour animations settle.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

struct Probe {
    const char* what;
    int x;
    int y;
    const char* colour;
};

// Exact colours up to the renderer's rounding.
bool matches(const QImage& image, const Probe& probe) {
    const QColor actual = image.pixelColor(probe.x, probe.y);
    const QColor expected(QLatin1String(probe.colour));
    return std::abs(actual.red() - expected.red()) + std::abs(actual.green() - expected.green()) +
               std::abs(actual.blue() - expected.blue()) <=
           6;
}

// Renders the window until the probes show their colours (animations advance per frame, so a
// slow renderer needs more frames) or 15 s pass; keeps the PNG in the build folder for CI and
// checks the probes. `again` runs before every try (a pointer that must stay where it is).
void expect_mode(WindowHandle& handle, const char* name, const std::vector<Probe>& probes,
                 const std::function<void()>& again = {}) {
    QImage image;
    QElapsedTimer clock;
    clock.start();
    do {
        if (again) again();
        settle(200);
        image = handle.quick_window().grabWindow();
    } while (!std::all_of(probes.begin(), probes.end(), [&](const Probe& p) { return matches(image, p); }) &&
             clock.elapsed() < 15000);
    const QString folder = QStringLiteral(VELTRA_TEST_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + QStringLiteral("/window-%1.png").arg(QLatin1String(name)));
    for (const Probe& probe : probes) {
        EXPECT_TRUE(matches(image, probe)) << name << ", " << probe.what << ": got "
                                           << image.pixelColor(probe.x, probe.y).name().toStdString()
                                           << ", expected " << probe.colour;
    }
}

// A picture whose rows are 1919 × 3 bytes plus padding, so a wrong row length would shear it
// and a wrong channel order would swap red and blue: red grows with the column, green with the
// row, blue stays 128.
QImage gradient_picture() {
    QImage picture(1919, 1079, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            row[3 * x] = static_cast<uchar>(x * 255 / 1918);
            row[3 * x + 1] = static_cast<uchar>(y * 255 / 1078);
            row[3 * x + 2] = 128;
        }
    }
    return picture;
}

// How much bluer a pixel turned between two pictures: the lilac hover shadow shows as blue.
int shot_blue_gain(const QImage& before, const QImage& after, QPoint at) {
    return after.pixelColor(at).blue() - before.pixelColor(at).blue();
}

// A pointer event sent straight to the window (QTest's mouse functions take the widgets path in
// a program that links Qt Widgets).
void shot_pointer(QQuickWindow& window, QEvent::Type type, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, window.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QGuiApplication::sendEvent(&window, &event);
}
void shot_hover(QQuickWindow& window, QPoint at) { shot_pointer(window, QEvent::MouseMove, at); }
void shot_press(QQuickWindow& window, QPoint at) { shot_pointer(window, QEvent::MouseButtonPress, at, Qt::LeftButton); }
void shot_release(QQuickWindow& window, QPoint at) { shot_pointer(window, QEvent::MouseButtonRelease, at); }

TEST(WindowScreenshotTest, ThreeModesDrawTheirLayouts) {
    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    ASSERT_EQ(handle.quick_window().width(), 1200);
    ASSERT_EQ(handle.quick_window().height(), 700);
    MainWindow& window = handle.main();
    QImage picture(QStringLiteral(":/veltra/images/background.png"), "png");
    ASSERT_FALSE(picture.isNull());
    window.set_background_image(picture.convertToFormat(QImage::Format_RGB888));

    // Account mode: the form panel covers the left 500 px below the picture panel.
    expect_mode(handle, "account", {
        {"form panel", 40, 400, "#222225"},
        {"form panel, right part", 450, 650, "#222225"},
    });

    // The picture panel shows the picture pixel for pixel. It covers 1096 × 718 from (481, -18),
    // cropped to the middle: 0.6654 window pixels per picture pixel, 90.5 cut on the left.
    std::atomic<int> reloads = 0;
    window.set_background_image_with_reload(gradient_picture(), [&reloads] {
        ++reloads;
        return gradient_picture();
    });
    expect_mode(handle, "account-picture", {
        {"picture, upper middle", 900, 60, "#661c80"},
        {"picture, right", 1150, 150, "#983c80"},
    });

    // Once its texture exists the picture lives only there: the home page's view shares that
    // texture, and the window's own copy is made again when asked for.
    const int account_page = window.get_auth_page();
    window.set_auth_page(8);
    expect_mode(handle, "signed-in-picture", {{"play card picture, above its shade", 628, 100, "#7f1580"}});
    EXPECT_EQ(reloads, 0) << "the home page's view made a texture of its own";
    EXPECT_TRUE(window.get_background_image() == gradient_picture());
    EXPECT_EQ(reloads, 1) << "the decoded picture stayed in memory after its texture existed";
    window.set_auth_page(account_page);
    window.set_background_image(picture.convertToFormat(QImage::Format_RGB888));

    // Settings overlay: the signed-in layout with only the settings (selected) and profile buttons.
    window.set_settings_overlay_open(true);
    expect_mode(handle, "settings-overlay", {
        {"sidebar background", 40, 400, "#18181a"},
        {"settings button, selected", 24, 136, "#7d67cd"},
        {"home button hidden", 24, 84, "#18181a"},
        {"settings page, under its header", 600, 130, "#222225"},
    });

    // Signed in on the home page: the play card with its disabled primary button.
    window.set_settings_overlay_open(false);
    window.set_auth_page(8);
    expect_mode(handle, "signed-in", {
        {"home button, selected", 24, 84, "#7d67cd"},
        {"settings button, not selected", 24, 136, "#18181a"},
        {"primary button, disabled", 955, 600, "#35353a"},
    });

    // The primary button lights up when the game actions are enabled.
    window.set_game_actions_enabled(true);
    expect_mode(handle, "signed-in-ready", {{"primary button, idle", 955, 600, "#7d67cd"}});

    // The home page's drawn effects: the play card's picture cut to its rounded corners, the
    // panel's shadow below the panel (not above it) and the play button's hover glow. The panel
    // spans (80, 48) to (1176, 676), the play button (947, 590) to (1144, 644).
    QQuickWindow& quick = handle.quick_window();
    shot_hover(quick, QPoint(600, 20));
    window.set_background_image(gradient_picture());
    expect_mode(handle, "home-effects", {
        {"card corner, cut round", 81, 49, "#18181a"},
        {"picture inside the corner", 96, 62, "#060580"},
    });
    const QImage rest = quick.grabWindow();
    const int above = rest.pixelColor(600, 44).lightness();
    const int below = rest.pixelColor(600, 680).lightness();
    EXPECT_GE(above - below, 3) << "shadow: " << above << " above the panel, " << below
                                << " below it";
    // Offset 12 down with a blur of 36, the shadow ends 24 px above the panel.
    EXPECT_EQ(rest.pixelColor(600, 23), rest.pixelColor(600, 10))
        << "shadow more than 36 px above its shape";
    shot_hover(quick, QPoint(1040, 617));
    expect_mode(handle, "home-play-hovered", {{"primary button, hovered", 955, 600, "#7d67cd"}});
    // The glow reaches 6 px beyond the button and no further.
    const QImage hovered = quick.grabWindow();
    EXPECT_GT(shot_blue_gain(rest, hovered, QPoint(946, 617)), 20) << "glow left of the play button";
    EXPECT_GT(shot_blue_gain(rest, hovered, QPoint(1040, 588)), 5) << "glow above the play button";
    for (const QPoint outside : {QPoint(940, 617), QPoint(1151, 617), QPoint(1040, 583), QPoint(1040, 651)}) {
        EXPECT_EQ(shot_blue_gain(rest, hovered, outside), 0) << "glow 7 px out at " << outside.x() << ", " << outside.y();
    }
}

// The first item named `name` in the visual tree under `root`, or null.
QQuickItem* find_item(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = find_item(child, name)) return found;
    }
    return nullptr;
}

// A shadow of blur N is drawn to N px beyond its moved shape and no further: the area it draws
// ends there, and the outermost pixels on each side (N - 1 to N px out) still hold shadow.
void expect_shadow_reach(QQuickItem* shadow, int blur) {
    ASSERT_NE(shadow, nullptr);
    const std::string what = shadow->objectName().toStdString();
    QQuickItem* box = find_item(shadow, QStringLiteral("blurredBox"));
    ASSERT_NE(box, nullptr) << what;
    EXPECT_EQ(box->x(), shadow->property("horizontalOffset").toReal() - blur) << what;
    EXPECT_EQ(box->y(), shadow->property("verticalOffset").toReal() - blur) << what;
    EXPECT_EQ(box->width(), shadow->width() + 2 * blur) << what;
    EXPECT_EQ(box->height(), shadow->height() + 2 * blur) << what;
    const QSharedPointer<QQuickItemGrabResult> grab = box->grabToImage();
    ASSERT_TRUE(grab) << what;
    bool ready = false;
    QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000))
        << what << ": no picture of the shadow";
    const QImage image = grab->image();
    ASSERT_EQ(image.size(), box->size().toSize()) << what;
    const int w = image.width();
    const int h = image.height();
    for (const QPoint edge :
         {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
        EXPECT_GT(image.pixelColor(edge).alpha(), 0)
            << what << ": no shadow " << blur - 1 << " px out at " << edge.x() << ", " << edge.y();
    }
}

TEST(WindowScreenshotTest, ShadowsReachTheirBlurAndHairlinesShow) {
    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    MainWindow& window = handle.main();
    QQuickWindow& quick = handle.quick_window();
    QQuickItem* root = quick.contentItem();

    // Account mode: the form panel's shadow (blur 64) and the picture panel's (blur 36), which
    // shows inside the panel while there is no picture.
    expect_mode(handle, "account-no-picture",
                {{"picture panel, its own shadow", 800, 300, "#070708"}});
    expect_shadow_reach(find_item(root, QStringLiteral("authFormShadow")), 64);
    expect_shadow_reach(find_item(root, QStringLiteral("authPictureShadow")), 36);

    // Signed in: the content panel's shadow (blur 36) and a hover glow (blur 6).
    window.set_auth_page(8);
    window.set_game_actions_enabled(true);
    expect_mode(handle, "signed-in-shadow", {{"primary button, idle", 955, 600, "#7d67cd"}});
    expect_shadow_reach(find_item(root, QStringLiteral("contentPanelShadow")), 36);
    // The window's frame beside the sidebar: its 0.2 px line over the fill at the edge.
    expect_mode(handle, "frame", {{"frame edge, its line over the fill", 0, 350, "#38373b"}});
    shot_hover(quick, QPoint(1040, 617));
    expect_mode(handle, "signed-in-glow", {{"primary button, hovered", 955, 600, "#7d67cd"}});
    QQuickItem* glow = find_item(root, QStringLiteral("playButtonGlow"));
    ASSERT_NE(glow, nullptr);
    ASSERT_NE(glow->childItems().value(0), nullptr);
    expect_shadow_reach(glow->childItems().value(0)->childItems().value(0), 6);
}

// The settings page signed out and in, and the news page, at 1600 × 900.
TEST(WindowScreenshotTest, SettingsAndNewsPagesDrawTheirCards) {
    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    handle.quick_window().resize(1600, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handle.quick_window().width() == 1600; }, 5000));
    MainWindow& window = handle.main();
    window.set_window_size_options(std::make_shared<TextListModel>(std::vector<QString>{
        QStringLiteral("1000×600"), QStringLiteral("1200×700"), QStringLiteral("1440×840"), QStringLiteral("1600×900")}));
    window.set_window_size_index(3);
    window.set_minimize_to_tray_on_play(true);
    window.set_minimize_to_tray_on_close(false);
    window.set_ram_gb(2);

    // Signed out, from the tray: memory, window size and tray cards. The card starts at
    // (120, 152); its track at y 254; the selected fourth tile and the checked play row.
    window.set_settings_overlay_open(true);
    expect_mode(handle, "settings-signed-out", {
        {"memory card", 1400, 170, "#2c2c30"},
        {"track at 2 GB", 700, 256, "#35353a"},
        {"tile 1000x600", 160, 509, "#18181a"},
        {"selected tile 1600x900", 544, 509, "#7d67cd"},
        {"remember row, unchecked", 162, 548, "#18181a"},
        {"tray play row, checked", 162, 712, "#7d67cd"},
        {"tray close row, unchecked", 162, 744, "#18181a"},
    });
    window.set_ram_gb(16);
    expect_mode(handle, "settings-memory-16", {{"track at 16 GB", 700, 256, "#7d67cd"}});

    // Signed in: the game client section follows the window-size card.
    window.set_settings_overlay_open(false);
    window.set_auth_page(8);
    window.set_current_page(1);
    window.set_game_folder_path(QStringLiteral("/home/player/.local/share/VeltraLauncher"));
    window.set_status_text(QStringLiteral("Клиент готов к игре"));
    expect_mode(handle, "settings-signed-in", {
        {"path box", 1200, 722, "#18181a"},
        {"change button, primary", 1398, 722, "#7d67cd"},
        {"open button", 1270, 722, "#18181a"},
    });

    // News on a fixed feed: three cards, two dividers.
    std::vector<NewsPostRow> rows(3);
    for (int i = 0; i < 3; ++i) {
        rows[i].date = QStringLiteral("%1 декабря 2026").arg(i + 1);
        rows[i].title = QStringLiteral("Новость номер %1").arg(i + 1);
        rows[i].body = QStringLiteral("Текст новости, который переносится по словам на ширине карточки.");
    }
    rows[0].heading = QStringLiteral("Заголовок");
    rows[0].url = QStringLiteral("https://content.veltra.example/posts/one");
    rows[1].note = QStringLiteral("Заметка к новости.");
    rows[1].note_heading = QStringLiteral("Совет");
    window.set_news_posts(std::make_shared<NewsPostModel>(std::move(rows)));
    window.set_current_page(4);
    settle(300);
    QQuickItem* footer = find_item(handle.quick_window().contentItem(), QStringLiteral("newsFooter"));
    ASSERT_NE(footer, nullptr);
    const QPointF line = footer->mapToScene(QPointF(100, 32));
    expect_mode(handle, "news", {
        {"news panel", 1500, 200, "#222225"},
        {"first divider", static_cast<int>(line.x()), static_cast<int>(line.y()), "#424148"},
    });

    // The main page with the social links bar.
    window.set_current_page(0);
    expect_mode(handle, "social-links", {{"donatex icon, where its strokes meet", 116, 80, "#6a61de"}});
}

// A probe inside the named item of the window, `dx`, `dy` from its top left corner.
Probe inside(WindowHandle& handle, const char* item_name, qreal dx, qreal dy, const char* colour) {
    auto* item = handle.quick_window().findChild<QQuickItem*>(QLatin1String(item_name));
    if (item == nullptr) {
        ADD_FAILURE() << "no item " << item_name;
        return {item_name, 0, 0, colour};
    }
    const QPointF point = item->mapToScene(QPointF(dx, dy));
    return {item_name, static_cast<int>(point.x()), static_cast<int>(point.y()), colour};
}

TEST(WindowScreenshotTest, AccountScreensInTheirStates) {
    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    MainWindow& window = handle.main();
    // The button fill, the field box and, where one shows, the red border of a field message.
    const auto screen = [&](const char* name, const char* button, const char* button_fill, const char* field) {
        settle(100);
        std::vector<Probe> probes{inside(handle, button, 10, 28, button_fill)};
        if (field != nullptr) probes.push_back(inside(handle, field, 5, 28, "#2c2c30"));
        expect_mode(handle, name, probes);
    };

    window.set_auth_page(0);
    window.set_auth_busy(true);
    expect_mode(handle, "account-check", {inside(handle, "authCheckStatus", 0, 0, "#222225")});
    window.set_auth_error(QStringLiteral("Не удалось проверить вход: сервер недоступен."));
    window.set_auth_busy(false);
    screen("account-check-error", "authCheckRetryButton", "#7d67cd", nullptr);

    window.set_auth_error(QString());
    window.set_auth_page(1);
    screen("account-login", "loginButton", "#7d67cd", "loginEmailField");
    window.set_auth_busy(true);
    screen("account-login-busy", "loginButton", "#35353a", "loginPasswordField");
    window.set_auth_busy(false);
    window.set_auth_error(QStringLiteral("Неверный email или пароль."));
    AuthFieldErrors messages;
    messages.email = QStringLiteral("Введите email.");
    messages.password = QStringLiteral("Введите пароль.");
    window.set_auth_field_errors(messages);
    screen("account-login-errors", "loginButton", "#7d67cd", "loginEmailField");

    window.set_auth_error(QString());
    window.set_auth_field_errors({});
    window.set_auth_page(2);
    screen("account-register", "registerButton", "#35353a", "registerNicknameField");

    window.set_auth_page(3);
    window.set_code_resend_seconds(45);
    window.set_auth_notice(QStringLiteral("Если регистрация доступна, на указанный адрес отправлен код."));
    screen("account-code", "emailCodeButton", "#7d67cd", "emailCodeField");
    window.set_auth_page(5);
    window.set_auth_busy(true);
    screen("account-recovery-code-busy", "emailCodeButton", "#35353a", "emailCodeField");

    window.set_auth_busy(false);
    window.set_auth_page(4);
    window.set_recovery_email_input(QStringLiteral("player@veltra.example"));
    window.set_auth_notice(
        QStringLiteral("Изменение пароля подтверждается кодом из письма. После смены все сессии будут завершены."));
    screen("account-recovery", "recoveryButton", "#7d67cd", "recoveryEmailField");

    window.set_auth_notice(QString());
    window.set_auth_page(6);
    window.set_auth_error(QStringLiteral("Ссылка для смены пароля устарела."));
    screen("account-new-password", "newPasswordButton", "#7d67cd", "newPasswordField");
}

// The dialog buttons at rest, hovered and pressed, their hover shadow, the dimmed backdrop of
// the install-folder dialog and the launcher-update card over the 1200 × 700 window.
TEST(WindowScreenshotTest, DialogButtonsInTheirLooks) {
    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    ASSERT_EQ(handle.quick_window().width(), 1200);
    QQuickWindow& quick = handle.quick_window();
    MainWindow& window = handle.main();
    window.set_auth_page(8);
    shot_hover(quick, QPoint(600, 20));

    // The card spans (250, 243.5) to (950, 456.5): "Изменить" from (806, 335.5), "Установить"
    // from (806, 384.5); the selected home button lies under the half-transparent backdrop.
    window.set_install_folder_path(QString());
    window.set_install_folder_visible(true);
    expect_mode(handle, "install-folder-empty", {
        {"home button under the backdrop", 24, 84, "#4a3f73"},
        {"card", 300, 440, "#2c2c30"},
        {"Изменить, rest", 812, 345, "#18181a"},
        {"Установить, disabled", 812, 394, "#35353a"},
    });
    const QImage rest = quick.grabWindow();
    window.set_install_folder_path(QStringLiteral("/home/player/.local/share/VeltraLauncher"));
    expect_mode(handle, "install-folder", {{"Установить, rest", 812, 394, "#7d67cd"}});
    shot_hover(quick, QPoint(900, 355));
    expect_mode(handle, "install-folder-change-hovered", {{"Изменить, hovered", 812, 345, "#7d67cd"}});
    EXPECT_GT(shot_blue_gain(rest, quick.grabWindow(), QPoint(805, 355)), 20) << "shadow left of Изменить";
    shot_press(quick, QPoint(900, 355));
    expect_mode(handle, "install-folder-change-pressed", {{"Изменить, pressed", 812, 345, "#6550b3"}});
    shot_release(quick, QPoint(900, 355));
    shot_hover(quick, QPoint(900, 404));
    expect_mode(handle, "install-folder-confirm-hovered", {
        {"Изменить back at rest", 812, 345, "#18181a"},
        {"Установить, hovered", 812, 394, "#8d78de"},
    });
    EXPECT_GT(shot_blue_gain(rest, quick.grabWindow(), QPoint(805, 404)), 20) << "shadow left of Установить";
    window.set_install_folder_visible(false);

    // The update offer: card (788, 64) 372 × 133, "Позже" from (888, 129), "Обновить" from (1016, 129).
    shot_hover(quick, QPoint(600, 20));
    window.set_update_version(QStringLiteral("0.2.0"));
    window.set_update_state(1);
    expect_mode(handle, "update-offer", {
        {"card", 800, 115, "#2c2c30"},
        {"card, inside its hairline", 789, 115, "#2c2c30"},
        {"Позже, rest", 898, 139, "#18181a"},
        {"Обновить, rest", 1026, 139, "#7d67cd"},
    });
    const QImage offer = quick.grabWindow();
    shot_hover(quick, QPoint(944, 149));
    expect_mode(handle, "update-later-hovered", {{"Позже, hovered", 898, 139, "#8d78de"}});
    EXPECT_GT(shot_blue_gain(offer, quick.grabWindow(), QPoint(887, 149)), 20) << "shadow left of Позже";
    shot_press(quick, QPoint(944, 149));
    expect_mode(handle, "update-later-pressed", {{"Позже, pressed", 898, 139, "#6550b3"}});
    shot_release(quick, QPoint(944, 149));
    // Right after the click on "Позже" a single move can leave "Обновить" unhovered on a busy
    // machine; the pointer is moved there again before every try.
    expect_mode(handle, "update-main-hovered", {{"Обновить, hovered", 1026, 139, "#8d78de"}},
                [&] { shot_hover(quick, QPoint(1072, 149)); });
}

// The add-ons page at 1200 × 700 (page 1096 × 628 at (80, 48)): the selected first tab, a card
// with its picture frame and selected box, the side panel and the install button; then the
// replace question over the page.
TEST(WindowScreenshotTest, AddonsPageDrawsItsCardsAndQuestion) {
    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    MainWindow& window = handle.main();
    std::vector<AddonRow> rows(3);
    for (int i = 0; i < 2; ++i) {
        rows[i].id = QStringLiteral("pack-%1").arg(i);
        rows[i].title = QStringLiteral("Пакет %1").arg(i);
        rows[i].description = QStringLiteral("Описание пакета");
    }
    rows[0].selected = true;
    rows[1].author = QStringLiteral("Автор: Veltra");
    rows[2].upload_slot = true;
    window.set_addon_rows(std::make_shared<AddonRowModel>(std::move(rows)));
    AddonCounts counts;
    counts.textures = true;
    window.set_addon_counts(counts);
    AddonFilterFlags allowed;
    allowed.install = true;
    window.set_addon_filter_flags(allowed);
    window.set_auth_page(8);
    window.set_current_page(3);
    expect_mode(handle, "addons", {
        {"page background", 680, 68, "#222225"},
        {"selected tab surface", 130, 138, "#18181a"},
        {"list panel", 125, 600, "#18181a"},
        {"card", 140, 248, "#2c2c30"},
        {"picture frame", 150, 182, "#222225"},
        {"selected box", 800, 220, "#7d67cd"},
        {"search box", 964, 172, "#2c2c30"},
        {"search box, right of the input", 1130, 172, "#2c2c30"},
        {"lit view button", 1008, 224, "#7d67cd"},
        {"checked textures box", 874, 302, "#7d67cd"},
        {"install button", 874, 612, "#7d67cd"},
    });
    // The add-on card's 0.3 px line, white at alpha 15, over its #2C2C30 fill at the edge.
    QQuickItem* card = find_item(handle.quick_window().contentItem(), QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    const QPoint edge = card->mapToScene(QPointF(0, card->height() / 2)).toPoint();
    expect_mode(handle, "addons-card-edge",
                {{"add-on card's line", edge.x(), edge.y(), "#323236"}});
    window.set_addons_upload_kind(QStringLiteral("В игровом каталоге уже есть «pack.zip». Заменить этот файл?"));
    expect_mode(handle, "addons-replace", {
        {"dimmed list panel", 125, 300, "#09090a"},
        {"question card", 628, 369, "#2c2c30"},
        {"confirming button", 720, 400, "#7d67cd"},
    });
}

}  // namespace
}  // namespace veltra::window
