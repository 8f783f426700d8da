// The world's stand-in game started the way the launcher starts the game (bootstrap first on
// the class path, the loader's module path, the auth mod in mods/) and speaking the real game
// link: it takes the launch identity over once, proves itself to the world's game server with
// a proof the account API issued, and ends as its control file says.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devserver/game_server.h"
#include "devserver/services/account_api.h"
#include "game/launch/game_link.h"
#include "game/launch/launch_plan.h"
#include "platform/x11_windows.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/isolation.h"
#include "testing/poll.h"
#include "testing/temp_dir.h"
#include "testing/world.h"
#include "installed_client.h"

extern char** environ;

namespace veltra::game {
namespace standin_game_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kJavaDir = fs::path(VELTRA_TEST_BINARY_DIR) / "java";
constexpr const char* kNeoForge = "21.1.77";
constexpr const char* kPlayerEmail = "standin@veltra.example";

void copy_into(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

struct Ending {
    bool exited = false;  ///< false: still running at the deadline (then killed)
    int code = -1;
};

// Starts `argv` (argv[0] is looked up in PATH) in `working` with standard input from `stdin_path`
// and both outputs into `log_path`; with `link`, the link's name is in the environment and the
// child's pid is the link's one client.
pid_t spawn_game(std::vector<std::string> args, GameAuthPipe* link, const fs::path& working, const fs::path& stdin_path,
                 const fs::path& log_path) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string_view(*variable).starts_with("VELTRA_GAME_AUTH_PIPE=")) continue;
        environment.emplace_back(*variable);
    }
    if (link != nullptr) environment.push_back("VELTRA_GAME_AUTH_PIPE=" + link->name());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string in_path = stdin_path.string();
    const std::string out_path = log_path.string();
    const std::string directory = working.string();

    // The game ends with the test, whatever way the test ends.
    const pid_t pid = veltra::test::fork_tied_child();
    if (pid == 0) {
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
            ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (link != nullptr) link->set_client_pid(pid);
    return pid;
}

// Waits until the log holds `text` (true) or the game ends or time runs out (false).
bool wait_for_log_line(pid_t pid, const fs::path& log_path, const std::string& text, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (veltra::test::read_file(log_path).find(text) != std::string::npos) return true;
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) {
            return veltra::test::read_file(log_path).find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Waits for the game's end; kills it when it is still running at the deadline.
Ending wait_for_game_end(pid_t pid, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return {true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return {};
}

void kill_game(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A signed-in player of an account API and the world's game server trusting it; the link
// handler answers as the launcher's side does: the launch identity, and the account API's
// proof for each connection the game asks about.
struct GameWorld {
    GameWorld() {
        api.add_account(kPlayerEmail, "Player_1", "secret-password");
        const auto login =
            api.handle("POST", "/v1/login", json{{"email", kPlayerEmail}, {"password", "secret-password"}}.dump(), "");
        token = json::parse(login.body, nullptr, false).value("access_token", "");
        identity = json::parse(api.handle("GET", "/v1/game/identity", "", token).body, nullptr, false);
        started = !token.empty() && identity.is_object() && server.start().has_value();
    }
    ~GameWorld() { server.stop(); }
    GameWorld(const GameWorld&) = delete;
    GameWorld& operator=(const GameWorld&) = delete;

    [[nodiscard]] std::string server_address() const { return "127.0.0.1:" + std::to_string(server.port()); }
    [[nodiscard]] std::string uuid_without_dashes() const {
        std::string uuid = identity["game_uuid"];
        std::erase(uuid, '-');
        return uuid;
    }

    GameLinkHandler handler(std::string handed_nickname) {
        return [this, handed_nickname](const Challenge& challenge,
                                       const CancelSignal&) -> GameResult<json> {
            if (challenge.operation == "launch_identity") {
                ++identity_requests;
                return json{{"status", "veltra_identity"},
                            {"nickname", handed_nickname},
                            {"game_uuid", identity["game_uuid"]},
                            {"server_address", server_address()}};
            }
            ++prove_requests;
            const auto permit =
                api.handle("POST", "/v1/game/permit", json{{"server_id", "veltramine"}}.dump(), token);
            const json body = {{"server_id", "veltramine"},
                               {"connection_id", challenge.connection_id},
                               {"challenge_id", challenge.challenge_id},
                               {"nonce", challenge.nonce},
                               {"server_public_key", challenge.server_public_key},
                               {"client_public_key", challenge.client_public_key},
                               {"permit", json::parse(permit.body)["permit"]}};
            const auto proof = api.handle("POST", "/v1/game/prove", body.dump(), token);
            if (proof.status != 200) return fail(connection_auth_error("proof refused"));
            return json::parse(proof.body);
        };
    }

    std::unique_ptr<GameAuthPipe> link(std::string handed_nickname = "Player_1") {
        auto made = GameAuthPipe::create("veltramine", {*game_server_address("127.0.0.1", server.port())},
                                         handler(std::move(handed_nickname)));
        EXPECT_TRUE(made.has_value());
        return made ? std::move(*made) : nullptr;
    }

    devserver::AccountApiService api{"accounts.standin-game.test"};
    devserver::GameServerStandIn server{api};
    std::string token;
    json identity;
    bool started = false;
    std::atomic<int> identity_requests{0};
    std::atomic<int> prove_requests{0};
};

class StandInGame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(veltra::test::use_own_display());
        ASSERT_TRUE(world.started);
        // An installed client as the launcher leaves it: the patched client under the
        // libraries, the loader's jars, the auth mod in the game's mods folder.
        libraries = dir.path() / "libraries";
        game_dir = dir.path() / "game";
        copy_into(kJavaDir / "standin-client.jar", libraries / "net/neoforged/neoforge" / kNeoForge /
                                                       (std::string("neoforge-") + kNeoForge + "-client.jar"));
        for (const char* name : {"bootstraplauncher", "fml-loader", "securejarhandler"}) {
            copy_into(kJavaDir / (std::string("standin-") + name + ".jar"), libraries / "loader" / (std::string(name) + ".jar"));
        }
        copy_into(kJavaDir / "veltra-auth-mod.jar", game_dir / "mods" / "veltra-auth-neoforge-1.21.1-1.0.0.jar");
        copy_into(kJavaDir / "veltra-bootstrap.jar", dir.path() / "runtime/veltra-auth/bootstrap-1.1.0.jar");
        veltra::test::write_file(dir.path() / "launcher.lock", "");
    }

    void control(const std::string& lines) { veltra::test::write_file(game_dir / "veltra-standin.properties", lines); }

    // The game started by hand the way the launcher starts it.
    pid_t start(GameAuthPipe* link) {
        const std::string module_path = (libraries / "loader/bootstraplauncher.jar").string() + ":" +
                                        (libraries / "loader/fml-loader.jar").string() + ":" +
                                        (libraries / "loader/securejarhandler.jar").string();
        return spawn_game({"java",
                           "-cp", (dir.path() / "runtime/veltra-auth/bootstrap-1.1.0.jar").string(),
                           "-DlibraryDirectory=" + libraries.string(),
                           "-p", module_path,
                           "--add-modules", "ALL-MODULE-PATH",
                           "--add-opens", "java.base/java.util.jar=cpw.mods.securejarhandler",
                           "--add-exports", "java.base/sun.security.util=cpw.mods.securejarhandler",
                           "dev.veltra.auth.bootstrap.LaunchBootstrap",
                           "--username", "Player_1",
                           "--uuid", world.uuid_without_dashes(),
                           "--gameDir", game_dir.string(),
                           "--fml.neoForgeVersion", kNeoForge,
                           "--fml.mcVersion", "1.21.1",
                           "--launchTarget", "forgeclient",
                           "--quickPlayMultiplayer", world.server_address()},
                          link, game_dir, dir.path() / "launcher.lock", dir.path() / "game.log");
    }

    std::string log() const { return veltra::test::read_file(dir.path() / "game.log"); }
    bool wait_for_line(pid_t pid, const std::string& text) { return wait_for_log_line(pid, dir.path() / "game.log", text); }

    veltra::test::RuntimeFolder runtime;
    GameWorld world;
    veltra::test::TempDir dir;
    fs::path libraries;
    fs::path game_dir;
};

TEST_F(StandInGame, JoinsTheServerThroughTheModAfterItsWindow) {
    auto pipe = world.link();
    ASSERT_TRUE(pipe);
    const pid_t pid = start(pipe.get());
    const bool joined = wait_for_line(pid, "join: ");
    const std::string output = log();
    kill_game(pid);
    ASSERT_TRUE(joined) << output;

    EXPECT_NE(output.find("[loader] constructing mod veltra_auth"), std::string::npos) << output;
    EXPECT_NE(output.find("join: admitted as Player_1 (welcome Player_1)"), std::string::npos) << output;
    EXPECT_EQ(world.identity_requests, 1);
    EXPECT_EQ(world.prove_requests, 1);
    const auto outcomes = world.server.outcomes();
    EXPECT_EQ(outcomes, std::vector<std::string>{"admitted Player_1"});

    // What the game logs of its start: arguments, the link's name, its standard input.
    EXPECT_NE(output.find("arg: --quickPlayMultiplayer\n"), std::string::npos);
    EXPECT_EQ(output.find("arg: --fml.neoForgeVersion"), std::string::npos) << "the loader keeps its own arguments";
    EXPECT_NE(output.find("env: VELTRA_GAME_AUTH_PIPE=" + pipe->name() + "\n"), std::string::npos);
    EXPECT_TRUE(runtime.holds_link_socket(pipe->name())) << pipe->name();
    EXPECT_NE(output.find("stdin: " + (dir.path() / "launcher.lock").string() + "\n"), std::string::npos) << output;
    const auto shown = output.find("window: shown");
    ASSERT_NE(shown, std::string::npos) << output;
    EXPECT_LT(shown, output.find("join: "));
}

TEST_F(StandInGame, EndsAsItsControlFileSays) {
    struct Case {
        const char* label;
        const char* control;
        int code;
        std::vector<const char*> lines;    // in the log
        std::vector<const char*> absent;   // not in the log
    };
    const std::vector<Case> cases = {
        {"exit 3 without a window", "window=none\nexit_after_ms=0\nexit_code=3\njoin=false\n", 3, {"exit: 3"},
         {"window: shown"}},
        {"exit 0 before a late window", "window=late\nwindow_delay_ms=20000\nexit_after_ms=300\njoin=false\n", 0,
         {"exit: 0"}, {"window: shown"}},
        {"a window for 300 ms, then none", "window=flash\nflash_ms=300\nexit_after_ms=2000\njoin=false\n", 0,
         {"window: shown", "window: hidden", "exit: 0"}, {}},
    };
    for (const auto& c : cases) {
        control(c.control);
        auto pipe = world.link();
        ASSERT_TRUE(pipe);
        const Ending ending = wait_for_game_end(start(pipe.get()));
        const std::string output = log();
        EXPECT_TRUE(ending.exited) << c.label;
        EXPECT_EQ(ending.code, c.code) << c.label << "\n" << output;
        for (const char* line : c.lines) EXPECT_NE(output.find(line), std::string::npos) << c.label << ": " << line;
        for (const char* line : c.absent) EXPECT_EQ(output.find(line), std::string::npos) << c.label << ": " << line;
    }
    EXPECT_TRUE(world.server.outcomes().empty());
}

// Without a window manager the game's window has no close control: a person who clicks it and
// presses Escape or Ctrl+Q ends the game as closing its window would; another key does not.
TEST_F(StandInGame, EscapeOrCtrlQInItsWindowQuits) {
    struct Case {
        const char* label;
        std::vector<std::string> presses;  // after the click, in order
        const char* control;
        int code;
        const char* quit;  // the game's line
    };
    const Case cases[] = {
        {"Escape", {"ESCAPE"}, "join=false\n", 0, "window: quit by Escape"},
        {"Ctrl+Q after a plain Q", {"Q", "CONTROL+Q"}, "join=false\nexit_code=4\n", 4,
         "window: quit by Ctrl+Q"},
    };
    platform::X11WindowFinder display;
    ASSERT_TRUE(display.connected());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        control(c.control);
        auto pipe = world.link();
        ASSERT_TRUE(pipe);
        const pid_t game = start(pipe.get());
        // Its window is there as the launcher sees a game window: viewable, and named by pid.
        ASSERT_TRUE(veltra::test::poll_until([&] { return display.has_window_of(game); }, 60s))
            << log();
        // With no window manager the 427×240 window opens at the display's top left corner.
        std::vector<std::string> press = {"java", "-jar", (kJavaDir / "press-keys.jar").string(),
                                          "--click", "213,120"};
        press.insert(press.end(), c.presses.begin(), c.presses.end());
        const fs::path pressed = dir.path() / "pressed.log";
        const Ending presser =
            wait_for_game_end(spawn_game(press, nullptr, dir.path(), "/dev/null", pressed));
        EXPECT_TRUE(presser.exited && presser.code == 0) << veltra::test::read_file(pressed);

        const Ending ending = wait_for_game_end(game, 30s);
        const std::string output = log();
        EXPECT_TRUE(ending.exited) << output << veltra::test::read_file(pressed);
        EXPECT_EQ(ending.code, c.code) << output;
        EXPECT_NE(output.find(std::string(c.quit) + "\n"), std::string::npos) << output;
    }
}

TEST_F(StandInGame, DoesNotRunOutsideTheLauncherOrForAnotherPlayer) {
    control("window=none\nexit_after_ms=0\n");
    {
        // No game link in the environment: the bootstrap stops before the loader.
        const Ending ending = wait_for_game_end(start(nullptr));
        const std::string output = log();
        EXPECT_EQ(ending.code, 1) << output;
        EXPECT_NE(output.find("must be started from the Veltra launcher"), std::string::npos) << output;
        EXPECT_EQ(output.find("[loader]"), std::string::npos) << output;
    }
    {
        // The launcher hands over another player than the command line names: the mod stops
        // the game before the client runs.
        auto pipe = world.link("Other_22");
        ASSERT_TRUE(pipe);
        const Ending ending = wait_for_game_end(start(pipe.get()));
        const std::string output = log();
        EXPECT_EQ(ending.code, 1) << output;
        EXPECT_NE(output.find("[loader] mod veltra_auth failed"), std::string::npos) << output;
        EXPECT_EQ(output.find("Veltra stand-in client"), std::string::npos) << output;
        EXPECT_EQ(world.identity_requests, 1);
    }
}

// The world's client as the launcher's own install leaves it, its plan built from the world's
// version documents, and the launch's rewrite made by hand (the bootstrap first on the class
// path and as the main class, the player's values, the server to join): the stand-in loader
// starts from the documents' module path and the game proves itself to the game server.
TEST(InstalledWorldClient, ProvesItselfToTheGameServer) {
    GameWorld game;
    ASSERT_TRUE(game.started);
    veltra::test::WorldOptions options;
    options.game_asset_objects = 12;
    veltra::test::World world(std::move(options));
    ASSERT_TRUE(world.ok());
    veltra::test::TempDir dir;
    const fs::path root = dir.path() / "game root";
    auto plan = testing::install_world_client(world, root);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");

    const fs::path bootstrap = root / "runtime/veltra-auth/bootstrap-1.1.0.jar";
    copy_into(kJavaDir / "veltra-bootstrap.jar", bootstrap);
    copy_into(kJavaDir / "veltra-auth-mod.jar", plan->working_directory / "mods/veltra-auth-neoforge-1.21.1-1.0.0.jar");
    auto relative = relative_to_game_dir(root, plan->working_directory, bootstrap);
    ASSERT_TRUE(relative) << relative.error().message;
    ASSERT_TRUE(protected_classpath(plan->jvm_arguments, *relative));
    const PlaceholderTable player = {{"auth_player_name", "Player_1"}, {"auth_uuid", game.uuid_without_dashes()},
                                     {"auth_xuid", ""},               {"clientid", ""},
                                     {"user_type", "legacy"}};
    std::vector<std::string> args = {plan->java.string()};
    for (const auto* list : {&plan->jvm_arguments, &plan->game_arguments}) {
        for (const auto& argument : *list) {
            auto expanded = expand_launch_template(argument, player);
            ASSERT_TRUE(expanded) << argument;
            args.push_back(std::move(*expanded));
        }
        if (list == &plan->jvm_arguments) args.emplace_back("dev.veltra.auth.bootstrap.LaunchBootstrap");
    }
    args.emplace_back("--quickPlayMultiplayer");
    args.push_back(game.server_address());

    veltra::test::write_file(root / "launcher.lock", "");
    auto pipe = game.link();
    ASSERT_TRUE(pipe);
    const fs::path log_path = dir.path() / "game.log";
    const pid_t pid = spawn_game(args, pipe.get(), plan->working_directory, root / "launcher.lock", log_path);
    const bool joined = wait_for_log_line(pid, log_path, "join: ");
    const std::string output = veltra::test::read_file(log_path);
    kill_game(pid);
    ASSERT_TRUE(joined) << output;
    EXPECT_NE(output.find("[loader] constructing mod veltra_auth"), std::string::npos) << output;
    EXPECT_NE(output.find("join: admitted as Player_1"), std::string::npos) << output;
    EXPECT_EQ(game.identity_requests, 1);
    EXPECT_EQ(game.server.outcomes(), std::vector<std::string>{"admitted Player_1"});
}

}  // namespace standin_game_test
}  // namespace veltra::game
