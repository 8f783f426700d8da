// A small program that plays the game for the launch tests, started in place of Java. It
// reads "standin-control.txt" in its working folder (key=value lines), writes what it got
// (arguments, environment, what its standard input is) to "standin-report.txt" there, may
// ask the launcher for its launch identity over the game link, and opens an X11 window with
// _NET_WM_PID set: at once, late, flashing, or never; then it exits with a given code, kills
// itself with a signal, or stays until it is killed (at most two minutes).
//
// Control keys: identity=1, window=none, window_delay_ms, flash_ms (shown this long, hidden,
// shown again after hidden_ms, 200 by default), exit_after_ms, exit_code, signal.

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::map<std::string, std::string> read_control() {
    std::map<std::string, std::string> control;
    std::ifstream in("standin-control.txt");
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) control[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return control;
}

long number(const std::map<std::string, std::string>& control, const std::string& key, long fallback) {
    const auto it = control.find(key);
    return it == control.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One launch_identity exchange; the reply's JSON text, or "rejected"/"failed".
std::string ask_identity() {
    const char* path = std::getenv("VELTRA_GAME_AUTH_PIPE");
    if (!path) return "no pipe";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return "failed";
    const std::string body = R"({"operation":"launch_identity"})";
    const std::uint32_t n = static_cast<std::uint32_t>(body.size());
    const unsigned char head[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    std::string request(reinterpret_cast<const char*>(head), 4);
    request += body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return "failed";
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
        if (reply.size() >= 4) {
            const std::uint32_t length = (std::uint32_t(static_cast<unsigned char>(reply[0])) << 24) |
                                         (std::uint32_t(static_cast<unsigned char>(reply[1])) << 16) |
                                         (std::uint32_t(static_cast<unsigned char>(reply[2])) << 8) |
                                         std::uint32_t(static_cast<unsigned char>(reply[3]));
            if (reply.size() >= 4 + length) {
                reply = reply.substr(4, length);
                const char ack = 1;
                (void)::send(fd, &ack, 1, MSG_NOSIGNAL);
                ::close(fd);
                return reply;
            }
        }
    }
    ::close(fd);
    return "failed";
}

struct Window {
    xcb_connection_t* connection = nullptr;
    xcb_window_t id = 0;

    bool open() {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 320, 240, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        static constexpr char kName[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        std::free(atom);
        return true;
    }
    void show(bool on) {
        if (on) {
            xcb_map_window(connection, id);
        } else {
            xcb_unmap_window(connection, id);
        }
        xcb_flush(connection);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // It ends with the test program that started it, also when ctest's timeout kills that.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;
    const auto control = read_control();
    {
        std::ofstream report("standin-report.txt");
        for (int i = 1; i < argc; ++i) report << "arg=" << argv[i] << "\n";
        for (char** entry = environ; *entry; ++entry) report << "env=" << *entry << "\n";
        char target[4096] = {};
        const ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
        report << "stdin=" << (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "") << "\n";
        if (number(control, "identity", 0) == 1) report << "identity=" << ask_identity() << "\n";
    }
    std::fprintf(stdout, "standin out\n");
    std::fprintf(stderr, "standin err\n");
    std::fflush(nullptr);

    Window window;
    const bool wants_window = control.count("window") == 0 || control.at("window") != "none";
    if (wants_window) {
        sleep_ms(number(control, "window_delay_ms", 0));
        if (!window.open()) return 90;
        window.show(true);
        if (const long flash = number(control, "flash_ms", 0); flash > 0) {
            sleep_ms(flash);
            window.show(false);
            sleep_ms(number(control, "hidden_ms", 200));
            window.show(true);
        }
    }
    if (const long after = number(control, "exit_after_ms", -1); after >= 0) {
        sleep_ms(after);
        if (const long signal = number(control, "signal", 0); signal > 0) ::raise(static_cast<int>(signal));
        return static_cast<int>(number(control, "exit_code", 0));
    }
    sleep_ms(120'000);
    return 0;
}
