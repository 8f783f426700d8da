/*
 * Exercises the window object that holds the interface's state: property defaults and change
 * signals, the picture store, the callback slots, two behaviours derived from several properties,
 * and posts from worker threads. The tests call setters and invoke_ methods directly, with no
 * scene loaded, and observe the result through getters, signal spies and the meta-object. Work
 * that the window defers, such as the viewer notice, the countdown and posted functions, runs only
 * when a test processes events, which relies on the application object that main creates before
 * the tests run.
 */
#include "window/main_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "window/image_store.h"
#include "window/post.h"

namespace veltra::window {
namespace {

// Every property of the interface with the value a new window holds.
struct Initial {
    const char* name;
    // The type counts as well as the value: an int property needs 0 here and a float property
    // 0.0f, or the metaType comparison fails.
    QVariant value;
};

// Built once, on the first call. Pictures, models and the three struct properties are left out
// because they are checked in other ways. A property added to the interface needs a row here or a
// name in one of the two lists below, since the 113 total is summed from them.
const std::vector<Initial>& initial_values() {
    static const std::vector<Initial> table = {
        {"auth_page", 0}, {"auth_busy", true}, {"accounts_enabled", true}, {"auth_error", QString()},
        {"auth_notice", QString()}, {"code_resend_seconds", 0}, {"password_input", QString()},
        {"password_repeat_input", QString()}, {"email_code_input", QString()},
        {"recovery_email_input", QString()}, {"update_state", 0}, {"update_checking", false},
        {"update_status_text", QString()}, {"update_version", QString()}, {"update_notes", QString()},
        {"update_progress", 0.0f}, {"update_can_retry", false}, {"addons_busy", false},
        {"addons_input_blocked", false}, {"addons_upload_kind", QString()},
        {"addons_restart_needed", false}, {"addons_show_installed", false},
        {"addons_show_not_installed", false}, {"addons_status_text", QString()},
        {"addons_drop_hover", false}, {"addons_drop_zone_x", 0.0f}, {"addons_drop_zone_y", 0.0f},
        {"addons_drop_zone_width", 0.0f}, {"addons_drop_zone_height", 0.0f}, {"primary_state", 1},
        {"status_text", QStringLiteral("Клиент не установлен")}, {"operation_running", false},
        {"operation_cancellable", false}, {"operation_progress", 0.0f}, {"operation_detail", QString()},
        {"operation_result_text", QString()}, {"game_actions_enabled", false}, {"client_flag", true},
        {"controller_flag", false}, {"game_folder_path", QString()}, {"java_path", QString()},
        {"install_folder_visible", false}, {"install_folder_path", QString()},
        {"install_folder_error", QString()}, {"message_visible", false}, {"message_title", QString()},
        {"message_text", QString()}, {"notice_text", QString()}, {"panel_open", false},
        {"panel_text_input", QString()}, {"ram_gb", 8}, {"remember_window_size", false},
        {"minimize_to_tray_on_close", false}, {"minimize_to_tray_on_play", true},
        {"settings_notice_text", QStringLiteral("Сохранено")}, {"settings_notice_error", false},
        {"window_size_index", 1}, {"window_shown", true}, {"window_maximized", false},
        {"tray_available", false}, {"settings_overlay_open", false}, {"skin_drop_hover_a", false},
        {"skin_drop_hover_b", false}, {"news_loading", false}, {"news_error", QString()},
        {"current_page", 0}, {"profile_busy", false}, {"profile_status_text", QString()},
        {"profile_status_error", false}, {"profile_dialog", 0}, {"profile_nickname", QString()},
        {"profile_nickname_draft", QString()}, {"profile_has_changes", false},
        {"account_email", QString()}, {"profile_text_c", QString()}, {"profile_text_a", QString()},
        {"account_text_a", QString()}, {"profile_text_b", QStringLiteral("Недоступна")},
        {"profile_int_a", 0}, {"profile_flag_b", false}, {"profile_flag_a", false},
        {"skin_model_name", QStringLiteral("classic")}, {"skin_flag", false}, {"profile_flag_c", false},
        {"skin_preview_active", false}, {"skin_view_active", false}, {"skin_view_error", QString()},
        {"skin_view_width", 0.0f}, {"skin_view_height", 0.0f}, {"skin_view_zoom", 0.0f},
        {"skin_view_rotation", 1.0f}, {"viewer_auto_rotate", false}, {"viewer_show_layers", true},
        {"skin_drop_zone_a_x", 0.0f}, {"skin_drop_zone_a_y", 0.0f}, {"skin_drop_zone_a_width", 0.0f},
        {"skin_drop_zone_a_height", 0.0f}, {"skin_drop_zone_b_x", 0.0f}, {"skin_drop_zone_b_y", 0.0f},
        {"skin_drop_zone_b_width", 0.0f}, {"skin_drop_zone_b_height", 0.0f},
    };
    return table;
}

// Each picture has a companion string property with "_source" appended, which is empty while the
// picture is null. The pair counts once in the 113 total.
const char* const kImageProperties[] = {"background_image", "skin_face_image", "skin_image_c",
                                        "skin_image_b", "skin_texture_image", "skin_view_image"};
const char* const kModelProperties[] = {"addon_rows", "window_size_options", "news_posts"};

TEST(MainWindowTest, NewWindowHoldsTheInitialValues) {
    MainWindow window;
    for (const Initial& entry : initial_values()) {
        SCOPED_TRACE(entry.name);
        const QVariant actual = window.property(entry.name);
        // An unknown name yields an invalid QVariant, so a misspelled or removed property stops
        // the test here, and the trace names the row.
        ASSERT_TRUE(actual.isValid());
        // QVariant equality converts between numeric types, so int 0 would equal 0.0f. Without
        // this check a property could change its type unnoticed.
        EXPECT_EQ(actual.metaType(), entry.value.metaType());
        EXPECT_EQ(actual, entry.value);
    }
    for (const char* name : kImageProperties) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(window.property(name).value<QImage>().isNull());
        EXPECT_EQ(window.property((std::string(name) + "_source").c_str()).toString(), QString());
    }
    for (const char* name : kModelProperties) {
        SCOPED_TRACE(name);
        // Reading the model through its base class works whatever the row type is. The pointer is
        // asserted first because a new window must already hold an empty model, not null.
        auto* model = window.property(name).value<QAbstractItemModel*>();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->rowCount(), 0);
    }
    EXPECT_EQ(window.get_auth_field_errors(), AuthFieldErrors{});
    EXPECT_EQ(window.get_addon_counts(), AddonCounts{});
    EXPECT_EQ(window.get_addon_filter_flags(), AddonFilterFlags{});
}

TEST(MainWindowTest, InterfaceHasAllPropertiesAndCallbacks) {
    const QMetaObject& meta = MainWindowBase::staticMetaObject;
    int change_signals = 0;
    int callbacks = 0;
    // Starting at methodOffset() skips what QObject itself declares, and using the base class's
    // meta-object leaves out anything that MainWindow adds on top.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // The "_changed" suffix identifies a property's signal. The one exception is
        // handlers_changed, which reports that a callback handler was installed, so it must not
        // count as a property.
        if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("_changed") &&
            method.name() != "handlers_changed") {
            ++change_signals;
        }
        // Signals and slots have method types of their own, so this branch counts just the
        // invokable methods, which are the callbacks' entry points for QML.
        if (method.methodType() == QMetaMethod::Method) {
            ++callbacks;
        }
    }
    EXPECT_EQ(change_signals, 113);
    EXPECT_EQ(callbacks, 58);
    // Ties the lists in this file to the interface: 101 table rows + 6 pictures + 3 models + 3
    // structs (auth_field_errors, addon_counts, addon_filter_flags) = 113. A new property
    // therefore fails here until it has an initial value to check.
    EXPECT_EQ(initial_values().size() + std::size(kImageProperties) + std::size(kModelProperties) + 3, 113u);
}

// A setter stores and notifies only on a real change.
template <class T>
void expect_notifies_only_on_change(MainWindow& window, void (MainWindowBase::*signal)(),
                                    void (MainWindowBase::*setter)(T), std::remove_cvref_t<T> same,
                                    std::remove_cvref_t<T> other) {
    // `same` must equal what the property holds on entry, and `other` must differ from it. The
    // third call repeats `other` to show that the comparison is with the stored value, not with
    // the initial one. The property is left at `other`, so a second run on the same window needs
    // different arguments.
    QSignalSpy spy(&window, signal);
    (window.*setter)(same);
    EXPECT_EQ(spy.count(), 0);
    (window.*setter)(other);
    EXPECT_EQ(spy.count(), 1);
    (window.*setter)(other);
    EXPECT_EQ(spy.count(), 1);
}

TEST(MainWindowTest, SettersNotifyOnlyOnRealChange) {
    MainWindow window;
    expect_notifies_only_on_change<int>(window, &MainWindowBase::auth_page_changed, &MainWindowBase::set_auth_page,
                                        0, 8);
    expect_notifies_only_on_change<bool>(window, &MainWindowBase::auth_busy_changed,
                                         &MainWindowBase::set_auth_busy, true, false);
    // The template argument is the setter's exact parameter type, reference included, so that the
    // member pointer matches. The two sample values have the reference stripped and are passed by
    // value.
    expect_notifies_only_on_change<const QString&>(window, &MainWindowBase::status_text_changed,
                                                   &MainWindowBase::set_status_text,
                                                   QStringLiteral("Клиент не установлен"), QStringLiteral("Готово"));
    expect_notifies_only_on_change<float>(window, &MainWindowBase::operation_progress_changed,
                                          &MainWindowBase::set_operation_progress, 0.0f, 0.5f);
    AuthFieldErrors errors;
    errors.email = QStringLiteral("Введите e-mail");
    expect_notifies_only_on_change<const AuthFieldErrors&>(window, &MainWindowBase::auth_field_errors_changed,
                                                           &MainWindowBase::set_auth_field_errors,
                                                           AuthFieldErrors{}, errors);
    AddonCounts counts;
    counts.vr = true;
    expect_notifies_only_on_change<const AddonCounts&>(window, &MainWindowBase::addon_counts_changed,
                                                       &MainWindowBase::set_addon_counts, AddonCounts{}, counts);
}

TEST(MainWindowTest, NanEqualsNan) {
    MainWindow window;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    window.set_update_progress(nan);
    // NaN compares unequal to itself, so a setter using plain float comparison would notify again
    // for the same NaN. The spy starts after the first NaN is stored, so the counts cover only the
    // repeat (0) and the change to 1.0 (1).
    QSignalSpy spy(&window, &MainWindowBase::update_progress_changed);
    window.set_update_progress(nan);
    EXPECT_EQ(spy.count(), 0);
    window.set_update_progress(1.0f);
    EXPECT_EQ(spy.count(), 1);
}

TEST(MainWindowTest, ImagesCompareByContent) {
    MainWindow window;
    QImage first(4, 4, QImage::Format_RGB888);
    first.fill(Qt::red);
    // Built separately, so it shares no data or cache key with the first picture. Only a
    // comparison of the pixels can find the two equal.
    QImage same_pixels(4, 4, QImage::Format_RGB888);
    same_pixels.fill(Qt::red);
    window.set_background_image(first);
    const QString source = window.get_background_image_source();
    EXPECT_TRUE(source.startsWith(QStringLiteral("image://veltra/background_image/")));
    QSignalSpy spy(&window, &MainWindowBase::background_image_changed);
    window.set_background_image(same_pixels);
    EXPECT_EQ(spy.count(), 0);
    QImage other = first.copy();
    other.setPixelColor(0, 0, Qt::blue);
    window.set_background_image(other);
    EXPECT_EQ(spy.count(), 1);
    // QML loads an image again only when its source string changes, so new pixels under the old
    // source would leave the old picture on screen.
    EXPECT_NE(window.get_background_image_source(), source);
    EXPECT_EQ(window.image_store()->get(QStringLiteral("background_image")), other);
}

TEST(MainWindowTest, AReloadablePictureLeavesTheStoreOnlyOnceItsOwnTextureExists) {
    const auto picture = [](Qt::GlobalColor color) {
        QImage image(4, 4, QImage::Format_RGB888);
        image.fill(color);
        return image;
    };
    ImageStore store;
    int reloads = 0;
    const QString name = QStringLiteral("background_image");
    const QImage first = picture(Qt::red);
    // The third argument is the way back: a function that makes the picture again. Having one is
    // what allows the store to let its copy go, and the counter shows when it is used.
    store.put(name, first, [&] {
        ++reloads;
        return picture(Qt::red);
    });
    EXPECT_TRUE(store.holds(name, first));
    // The cache key tells the store which picture the texture was made from. Copies of a QImage
    // share the key until one is modified, so the key of `first` still identifies the stored copy.
    // True means that the store dropped the picture.
    EXPECT_TRUE(store.texture_made(name, first.cacheKey()));
    EXPECT_FALSE(store.holds(name, first))
        << "kept after its texture existed, or made again to compare";
    // Neither dropping the picture nor asking whether it is held may make it again. Only the get()
    // below does, and it returns equal pixels from a new image.
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(store.get(name), picture(Qt::red));
    EXPECT_EQ(reloads, 1);

    // A texture of the earlier picture does not drop the one that replaced it.
    const QImage second = picture(Qt::blue);
    store.put(name, second, [] { return QImage(); });
    // The key belongs to the replaced red picture, as when a texture is reported late. Dropping
    // the blue one on it would lose a picture that has no texture yet.
    EXPECT_FALSE(store.texture_made(name, first.cacheKey()));
    EXPECT_TRUE(store.holds(name, second));
    // Nor is a picture without a way back ever dropped.
    store.put(name, second);
    // This time the key matches the stored picture, so the missing reload function alone keeps it
    // in the store. Dropping it would lose the pixels for good.
    EXPECT_FALSE(store.texture_made(name, second.cacheKey()));
    EXPECT_TRUE(store.holds(name, second));
}

TEST(MainWindowTest, ModelPropertyReplacesTheModelAndNeverHoldsNull) {
    MainWindow window;
    QSignalSpy spy(&window, &MainWindowBase::news_posts_changed);
    // Setting the model that the property already holds is no change, so views bound to it are not
    // told to start over.
    window.set_news_posts(window.get_news_posts());
    EXPECT_EQ(spy.count(), 0);
    NewsPostRow post;
    post.title = QStringLiteral("Новость");
    auto posts = std::make_shared<NewsPostModel>(std::vector<NewsPostRow>{post});
    window.set_news_posts(posts);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(window.property("news_posts").value<QAbstractItemModel*>(), posts.get());
    QAbstractItemModel* model = posts.get();
    // The role number and its name have to agree: data() finds the title under UserRole + 5, and
    // roleNames() gives QML delegates the name "title" for that same number.
    EXPECT_EQ(model->data(model->index(0, 0), Qt::UserRole + 5).toString(), QStringLiteral("Новость"));
    EXPECT_EQ(model->roleNames().value(Qt::UserRole + 5), QByteArray("title"));
    // Null is accepted but stored as an empty model, so readers can call rowCount() without a null
    // check. It still counts as a change, because the model with one post is gone.
    window.set_news_posts(nullptr);
    EXPECT_EQ(spy.count(), 2);
    ASSERT_NE(window.get_news_posts(), nullptr);
    EXPECT_EQ(window.get_news_posts()->rowCount(), 0);
}

// An invoke without a handler returns a default-constructed value of the callback's return type:
// no field errors, false, or nothing at all.
TEST(MainWindowTest, CallbacksWithoutHandlerYieldDefaults) {
    MainWindow window;
    const AuthFieldErrors errors =
        window.invoke_check_auth_fields(2, QStringLiteral("n"), QStringLiteral("e"), QStringLiteral("p"),
                                        QStringLiteral("r"), QStringLiteral("c"));
    EXPECT_EQ(errors, AuthFieldErrors{});
    EXPECT_FALSE(window.invoke_tray_notice_requested());
    window.invoke_page_selected(3);  // does nothing
    EXPECT_EQ(window.get_current_page(), 0);
}

TEST(MainWindowTest, OneHandlerPerCallbackLaterReplacesEarlier) {
    MainWindow window;
    // Counts installations, not calls: the second on_page_selected adds one although it only
    // replaces the first handler.
    QSignalSpy revisions(&window, &MainWindowBase::handlers_changed);
    int first = 0;
    int second = 0;
    window.on_page_selected([&](int page) { first += page; });
    window.on_page_selected([&](int page) { second += page; });
    EXPECT_EQ(revisions.count(), 2);
    window.invoke_page_selected(4);
    // Calling by name on the window's own thread is direct, so no event processing is needed
    // before the checks. The second handler receives 4 from the line above and 1 from here, which
    // makes 5, while the replaced one stays at 0.
    QMetaObject::invokeMethod(&window, "page_selected", Q_ARG(int, 1));  // the QML entry point
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 5);

    window.on_check_auth_fields([](int screen, const QString&, const QString& email, const QString&,
                                   const QString&, const QString&) {
        AuthFieldErrors errors;
        if (screen == 1 && email.isEmpty()) {
            errors.email = QStringLiteral("Введите e-mail");
        }
        return errors;
    });
    EXPECT_EQ(window.invoke_check_auth_fields(1, {}, {}, {}, {}, {}).email, QStringLiteral("Введите e-mail"));
}

// While a handler runs, its slot is empty, so the inner call returns false instead of recursing
// without end, and the handler negates that to true. Each outer call therefore adds exactly one to
// the counter, and the second one shows that the slot is filled again afterwards.
TEST(MainWindowTest, HandlerInvokingItsOwnCallbackGetsTheDefault) {
    MainWindow window;
    int calls = 0;
    window.on_tray_notice_requested([&] {
        ++calls;
        return !window.invoke_tray_notice_requested();  // inner call: no handler while running
    });
    EXPECT_TRUE(window.invoke_tray_notice_requested());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(window.invoke_tray_notice_requested());  // the handler is back in its slot
    EXPECT_EQ(calls, 2);
}

// The statement runs in a child process, so the abort does not end the test program, and the text
// is matched against the child's error output. GoogleTest runs suites whose names end in DeathTest
// first, here before the post tests start any threads.
TEST(MainWindowDeathTest, InstallingAHandlerWhileItRunsStops) {
    EXPECT_DEATH(
        {
            MainWindow window;
            window.on_panel_closed([&] { window.on_panel_closed([] {}); });
            window.invoke_panel_closed();
        },
        "Callback Handler set while called");
}

TEST(MainWindowTest, SkinViewActiveFollowsItsInputsAndInvalidatesTheViewerOnce) {
    MainWindow window;
    int invalidated = 0;
    window.on_viewer_invalidated([&] { ++invalidated; });
    // A new window is shown and has its settings overlay closed, so these two values are all that
    // is still needed for the view to become active.
    window.set_auth_page(8);
    window.set_current_page(2);
    EXPECT_TRUE(window.get_skin_view_active());
    EXPECT_EQ(invalidated, 0);  // runs after the change, not inside the setter
    QCoreApplication::processEvents();
    EXPECT_EQ(invalidated, 1);

    window.set_window_shown(false);  // hidden into the tray on the profile page
    EXPECT_FALSE(window.get_skin_view_active());
    QCoreApplication::processEvents();
    EXPECT_EQ(invalidated, 2);

    // Showing the window makes the view active and the overlay makes it inactive again, both
    // before events are processed. The deferred check compares false with the false it saw last
    // and stays silent.
    window.set_window_shown(true);
    window.set_settings_overlay_open(true);
    EXPECT_FALSE(window.get_skin_view_active());
    QCoreApplication::processEvents();
    EXPECT_EQ(invalidated, 2);  // back where it was before the handler ran: no change seen

    // A change of size also invalidates the viewer, even while the view is inactive. Width and
    // height add one call each in the same pass, 2 + 2 = 4.
    window.set_skin_view_width(300.0f);
    window.set_skin_view_height(200.0f);
    QCoreApplication::processEvents();
    EXPECT_EQ(invalidated, 4);
}

// The countdown needs both seconds left and a code screen, here pages 3 and 5. Leaving such a page
// stops it without losing the remaining seconds, so returning can resume it.
TEST(MainWindowTest, ResendCountdownRunsOnlyOnTheCodeScreens) {
    MainWindow window;
    window.set_code_resend_seconds(2);
    EXPECT_FALSE(window.resend_countdown_running());  // auth_page 0
    window.set_auth_page(3);
    EXPECT_TRUE(window.resend_countdown_running());
    window.set_auth_page(1);
    EXPECT_FALSE(window.resend_countdown_running());
    EXPECT_EQ(window.get_code_resend_seconds(), 2);

    window.set_code_resend_seconds(1);
    window.set_auth_page(5);
    QElapsedTimer clock;
    clock.start();
    // The countdown advances only while events are processed, so the loop keeps processing them.
    // The limit of 5 seconds is ample for the single second left and lets a stuck countdown fail
    // the checks below.
    while (window.get_code_resend_seconds() > 0 && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    EXPECT_EQ(window.get_code_resend_seconds(), 0);
    EXPECT_FALSE(window.resend_countdown_running());
}

TEST(MainWindowTest, ResetFocusAsksTheSceneForFocus) {
    MainWindow window;
    QSignalSpy spy(&window, &MainWindow::focus_reset_requested);
    window.reset_focus();
    EXPECT_EQ(spy.count(), 1);
}

TEST(PostToWindowTest, WorkerPostsRunOnTheUiThreadWhileTheWindowExists) {
    auto window = std::make_unique<MainWindow>();
    // A QPointer becomes null when its object is destroyed, which is how a post that outlives the
    // window can be recognised.
    QPointer<MainWindow> weak(window.get());
    std::thread worker([weak] {
        post_to_window(weak, [](MainWindow& target) { target.set_status_text(QStringLiteral("Готово")); });
    });
    // After the join the post has certainly been made. The text being unchanged at this point
    // shows that the function was queued, not run on the worker thread.
    worker.join();
    EXPECT_EQ(window->get_status_text(), QStringLiteral("Клиент не установлен"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->get_status_text(), QStringLiteral("Готово"));

    bool ran = false;
    std::thread late([weak, &ran] { post_to_window(weak, [&ran](MainWindow&) { ran = true; }); });
    late.join();
    // The window goes away between the post and its delivery. The queued function must then be
    // dropped, since it would otherwise receive a reference to a destroyed window.
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace veltra::window

// GoogleTest takes its own flags out of the arguments before Qt sees them. The application object
// lives in an inner block so that it exists for the whole test run and is destroyed before main
// returns. A QCoreApplication is enough, because QImage needs no GUI application.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
