// The new player's road in the real launcher: the application as the launcher builds it
// (setup_app, the real QML window), run inside the local world of scripts/netns-run and driven
// through its window by clicks and typing. One run is one stage of the road; the stages share
// the data folder given, so a later stage finds what an earlier one left (the session, the
// installed client, a game still running):
//   road     register with the e-mail code from the world's log, the first start shows a
//            missing client, the play button opens the install-folder chooser, the install
//            brings the pack, a click starts the game, its window appears, it ends, the card
//            is ready again; then a start stopped before the game window
//   quit     sign in when needed, start the game and quit the launcher while it runs
//   restart  the new launcher waits for the game of the earlier run and is ready once it ends
// Prints each step; exits 0 when every step passed, 1 otherwise.
//   veltra-e2e-road STAGE DATA_FOLDER WORLD_LOG

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <sys/types.h>

#include "app/app.h"
#include "command_output.h"
#include "gl_driver.h"
#include "game/diagnostics.h"
#include "game/folder_names.h"
#include "game/launch/game_process.h"
#include "platform/launcher_folders.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kRoadEmail = "road-player@veltra.example";
constexpr const char* kRoadPassword = "road-password-1";
constexpr const char* kStatusSuffix = " · Minecraft 1.21.1 · NeoForge 21.1.266";

std::string shell_output(const std::string& command) { return veltra::e2e::run_command(command).output; }

/// Whether a viewable top-level window on the display names `pid` in _NET_WM_PID, as the X
/// tools see it.
bool x_window_of(pid_t pid) {
    std::istringstream tree(shell_output("xwininfo -root -children 2>/dev/null"));
    for (std::string line; std::getline(tree, line);) {
        const auto start = line.find("0x");
        if (start == std::string::npos || line.find("child") != std::string::npos) continue;
        const std::string id = line.substr(start, line.find(' ', start) - start);
        const std::string prop = shell_output("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
        const auto equals = prop.find("= ");
        if (equals == std::string::npos || std::atol(prop.c_str() + equals + 2) != pid) continue;
        if (shell_output("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos) return true;
    }
    return false;
}

/// The last e-mail code the world logged for the address.
std::string logged_code(const fs::path& log, const std::string& email) {
    std::ifstream in(log);
    const std::string marker = "e-mail code for " + email + ": ";
    std::string code;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(marker);
        if (at != std::string::npos) code = line.substr(at + marker.size(), 6);
    }
    return code;
}

/// The last `count` lines of a text file, or a note that it is missing.
std::string tail_of(const fs::path& path, std::size_t count) {
    std::ifstream in(path);
    if (!in) return "(no " + path.string() + ")\n";
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
    return tail;
}

/// The value of `name` in the environment of process `pid`, as it was started.
std::string environment_of(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string wanted = name + "=";
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.starts_with(wanted)) return entry.substr(wanted.size());
    }
    return {};
}

/// How long a step must be ready before it acts: animations of the window settle meanwhile.
constexpr std::chrono::milliseconds kSettle{400};

struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
    std::chrono::seconds limit{30};
};

/// Goes through the steps on the UI thread, one after another: each waits until it is ready
/// (or fails at its limit), then acts.
class RoadDriver : public QObject {
public:
    RoadDriver(veltra::app::App& app, std::string stage, fs::path log)
        : main_(app.window->main()), view_(app.window->quick_window()), stage_(std::move(stage)),
          log_(std::move(log)) {
        build();
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(100);
        started_ = Clock::now();
    }

    [[nodiscard]] bool passed() const { return passed_; }

private:
    /// The item of that name, among the children and the visual children (the pages' loaders
    /// give their items a visual parent only).
    QQuickItem* part(const char* name) { return find_item(view_.contentItem(), QString::fromUtf8(name)); }

    static QQuickItem* find_item(QQuickItem* item, const QString& name) {
        if (item == nullptr) return nullptr;
        if (item->objectName() == name) return item;
        if (auto* found = item->findChild<QQuickItem*>(name)) return found;
        for (QQuickItem* child : item->childItems()) {
            if (auto* found = find_item(child, name)) return found;
        }
        return nullptr;
    }

    /// The item exists and is visible (a step acts only once it was ready for a while, so a
    /// page or dialog that fades in is there by then).
    bool shown(const char* name) {
        QQuickItem* item = part(name);
        for (QQuickItem* up = item; up != nullptr; up = up->parentItem()) {
            if (!up->isVisible() || up->opacity() <= 0.0) return false;
        }
        return item != nullptr;
    }

    void click(const char* name) {
        QQuickItem* item = part(name);
        if (item == nullptr) return fail(std::string("no item ") + name);
        if (auto* body = item->property("body").value<QQuickItem*>()) item = body;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void type(const char* name, const QString& text) {
        QQuickItem* field = part(name);
        QObject* input = field ? field->property("input_item").value<QObject*>() : nullptr;
        if (input == nullptr) return fail(std::string("no field ") + name);
        QMetaObject::invokeMethod(input, "remove", Q_ARG(int, 0), Q_ARG(int, input->property("length").toInt()));
        QMetaObject::invokeMethod(input, "insert", Q_ARG(int, 0), Q_ARG(QString, text));
    }

    [[nodiscard]] fs::path game_root() const { return fs::path(main_.get_game_folder_path().toStdString()); }

    /// The game's link socket lies in the runtime folder this run was given, not in a
    /// machine-wide fallback that another user may own.
    void check_link_socket() {
        const std::string socket = environment_of(game_pid_, "VELTRA_GAME_AUTH_PIPE");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || fs::path(socket).parent_path() != fs::path(runtime) / "veltra") {
            fail("the game's link socket \"" + socket + "\" is not in XDG_RUNTIME_DIR " + (runtime ? runtime : "(unset)"));
        }
    }

    /// What the window shows now and what the game side logged last: for a failed step.
    [[nodiscard]] std::string what_is_seen() const {
        std::string seen = "state " + std::to_string(main_.get_primary_state()) + ", page " +
                           std::to_string(main_.get_auth_page()) + ", status \"" + main_.get_status_text().toStdString() +
                           "\", detail \"" + main_.get_operation_detail().toStdString() + "\"";
        if (main_.get_message_visible()) {
            seen += ", message \"" + main_.get_message_title().toStdString() + "\": \"" +
                    main_.get_message_text().toStdString() + "\"";
        }
        const std::string folder = main_.get_game_folder_path().toStdString();
        if (!folder.empty()) {
            seen += "\nthe diagnostics log ends:\n" +
                    tail_of(veltra::game::logs_dir(game_root()) / veltra::game::kDiagnosticsFileName, 15);
        }
        return seen;
    }

    /// The game's control file: how it behaves once started.
    void control_game(const std::string& text) {
        const fs::path folder = veltra::game::game_dir(game_root());
        fs::create_directories(folder);
        std::ofstream(folder / "veltra-standin.properties", std::ios::trunc) << text;
    }

    [[nodiscard]] pid_t detail_pid() const {
        const std::string detail = main_.get_operation_detail().toStdString();
        return detail.starts_with("PID ") ? static_cast<pid_t>(std::atol(detail.c_str() + 4)) : 0;
    }

    [[nodiscard]] bool ready_with_pack() const {
        const std::string status = main_.get_status_text().toStdString();
        return main_.get_primary_state() == 3 && status.starts_with("Сборка ") && status.ends_with(kStatusSuffix);
    }

    void add(std::string name, std::function<bool()> ready, std::function<void()> act = {},
             std::chrono::seconds limit = std::chrono::seconds(30)) {
        steps_.push_back({std::move(name), std::move(ready), act ? std::move(act) : [] {}, limit});
    }

    void add_sign_in() {
        add("the session check ends", [this] {
                return (main_.get_auth_page() == 1 && shown("loginEmailField")) || main_.get_auth_page() == 8;
            },
            [this] {
                if (main_.get_auth_page() != 1) return;
                type("loginEmailField", kRoadEmail);
                type("loginPasswordField", kRoadPassword);
                click("loginButton");
            });
        add("signed in", [this] { return main_.get_auth_page() == 8; });
    }

    void add_play_until_running() {
        add("the game starts", [this] { return main_.get_primary_state() == 2 || main_.get_primary_state() == 7; },
            {}, std::chrono::seconds(30));
        add("the game runs", [this] { return main_.get_primary_state() == 7 && detail_pid() > 0; },
            [this] {
                game_pid_ = detail_pid();
                std::cout << "game pid " << game_pid_ << std::endl;
                check_link_socket();
            },
            std::chrono::seconds(120));
        add("its window names its pid", [this] { return x_window_of(game_pid_); }, {}, std::chrono::seconds(20));
    }

    void build() {
        if (stage_ == "road") {
            add("the session check leads to sign-in", [this] { return main_.get_auth_page() == 1 && shown("loginRegisterLink"); },
                [this] { click("loginRegisterLink"); });
            add("the registration form", [this] { return main_.get_auth_page() == 2 && shown("registerButton"); },
                [this] {
                    type("registerNicknameField", "Road_Player");
                    type("registerEmailField", kRoadEmail);
                    type("registerPasswordField", kRoadPassword);
                    type("registerRepeatField", kRoadPassword);
                    click("termsBoxArea");
                    click("registerButton");
                });
            add("the e-mail code arrives",
                [this] { return main_.get_auth_page() == 3 && shown("emailCodeField") && logged_code(log_, kRoadEmail).size() == 6; },
                [this] {
                    type("emailCodeField", QString::fromStdString(logged_code(log_, kRoadEmail)));
                    click("emailCodeButton");
                });
            add("signed in", [this] { return main_.get_auth_page() == 8; });
            add("the first start finds no client",
                [this] { return main_.get_primary_state() == 1 && main_.get_game_actions_enabled() && shown("playButton"); },
                [this] { click("playButton"); });
            add("the play button opens the install-folder chooser",
                [this] { return main_.get_install_folder_visible() && shown("installFolderConfirmButton"); },
                [this] { click("installFolderConfirmButton"); }, std::chrono::seconds(10));
            add("the install ends ready with the pack", [this] { return ready_with_pack(); },
                [this] {
                    std::cout << "status " << main_.get_status_text().toStdString() << std::endl;
                    control_game("exit_after_ms=5000\n");
                    click("playButton");
                },
                std::chrono::seconds(300));
            add_play_until_running();
            add("ready again after the game ended",
                [this] { return ready_with_pack() && ::kill(game_pid_, 0) != 0; },
                [this] {
                    // Stopped before its window: the window comes late.
                    control_game("window=late\nwindow_delay_ms=60000\nexit_after_ms=90000\n");
                    click("playButton");
                },
                std::chrono::seconds(60));
            add("the game process starts",
                [this] {
                    if (main_.get_primary_state() != 2) return false;
                    auto root = veltra::game::open_root_anchor(game_root());
                    if (!root) return false;
                    const auto running = veltra::game::check_running_game(*root);
                    if (!running || !*running) return false;
                    game_pid_ = static_cast<pid_t>((*running)->pid);
                    return true;
                },
                [this] {
                    std::cout << "game pid " << game_pid_ << ", stopped before its window" << std::endl;
                    click("playButton");
                },
                std::chrono::seconds(60));
            add("ready again without a game process",
                [this] { return ready_with_pack() && ::kill(game_pid_, 0) != 0; }, {}, std::chrono::seconds(30));
        } else if (stage_ == "quit") {
            add_sign_in();
            add("ready with the pack", [this] { return ready_with_pack() && main_.get_game_actions_enabled(); },
                [this] {
                    // The next stage ends the game once it has seen it; the time is only a
                    // bound for a road that fails before then.
                    control_game("exit_after_ms=240000\n");
                    click("playButton");
                },
                std::chrono::seconds(60));
            add_play_until_running();
            add("quit while the game runs", [] { return true; }, [this] {
                std::ofstream(log_.parent_path() / "game.pid") << game_pid_;
                finish();
            });
        } else if (stage_ == "restart") {
            std::ifstream(log_.parent_path() / "game.pid") >> game_pid_;
            add("the game of the earlier run is awaited",
                [this] {
                    return main_.get_status_text() == "Minecraft уже работает" &&
                           main_.get_operation_detail() == QString("PID %1").arg(game_pid_);
                },
                [this] { ::kill(game_pid_, SIGTERM); }, std::chrono::seconds(30));
            add_sign_in();
            add("ready once it ended", [this] { return ready_with_pack() && ::kill(game_pid_, 0) != 0; }, {},
                std::chrono::seconds(60));
        } else {
            fail("unknown stage " + stage_);
        }
        if (stage_ != "quit") add("quit", [] { return true; }, [this] { finish(); });
    }

    void tick() {
        if (done_ || next_ >= steps_.size()) return;
        Step& step = steps_[next_];
        if (!step.ready()) {
            ready_since_.reset();
        } else if (!ready_since_) {
            ready_since_ = Clock::now();
        } else if (Clock::now() - *ready_since_ >= kSettle) {
            std::cout << "step: " << step.name << std::endl;
            ++next_;
            ready_since_.reset();
            started_ = Clock::now();
            step.act();
            return;
        }
        if (Clock::now() - started_ > step.limit) {
            fail("waited in vain: " + step.name + " (" + what_is_seen() + ")");
        }
    }

    /// Every step passed: the launcher quits as the player's quit does.
    void finish() {
        veltra::testing_ui::keep_gl_driver_loaded();
        passed_ = true;
        done_ = true;
        timer_.stop();
        main_.invoke_quit_requested();
    }

    void fail(const std::string& why) {
        if (done_) return;
        veltra::testing_ui::keep_gl_driver_loaded();
        std::cout << "FAILED " << why << std::endl;
        done_ = true;
        timer_.stop();
        main_.invoke_quit_requested();
    }

    veltra::window::MainWindow& main_;
    QQuickWindow& view_;
    std::string stage_;
    fs::path log_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    Clock::time_point started_;
    std::optional<Clock::time_point> ready_since_;
    QTimer timer_;
    pid_t game_pid_ = 0;
    bool done_ = false;
    bool passed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: veltra-e2e-road road|quit|restart DATA_FOLDER WORLD_LOG\n";
        return 2;
    }
    const std::string stage = argv[1];
    const fs::path data = fs::absolute(argv[2]);
    const fs::path log = fs::absolute(argv[3]);
    // Every file of the launcher lives in the data folder, so a later stage finds it.
    fs::create_directories(data);
    ::setenv("HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (data / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (data / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (data / "state").c_str(), 1);
    auto settings = veltra::platform::settings_path();
    if (!settings) {
        std::cerr << settings.error().message << '\n';
        return 1;
    }
    int app_argc = 1;
    auto app = veltra::app::setup_app(app_argc, argv, *settings);
    if (!app) {
        std::cerr << "setup: " << app.error() << '\n';
        return 1;
    }
    auto driver = std::make_unique<RoadDriver>(**app, stage, log);
    auto ran = veltra::app::run_app(std::move(*app));
    if (!ran) {
        std::cerr << "run: " << ran.error() << '\n';
        return 1;
    }
    const bool passed = driver->passed();
    std::cout << (passed ? "PASSED " : "FAILED ") << stage << std::endl;
    return passed ? 0 : 1;
}
