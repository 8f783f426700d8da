// The whole launch with a real child under Xvfb: a stand-in program takes Java's place and
// opens its window (or not) as its control file says. The permit, the files of the launch,
// the command line, the environment, the game's standard streams, and every way it ends.

#include "game/launch/launch.h"

#include <dirent.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/layout.h"
#include "game/folder_names.h"
#include "game/launch/game_auth.h"
#include "game/launch/game_process.h"
#include "platform/process.h"
#include "held_root.h"
#include "swap_at_step.h"
#include "scripted_account.h"
#include "support/utf8.h"
#include "testing/isolation.h"
#include "testing/poll.h"
#include "testing/sleeps.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace launch_game_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_test::player_identity_json;
using launch_test::ScriptedAccount;
using nlohmann::json;

std::string launch_test_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reports of one launch, with the time each arrived.
class LaunchReports {
public:
    ProgressReporter reporter() {
        return [this](const ProgressUpdate& update) {
            std::lock_guard lock(mutex_);
            updates_.push_back({update, std::chrono::steady_clock::now()});
            changed_.notify_all();
        };
    }
    /// Waits up to 20 s for a report of `status`; its time, or nothing.
    std::optional<std::chrono::steady_clock::time_point> wait_for(const std::string& status,
                                                                  std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        std::optional<std::chrono::steady_clock::time_point> at;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& [update, time] : updates_) {
                if (update.status == status) at = time;
            }
            return at.has_value();
        });
        return at;
    }
    std::vector<ProgressUpdate> all() {
        std::lock_guard lock(mutex_);
        std::vector<ProgressUpdate> out;
        for (const auto& entry : updates_) out.push_back(entry.first);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<ProgressUpdate, std::chrono::steady_clock::time_point>> updates_;
};

// Processes whose working folder is `folder`: the stand-ins of this test only.
std::vector<pid_t> processes_in(const fs::path& folder) {
    std::vector<pid_t> found;
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(folder, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_error;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_error);
        if (link_error || cwd != wanted) continue;
        // A zombie has no working folder left to read; a live process counts.
        found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

class LaunchGame : public ::testing::Test {
protected:
    explicit LaunchGame(const std::string& root_name = "game root") : root_(temp_ / root_name) {
        fs::create_directories(game_dir(root_));
        settings_.archives = AuthArchives{"auth mod bytes", "bootstrap bytes"};
        settings_.window_deadline = 20s;
    }
    ~LaunchGame() override {
        for (const pid_t pid : processes_in(game_dir(root_))) ::kill(-pid, SIGKILL);
    }
    void SetUp() override { ASSERT_TRUE(veltra::test::use_own_display()); }

    PreparedLaunch prepared() const {
        PreparedLaunch launch;
        launch.plan.java = VELTRA_GAME_STANDIN;
        launch.plan.working_directory = game_dir(root_);
        launch.plan.main_class = "net.minecraft.client.main.Main";
        launch.plan.jvm_arguments = {"-Xmx2G", "-cp", "../../../shared/lib a.jar:lib/b.jar", "-Dname=\"quoted\""};
        launch.plan.game_arguments = {"--username", "${auth_player_name}", "--uuid", "${auth_uuid}",
                                      "--accessToken", "${auth_access_token}", "--userType", "${user_type}",
                                      "--xuid", "${auth_xuid}"};
        launch.plan.classpath = {root_ / "shared/lib a.jar"};
        launch.identity = *validate_game_identity(player_identity_json());
        launch.config = GameAuthConfig{1, "veltramine", "127.0.0.1:25565"};
        return launch;
    }

    void control(const std::string& lines) { std::ofstream(game_dir(root_) / "standin-control.txt") << lines; }

    // Starts the launch on a thread of its own.
    std::future<GameResult<void>> start() {
        return std::async(std::launch::async, [this] {
            launch_thread_ = ::gettid();
            return launch_game(root_, account_.service(), prepared(), cancel_, reports_.reporter(), settings_);
        });
    }

    GameResult<void> run() { return start().get(); }

    [[nodiscard]] fs::path marker() const { return root_ / kGameMarkerName; }
    [[nodiscard]] std::string report_of_standin() const { return launch_test_read(game_dir(root_) / "standin-report.txt"); }
    [[nodiscard]] fs::path log_file() const {
        for (const auto& entry : fs::directory_iterator(logs_dir(root_))) {
            if (entry.path().filename().string().starts_with("minecraft-")) return entry.path();
        }
        return {};
    }
    // The "result" of the last launch.process.result line.
    [[nodiscard]] json recorded_result() const {
        std::istringstream lines(launch_test_read(logs_dir(root_) / kDiagnosticsFileName));
        json result;
        for (std::string line; std::getline(lines, line);) {
            auto record = json::parse(line);
            if (record["stage"] == "launch.process.result") result = record["fields"]["result"];
        }
        return result;
    }

    veltra::test::RuntimeFolder runtime_;
    veltra::test::TempDir temp_;
    fs::path root_;
    ScriptedAccount account_;
    CancelSignal cancel_;
    std::atomic<pid_t> launch_thread_{0};
    LaunchReports reports_;
    LaunchSettings settings_;
};

TEST_F(LaunchGame, StartsProtectedAndEndsWithTheGame) {
    ::setenv("JAVA_TOOL_OPTIONS", "-Dleak=1", 1);
    ::setenv("CLASSPATH", "/leak", 1);
    control("exit_after_ms=2500\n");
    auto result = run();
    ::unsetenv("JAVA_TOOL_OPTIONS");
    ::unsetenv("CLASSPATH");
    ASSERT_TRUE(result) << result.error().message;

    std::vector<std::string> statuses;
    for (const auto& update : reports_.all()) statuses.push_back(update.status);
    ASSERT_EQ(statuses, (std::vector<std::string>{"Получение разрешения Veltra Game Auth", "Запуск процесса Minecraft",
                                                  "Minecraft запущен"}));
    EXPECT_TRUE(reports_.all()[2].detail.starts_with("PID "));
    EXPECT_EQ(account_.kinds(), std::vector<std::string>{"permit"});

    // The plan as written: the bootstrap first, the server to join, placeholders unexpanded.
    const json plan = json::parse(launch_test_read(logs_dir(root_) / "launch-plan.json"));
    const std::string bootstrap = (root_ / "runtime/veltra-auth/bootstrap-1.1.0.jar").string();
    EXPECT_EQ(plan["main_class"], "dev.veltra.auth.bootstrap.LaunchBootstrap");
    EXPECT_EQ(plan["classpath"][0], bootstrap);
    EXPECT_EQ(plan["jvm_arguments"][2],
              "../../../runtime/veltra-auth/bootstrap-1.1.0.jar:../../../shared/lib a.jar:lib/b.jar");
    EXPECT_EQ(plan["game_arguments"][1], "${auth_player_name}");
    EXPECT_EQ(plan["game_arguments"][10], "--quickPlayMultiplayer");
    EXPECT_EQ(plan["game_arguments"][11], "127.0.0.1:25565");
    const std::string args_file = launch_test_read(logs_dir(root_) / "launch-jvm.args");
    EXPECT_EQ(args_file,
              "\"-Xmx2G\"\n\"-cp\"\n\"../../../runtime/veltra-auth/bootstrap-1.1.0.jar:../../../shared/lib a.jar:lib/b.jar\"\n"
              "\"-Dname=\\\"quoted\\\"\"\n\"dev.veltra.auth.bootstrap.LaunchBootstrap\"");

    // What the game got: arguments, environment, standard input.
    const std::string got = report_of_standin();
    const std::string expected_args = "arg=@" + (logs_dir(root_) / "launch-jvm.args").string() +
                                      "\narg=--username\narg=Steve_01\narg=--uuid\narg=0f3c5a1e9b2d4c7e8a6f1d2e3f4a5b6c\n"
                                      "arg=--accessToken\narg=${auth_access_token}\narg=--userType\narg=legacy\n"
                                      "arg=--xuid\narg=\narg=--quickPlayMultiplayer\narg=127.0.0.1:25565\n";
    EXPECT_EQ(got.substr(0, expected_args.size()), expected_args);
    // The link's socket lies in the test's own runtime folder, not in a machine-wide fallback.
    EXPECT_TRUE(runtime_.holds_link_socket_named_in(got, "\nenv=VELTRA_GAME_AUTH_PIPE="))
        << "not in " << runtime_.path() << ":\n" << got;
    EXPECT_EQ(got.find("JAVA_TOOL_OPTIONS"), std::string::npos);
    EXPECT_EQ(got.find("env=CLASSPATH"), std::string::npos);
    EXPECT_NE(got.find("\nstdin=" + (root_ / "launcher.lock").string() + "\n"), std::string::npos) << got;
    const std::string log = launch_test_read(log_file());
    EXPECT_NE(log.find("standin out\n"), std::string::npos);
    EXPECT_NE(log.find("standin err\n"), std::string::npos);

    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(recorded_result(), (json{{"Ok", "exited_successfully"}}));
    EXPECT_TRUE(lock_game_files(root_));
}

TEST_F(LaunchGame, Endings) {
    struct Case {
        const char* name;
        std::string control;
        std::chrono::milliseconds deadline;
        std::string message_start;  ///< empty: success
        GameErrorKind kind = GameErrorKind::Process;
    };
    const Case cases[] = {
        {"exit 0 before the window", "window=none\nexit_after_ms=0\n", 20s,
         "Minecraft завершился до открытия окна. Код: 0. Журнал: "},
        {"exit 3 after the window", "exit_after_ms=2500\nexit_code=3\n", 20s,
         "Minecraft завершился с ошибкой. Код: 3. Журнал: "},
        {"killed by a signal", "exit_after_ms=2500\nsignal=9\n", 20s,
         "Minecraft завершился с ошибкой. Код: 137. Журнал: "},
        {"no window in time", "window=none\n", 1500ms, "Окно Minecraft не появилось за 5 минут. Журнал: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logs_dir(root_));
        control(c.control);
        settings_.window_deadline = c.deadline;
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().message, c.message_start + log_file().string());
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_EQ(recorded_result(), (json{{"Err", "Process"}}));
        EXPECT_TRUE(processes_in(game_dir(root_)).empty());
    }
}

TEST_F(LaunchGame, FlashingWindowCountsFromItsReturn) {
    control("flash_ms=300\nhidden_ms=400\nexit_after_ms=2500\n");
    auto launch = start();
    const auto started = reports_.wait_for("Запуск процесса Minecraft");
    const auto up = reports_.wait_for("Minecraft запущен");
    ASSERT_TRUE(started && up);
    // Shown 300 ms, hidden 400 ms, shown again: up no earlier than 500 ms after the return.
    EXPECT_GE(*up - *started, 1000ms);
    EXPECT_TRUE(launch.get());
}

TEST_F(LaunchGame, PlayerStopsInTheWaitAndInTheWatch) {
    for (const std::string stage : {"Запуск процесса Minecraft", "Minecraft запущен"}) {
        SCOPED_TRACE(stage);
        cancel_ = CancelSignal();
        const bool in_wait = stage != "Minecraft запущен";
        control(in_wait ? "window=none\n" : "");
        // The stop wakes the wait itself, not its next window search.
        settings_.window_tick = in_wait ? 10min : LaunchSettings{}.window_tick;
        settings_.window_deadline = in_wait ? 60s : 20s;
        auto launch = start();
        ASSERT_TRUE(reports_.wait_for(stage));
        // The stop comes once the game runs and is recorded.
        EXPECT_TRUE(veltra::test::poll_until([&] { return fs::exists(marker()); }, 10s))
            << "no " << marker() << "; reports: " << reports_.all().size();
        if (!in_wait) {
            // The watch sleeps while the game runs: only the game's end or the stop wakes it.
            std::future_status waited{};
            const auto sleeps = veltra::test::sleeps_during(launch_thread_, [&] { waited = launch.wait_for(1s); });
            EXPECT_EQ(waited, std::future_status::timeout);
            EXPECT_LE(sleeps, 2u) << "the watch woke " << sleeps << " times in 1 s";
        }
        cancel_.request_cancel();
        EXPECT_EQ(launch.wait_for(10s), std::future_status::ready) << "the stop did not end the launch";
        auto result = launch.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), game_error(GameErrorKind::Cancelled, "Запуск Minecraft отменён."));
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_TRUE(processes_in(game_dir(root_)).empty());
        EXPECT_EQ(recorded_result(), (json{{"Err", "Cancelled"}}));
    }
}

TEST_F(LaunchGame, ShutdownLeavesTheGameRunningWithTheLock) {
    control("");
    auto launch = start();
    ASSERT_TRUE(reports_.wait_for("Minecraft запущен"));
    cancel_.signal_shutdown();
    ASSERT_TRUE(launch.get());
    EXPECT_EQ(recorded_result(), (json{{"Ok", "detached"}}));
    auto running = check_running_game(veltra::test::held_root(root_));
    ASSERT_TRUE(running && running->has_value());
    // The launcher's own handle is closed; the game's standard input keeps the lock.
    auto busy = lock_game_files(root_);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, GameErrorKind::Busy);
    ::kill(-static_cast<pid_t>((*running)->pid), SIGKILL);
}

// The launcher shuts down while the game's identity request waits for a slow account worker:
// the link gives the request up, and the launch ends within a second.
TEST_F(LaunchGame, ShutdownWhileTheGameWaitsForTheAccountWorker) {
    account_.identity_delay = 60s;
    control("identity=1\n");
    auto launch = start();
    std::vector<std::string> asked;
    ASSERT_TRUE(
        veltra::test::poll_until([&] { return (asked = account_.kinds()).size() == 2; }, 20s))
        << "the account worker was asked " << asked.size() << " times";
    const auto stopped = std::chrono::steady_clock::now();
    cancel_.signal_shutdown();
    ASSERT_EQ(launch.wait_for(10s), std::future_status::ready) << "the launch still waits";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(asked, (std::vector<std::string>{"permit", "identity"}));
    EXPECT_TRUE(launch.get());
}

TEST_F(LaunchGame, CancelledBeforeTheStart) {
    control("");
    cancel_.request_cancel();
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Cancelled, "Операция отменена. Загруженные части сохранены."));
    EXPECT_FALSE(fs::exists(game_dir(root_) / "standin-report.txt"));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(lock_game_files(root_));
}

TEST_F(LaunchGame, UnwritableMarkerStopsTheGame) {
    control("");
    fs::create_directories(marker() / "occupied");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Process);
    EXPECT_TRUE(result.error().message.starts_with("Не удалось сохранить состояние Minecraft: "))
        << result.error().message;
    EXPECT_TRUE(processes_in(game_dir(root_)).empty());
    EXPECT_EQ(recorded_result(), (json{{"Err", "Process"}}));
}

TEST_F(LaunchGame, RefusalsBeforeTheGame) {
    {
        ::setenv("VELTRA_LOCAL_TEST", "1", 1);
        auto refused = run();
        ::unsetenv("VELTRA_LOCAL_TEST");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(account_.kinds().empty());
        EXPECT_FALSE(fs::exists(root_ / "launcher.lock"));
    }
    {
        account_.permit["identity"] = player_identity_json("Alex_01");
        auto refused = run();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, GameErrorKind::VeltraSession);
        EXPECT_FALSE(fs::exists(root_ / "launcher.lock"));
        account_.permit["identity"] = player_identity_json();
    }
    {
        auto held = lock_game_files(root_);
        ASSERT_TRUE(held);
        auto refused = run();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), game_error(GameErrorKind::Busy, kGameFilesBusy));
        EXPECT_FALSE(fs::exists(logs_dir(root_) / "launch-plan.json"));
    }
    {
        settings_.archives = AuthArchives{"auth mod bytes", "other bootstrap"};
        fs::create_directories(root_ / "runtime/veltra-auth");
        std::ofstream(root_ / "runtime/veltra-auth/bootstrap-1.1.0.jar") << "bootstrap bytes";
        auto refused = run();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, GameErrorKind::GameConfiguration);
        EXPECT_TRUE(lock_game_files(root_));  // released again
    }
}

// A folder of the launch's files swapped for a link to a copy of itself outside the game root,
// whose files differ, right before the launch writes or opens there: the copy stays as it was
// and nothing else appears outside, the launch refuses the link or goes on in the folder it
// holds, and with the folder back the next launch ends well.
TEST_F(LaunchGame, AFolderSwappedForALinkBeforeAFileOfTheLaunchChangesNothingOutside) {
    const fs::path outside = temp_ / "outside";
    const auto differ = [](const fs::path& copy) {
        for (const auto& entry : fs::recursive_directory_iterator(copy)) {
            if (entry.is_regular_file()) veltra::test::write_file(entry.path(), "the copy's");
        }
    };
    struct Case {
        const char* name;
        fs::path folder;
        std::string step;  ///< a part of the name the swap comes before
        fs::path missing;  ///< a file the launch then writes again
    };
    const Case cases[] = {
        {"the game folder before the mods are listed", game_dir(root_), "profiles/main/game/mods", {}},
        {"the mods before the auth mod is written", game_dir(root_) / "mods", ".veltra-auth-neoforge-",
         game_dir(root_) / "mods" / kAuthModFileName},
        {"runtime before the bootstrap is written", root_ / "runtime", ".bootstrap-1.1.0.jar.",
         root_ / "runtime/veltra-auth" / kBootstrapFileName},
        {"the logs before launch-plan.json is written", logs_dir(root_), ".launch-plan.json.", {}},
        {"the logs before launch-jvm.args is written", logs_dir(root_), ".launch-jvm.args.", {}},
        {"the logs before the game's log is opened", logs_dir(root_), "minecraft-", {}},
    };
    settings_.window_shown = 100ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control("exit_after_ms=1000\n");
        auto first = run();  // every file of the launch in place, so that the copy holds them
        ASSERT_TRUE(first) << first.error().message;
        if (!c.missing.empty()) fs::remove(c.missing);
        fs::remove_all(outside);
        fs::create_directories(outside);
        std::optional<GameResult<void>> ended;
        {
            veltra::test::SwapAtStep swap(veltra::test::real_folder(c.folder), outside, veltra::test::step_naming(c.step),
                                          differ);
            ended = run();
            ASSERT_TRUE(swap.swapped());
            if (!*ended) {
                EXPECT_EQ(ended->error().message, "Переход через ссылку в управляемой папке запрещён.");
            }
            EXPECT_EQ(veltra::test::entries_below(swap.copy()), swap.copied());
            const std::string copy = swap.copy().filename().string();
            EXPECT_EQ(swap.names_outside(), (std::vector<std::string>{copy, copy + "-link"}));
            ASSERT_TRUE(swap.swap_back());
        }
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_TRUE(processes_in(game_dir(root_)).empty());
        auto again = run();
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(recorded_result(), (json{{"Ok", "exited_successfully"}}));
    }
}

TEST(LaunchPieces, CommandArgumentsAndPlaceholders) {
    LaunchPlan plan;
    plan.game_arguments = {"${auth_access_token}", "--name=${auth_player_name}", "${clientid}", "${user_properties}"};
    const auth::Identity identity = *validate_game_identity(player_identity_json());
    auto arguments = game_command_arguments(plan, "/logs/launch-jvm.args", identity);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{"@/logs/launch-jvm.args", "${auth_access_token}",
                                                    "--name=Steve_01", "", "{}"}));
    for (const char* bad : {"--token=${auth_access_token}", "${version_name}"}) {
        plan.game_arguments = {bad};
        auto refused = game_command_arguments(plan, "/a", identity);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, std::string("Неподдерживаемый параметр версии: ") + bad);
    }
}

TEST(LaunchPieces, ServerAddresses) {
    auto v4 = resolve_game_server("127.0.0.1:25565");
    ASSERT_TRUE(v4);
    EXPECT_EQ(*v4, std::vector<GameServerAddress>{*game_server_address("127.0.0.1", 25565)});
    // The port by its value, as the address check reads it.
    auto padded = resolve_game_server("127.0.0.1:025565");
    ASSERT_TRUE(padded) << padded.error().message;
    EXPECT_EQ(*padded, std::vector<GameServerAddress>{*game_server_address("127.0.0.1", 25565)});
    auto v6 = resolve_game_server("[::1]:25566");
    ASSERT_TRUE(v6);
    EXPECT_EQ(*v6, std::vector<GameServerAddress>{*game_server_address("::1", 25566)});
    auto named = resolve_game_server("localhost:25565");
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_NE(std::find(named->begin(), named->end(), *game_server_address("127.0.0.1", 25565)), named->end());
    // Refusals of the lookup, each with the resolver's own text (in the process locale).
    const struct {
        std::string address;
        GameError expected;
    } refused[] = {
        // The reserved domain never resolves: the resolver does not know the name.
        {"no-such-host.invalid:25565",
         game_error(GameErrorKind::Io,
                    std::string("Ошибка файлов: ") + ::gai_strerror(EAI_NONAME))},
        // An empty host, which the resolver refuses without asking a server.
        {":25565", game_error(GameErrorKind::Io,
                              std::string("Ошибка файлов: ") + ::gai_strerror(EAI_NONAME))},
        // A host with a NUL is not looked up by its text before the NUL.
        {std::string("localhost\0.invalid:25565", 24),
         io_error_to_game_error(std::make_error_code(std::errc::invalid_argument))},
    };
    for (const auto& c : refused) {
        auto result = resolve_game_server(c.address);
        ASSERT_FALSE(result) << c.address;
        EXPECT_EQ(result.error(), c.expected) << c.address;
    }
}

// A root with Cyrillic letters and a space under the C locale: the game still starts.
class LaunchGameCyrillic : public LaunchGame {
protected:
    LaunchGameCyrillic() : LaunchGame("Игры Вельтра") {}
};

TEST_F(LaunchGameCyrillic, StartsUnderTheCLocale) {
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    control("exit_after_ms=2500\n");
    auto result = run();
    ASSERT_TRUE(result) << result.error().message;
    const std::string got = report_of_standin();
    EXPECT_NE(got.find("\nenv=LC_ALL=C.UTF-8\n"), std::string::npos);
    EXPECT_NE(got.find("arg=@" + (logs_dir(root_) / "launch-jvm.args").string() + "\n"), std::string::npos);
}

TEST_F(LaunchGame, WithoutDisplayTheHandoverCounts) {
    ::unsetenv("DISPLAY");
    control("window=none\nidentity=1\nexit_after_ms=2500\n");
    auto result = run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_NE(report_of_standin().find("identity={\"game_uuid\":"), std::string::npos);
    EXPECT_EQ(account_.kinds(), (std::vector<std::string>{"permit", "identity"}));
}

// Whether a window manager holds the redirection of the root window's children on the display.
bool window_manager_running() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool running = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
        running = attributes != nullptr && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
        std::free(attributes);
    }
    xcb_disconnect(connection);
    return running;
}

TEST_F(LaunchGame, UnderAReparentingWindowManager) {
    if (!fs::exists("/usr/bin/twm")) GTEST_SKIP() << "twm is not installed";
    // twm on the test's own display. Left to its defaults it places a new window by hand and
    // holds the whole X server until a click; this configuration places windows itself. Under
    // a UTF-8 locale it may find no fonts and end, hence the C locale.
    std::ofstream(temp_ / "twmrc") << "RandomPlacement\nNoGrabServer\n";
    platform::ChildCommand twm;
    twm.program = "/usr/bin/twm";
    twm.arguments = {"-f", (temp_ / "twmrc").string()};
    for (auto& entry : platform::current_environment()) {
        if (!entry.starts_with("LC_ALL=")) twm.environment.push_back(entry);
    }
    twm.environment.push_back("LC_ALL=C");
    twm.stdin_mode = platform::ChildStream::Null;
    twm.stdout_mode = twm.stderr_mode = platform::ChildStream::File;
    twm.stdout_file = twm.stderr_file = temp_ / "twm.log";
    // It ignores SIGTERM: its handle kills it at the end, the kernel if the test dies first.
    twm.die_with_launcher = true;
    auto manager = platform::ChildProcess::start(std::move(twm));
    ASSERT_TRUE(manager) << manager.error().message();
    ASSERT_TRUE(veltra::test::poll_until(window_manager_running, 20s))
        << "twm does not manage the display; its log: " << launch_test_read(temp_ / "twm.log");
    control("exit_after_ms=2500\n");
    auto result = run();
    EXPECT_TRUE(result) << result.error().message;
    EXPECT_TRUE(window_manager_running()) << "twm ended early; its log: " << launch_test_read(temp_ / "twm.log");
}

}  // namespace launch_game_test
}  // namespace veltra::game
