// The add-ons road in the real window: a Quick Test whose set-up starts the local world in this
// process, points the game root at a temporary folder and lets the QML start the real add-ons
// logic for a window, as the launcher does.

#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "appearance_ui/appearance_setup.h"
#include "appearance_ui/drop_route.h"
#include "game/folder_names.h"
#include "raw_zip.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/world.h"
#include "ui/window_test_setup.h"
#include "window/image_provider.h"
#include "window/main_window.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

namespace {

namespace fs = std::filesystem;
using veltra::window::MainWindow;

// The world of the road: the catalog on the in-process world, a game root of this run, the
// add-ons logic of the window under test, and files outside the game folder to import.
class AddonsRoad : public QObject {
    Q_OBJECT

public:
    AddonsRoad() {
        veltra::test::use_data_folders(data_.path());
        ::setenv("VELTRA_GAME_ROOT", root_.path().c_str(), 1);
    }
    ~AddonsRoad() override {
        stop();
        ::unsetenv("VELTRA_GAME_ROOT");
    }

    /// Starts the add-ons logic for the window and handles the page choice as the shell does
    /// (opening the add-ons page asks for a refresh).
    Q_INVOKABLE bool start(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr || !world_.ok()) return false;
        veltra::appearance_ui::AppearanceServices services;
        services.catalog.url = "https://content.veltra.example/appearance-catalog.json";
        services.catalog.hook = veltra::test::make_curl_hook(world_);
        services.pick_file = [](const QString&, const QString&) -> veltra::appearance_ui::FilePick { return std::nullopt; };
        handle_ = veltra::appearance_ui::setup_appearance_ui(*window, std::move(services));
        QPointer<MainWindow> weak(window);
        window->on_page_selected([weak](int page) {
            if (!weak) return;
            weak->set_current_page(page);
            if (page == 3) weak->invoke_addons_action(QStringLiteral("refresh"), QString());
        });
        QQmlEngine* engine = qmlEngine(this);
        if (engine != nullptr && engine->imageProvider(QStringLiteral("veltra")) == nullptr) {
            engine->addImageProvider(QStringLiteral("veltra"), new veltra::window::WindowImageProvider(window->image_store()));
        }
        window_ = window;
        return true;
    }

    /// Joins the add-ons workers, as the launcher's shutdown does.
    Q_INVOKABLE void stop() {
        if (handle_.state) veltra::appearance_ui::stop_appearance_workers(handle_);
        handle_ = {};
    }

    /// Writes a resource pack outside the game folder; answers its path.
    Q_INVOKABLE QString write_pack(const QString& name, const QString& texture) {
        const fs::path path = outside_.path() / name.toStdString();
        veltra::test::write_file(path, veltra::appearance::testing::build_raw_zip(
                                           {{.name = "pack.mcmeta", .data = R"({"pack":{"pack_format":34,"description":"x"}})"},
                                            {.name = "assets/minecraft/textures/a.png", .data = texture.toStdString()}}));
        return QString::fromStdString(path.string());
    }

    /// Writes a file that is not an archive at all, with a ZIP's name, outside the game folder.
    Q_INVOKABLE QString write_broken(const QString& name) {
        const fs::path path = outside_.path() / name.toStdString();
        veltra::test::write_file(path, "это не архив");
        return QString::fromStdString(path.string());
    }

    /// Drops a file on the add-ons zone, as the window's drop handling does.
    Q_INVOKABLE void drop(const QString& path) {
        if (window_) veltra::appearance_ui::route_dropped_file(*window_, 2, fs::path(path.toStdString()));
    }

    /// The bytes, in hex, of a resource pack in the game folder ("" when missing) and of a file.
    Q_INVOKABLE QString installed_pack(const QString& name) const {
        const fs::path path = veltra::game::game_dir(root_.path()) / "resourcepacks" / name.toStdString();
        return fs::exists(path) ? hex_of(path) : QString();
    }
    Q_INVOKABLE QString written_pack(const QString& path) const { return hex_of(fs::path(path.toStdString())); }

private:
    static QString hex_of(const fs::path& path) {
        const std::string bytes = veltra::test::read_file(path);
        return QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex());
    }

    veltra::test::TempDir data_;
    veltra::test::TempDir root_;
    veltra::test::TempDir outside_;
    veltra::test::World world_;
    veltra::appearance_ui::AppearanceHandle handle_;
    QPointer<MainWindow> window_;
};

class Setup : public veltra::testing_ui::WindowTestSetup {
public:
    Setup() : WindowTestSetup([] { qmlRegisterType<AddonsRoad>("VeltraTest", 1, 0, "AddonsRoad"); }) {}
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(addons_road_tests, Setup)

#include "addons_road_main.moc"
