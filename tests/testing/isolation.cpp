/*
 * Starts a private X server, session bus and keyring for a test program and points the environment
 * at them. The use_own functions each keep their servers in a function-local static, so the first
 * call starts them, later calls see the same result, and they end when the program exits. A
 * constructor that fails leaves its reason in a failure text instead of throwing, and the
 * environment is changed only after a success. The keyring depends on the bus: the bus must name
 * its address before the keyring can be started on it and asked for its default collection.
 * RuntimeFolder is separate and lasts only as long as its object.
 */
#include "testing/isolation.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <system_error>

#include "platform/process.h"
#include "testing/child.h"
#include "testing/poll.h"

namespace veltra::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Applies to each wait by itself: the display number, the bus address and the keyring's first good
// answer. Bus and keyring together can therefore take about twice this long.
constexpr auto kServerStartLimit = 30s;

// An unreadable file gives an empty text, so a failure message can still be put together when a
// server never wrote its log.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One Xvfb for the whole program. Its children tie it to the spawning thread of the platform
// layer, which lives as long as the program, so the death signal comes only with the program.
class PrivateDisplay {
public:
    // Ends with either name_ or failure_ set. Each early return leaves the members it did not
    // reach empty, and the destructor relies on that.
    PrivateDisplay() {
        char log_name[] = "/tmp/veltra-xvfb-XXXXXX";
        // mkstemp writes the chosen name into the array, which is why it is no string constant.
        // Only the name is needed, since the child's standard error is given as a path.
        const int log_fd = ::mkstemp(log_name);
        if (log_fd < 0) {
            failure_ = "no file for its log";
            return;
        }
        ::close(log_fd);
        log_ = log_name;

        platform::ChildCommand command;
        command.program = "/usr/bin/Xvfb";
        // The display number comes on standard output once the server accepts clients.
        command.arguments = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "+extension", "GLX",
                             "+render", "-noreset", "-nolisten", "tcp"};
        command.environment = platform::current_environment();
        command.stdin_mode = platform::ChildStream::Null;
        command.stdout_mode = platform::ChildStream::Pipe;
        command.stderr_mode = platform::ChildStream::File;
        command.stderr_file = log_;
        command.die_with_launcher = true;
        auto started = platform::ChildProcess::start(std::move(command));
        if (!started) {
            failure_ = "could not start /usr/bin/Xvfb: " + started.error().message();
            return;
        }
        server_.emplace(std::move(*started));
        const platform::UniqueFd out = server_->take_stdout();
        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
        // The number may come in pieces, so only the newline ends the wait: "9" followed by "9\n"
        // is display 99, not 9.
        while (said.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wanted{out.get(), POLLIN, 0};
            // The time left is checked before the call because poll takes a negative timeout as a
            // wait without end.
            if (left <= 0ms || ::poll(&wanted, 1, static_cast<int>(left.count())) == 0) {
                failure_ = "no display number after " + std::to_string(kServerStartLimit.count()) + " s";
                break;
            }
            char buffer[64];
            const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the pipe: the server closed its output before a whole line came.
            if (n <= 0) {
                failure_ = "it ended before naming its display";
                break;
            }
            said.append(buffer, static_cast<std::size_t>(n));
        }
        int number = -1;
        if (failure_.empty()) {
            // The number must reach right up to the newline: "99\n" is taken, "99x\n" is not.
            // Reading *end stays in bounds because the loop ended without a failure only if the
            // text holds a newline.
            const auto [end, error] = std::from_chars(said.data(), said.data() + said.size(), number);
            if (error != std::errc() || *end != '\n') failure_ = "it named no display: \"" + said + "\"";
        }
        if (failure_.empty()) {
            name_ = ":" + std::to_string(number);
        } else {
            // The log is copied into the message now, since the destructor removes the file.
            failure_ += "; its log:\n" + file_text(log_);
        }
    }

    ~PrivateDisplay() {
        // Asked first, so that it removes its socket and lock file; killed if it lingers.
        if (server_ && server_->has_handle()) {
            ::kill(server_->pid(), SIGTERM);
            (void)server_->wait_for(5s);
        }
        // The server goes before its log file does. This is also the path for a server that was
        // never started, where the optional is empty.
        server_.reset();
        std::error_code ignored;
        if (!log_.empty()) fs::remove(log_, ignored);
    }

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    std::optional<platform::ChildProcess> server_;
    fs::path log_;
    std::string name_;
    // Empty as long as nothing went wrong; the constructor tests it between its steps.
    std::string failure_;
};

// Whether the Secret Service on `bus` answers and has a default collection (the keyring's
// login collection, made and unlocked with the password); `seen` says what the call got.
bool default_collection_ready(GDBusConnection* bus, std::string& seen) {
    GError* error = nullptr;
    // The call waits at most 5 s for an answer, and without auto-start a missing service is an
    // error at once, which the caller's polling takes as "not yet".
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (reply == nullptr) {
        seen = error->message;
        g_error_free(error);
        return false;
    }
    // The "&o" format lends a pointer into the reply, so the text is copied and compared before
    // the reply is released.
    const gchar* collection = nullptr;
    g_variant_get(reply, "(&o)", &collection);
    seen = std::string("the default collection is ") + collection;
    // ReadAlias answers with the path "/" when no collection has the alias.
    const bool ready = std::string_view(collection) != "/";
    g_variant_unref(reply);
    return ready;
}

// A session bus and a gnome-keyring on it for this program alone. Their sockets and the
// keyring's files live in one folder of their own: a keyring finds another through its control
// socket in XDG_RUNTIME_DIR and would unlock that one instead of starting. Both are tied to the
// program as the display is (testing/child.h).
class PrivateKeyring {
public:
    PrivateKeyring() {
        char folder[] = "/tmp/veltra-keyring-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            failure_ = "no folder for it";
            return;
        }
        folder_ = folder;
        std::error_code ignored;
        fs::create_directory(folder_ / "runtime", ignored);
        fs::create_directory(folder_ / "data", ignored);
        // The order is fixed, as the keyring's environment needs the address start_bus stores. If
        // the bus fails, the keyring is not tried and its log adds nothing to the message.
        if (!start_bus() || !start_keyring()) {
            failure_ += "; the logs:\n" + file_text(folder_ / "bus.log") +
                        file_text(folder_ / "keyring.log");
        }
    }

    // The keyring ends before the bus it talks to, and both before the folder that holds their
    // sockets, logs and data is removed.
    ~PrivateKeyring() {
        keyring_.reset();
        bus_.reset();
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    // The daemon stays in the foreground, so the child held in bus_ is the bus itself. It prints
    // its address as one line on standard output, and that line becomes address_.
    bool start_bus() {
        platform::ChildCommand command;
        command.program = "/usr/bin/dbus-daemon";
        // No service starts on demand (session-bus.conf): a call before the keyring is up fails
        // at once instead of starting a keyring nobody unlocked.
        command.arguments = {"--config-file=" VELTRA_TEST_SESSION_BUS_CONFIG, "--nofork",
                             "--print-address=1", "--address=unix:dir=" + folder_.string()};
        command.environment = platform::current_environment();
        command.stderr_mode = platform::ChildStream::File;
        command.stderr_file = folder_ / "bus.log";
        bus_.emplace(std::move(command));
        const auto address = bus_->read_line(kServerStartLimit);
        if (!address || address->empty()) {
            failure_ = "the session bus named no address (" + bus_->output() + ")";
            return false;
        }
        address_ = *address;
        return true;
    }

    // Starts the daemon, hands it the password, then asks over a connection of its own until the
    // default collection exists. True only when it was seen.
    bool start_keyring() {
        platform::ChildCommand command;
        command.program = "/usr/bin/gnome-keyring-daemon";
        // With a password on standard input it makes the login keyring, unlocked, and makes it
        // the default collection.
        command.arguments = {"--foreground", "--unlock", "--components=secrets"};
        // The data folder is private too, so the login keyring is made fresh here and the user's
        // own keyring files are not used.
        command.environment = environment_with({"DBUS_SESSION_BUS_ADDRESS=" + address_,
                                                "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                                                "XDG_DATA_HOME=" + (folder_ / "data").string()});
        command.stderr_mode = platform::ChildStream::File;
        command.stderr_file = folder_ / "keyring.log";
        keyring_.emplace(std::move(command));
        if (!keyring_->started() || !keyring_->write_input("veltra-test")) {
            failure_ = "the keyring did not start (" + keyring_->output() + ")";
            return false;
        }
        // The password went in without a newline; the end of input marks where it stops.
        keyring_->close_input();
        GError* error = nullptr;
        // A private connection by address, because DBUS_SESSION_BUS_ADDRESS does not name this bus
        // until use_own_keyring sets it after success. The message bus flag makes GIO register
        // with the bus, which calls to a named service need.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus == nullptr) {
            failure_ = std::string("no connection to the session bus: ") + error->message;
            g_error_free(error);
            return false;
        }
        // Overwritten by each try, so a timeout reports the last answer or error.
        std::string seen;
        const bool ready =
            poll_until([&] { return default_collection_ready(bus, seen); }, kServerStartLimit);
        // Closed and released whatever the outcome, before the result is looked at.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        if (!ready)
            failure_ = "the keyring did not answer in " +
                       std::to_string(kServerStartLimit.count()) + " s: " + seen;
        return ready;
    }

    fs::path folder_;
    std::optional<TestChild> bus_;
    std::optional<TestChild> keyring_;
    std::string address_;
    std::string failure_;
};

}  // namespace

// A failed start is not tried again: the static object stays, and later calls print the same
// reason and return false.
bool use_own_keyring() {
    static PrivateKeyring keyring;
    if (!keyring.failure().empty()) {
        std::cerr << "the test's own keyring did not start: " << keyring.failure() << std::endl;
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
    return true;
}

bool use_own_display() {
    static PrivateDisplay display;
    if (display.name().empty()) {
        std::cerr << "the test's own X display did not start: " << display.failure() << std::endl;
        return false;
    }
    ::setenv("DISPLAY", display.name().c_str(), 1);
    return true;
}

RuntimeFolder::RuntimeFolder() {
    char pattern[] = "/tmp/vr-XXXXXX";
    // Aborts instead of going on, since a test would otherwise work in the user's real runtime
    // folder.
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("could not make a runtime folder");
        std::abort();
    }
    path_ = pattern;
    // The value is copied because the setenv below may invalidate the pointer from getenv. The
    // flag tells a variable set to nothing from one not set, so the destructor can restore either.
    if (const char* earlier = std::getenv("XDG_RUNTIME_DIR")) {
        earlier_ = earlier;
        had_earlier_ = true;
    }
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

// Objects whose lives overlap must end in reverse order, or an earlier one's folder comes back as
// the value after it was removed.
RuntimeFolder::~RuntimeFolder() {
    if (had_earlier_) {
        ::setenv("XDG_RUNTIME_DIR", earlier_.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Compares paths as text and does not look at the disk: "veltra/a" under path_ matches,
// "veltra/b/a" does not.
bool RuntimeFolder::holds_link_socket(const std::string& socket) const {
    return fs::path(socket).parent_path() == path_ / "veltra";
}

bool RuntimeFolder::holds_link_socket_named_in(const std::string& text, const std::string& entry) const {
    const auto at = text.find(entry);
    if (at == std::string::npos) return false;
    const auto start = at + entry.size();
    // With entry "env: A=" at the start of the text, start is 7, and a newline at 25 gives the 18
    // characters between. Without a newline the count is huge and substr stops at the end of the
    // text.
    return holds_link_socket(text.substr(start, text.find('\n', start) - start));
}

}  // namespace veltra::test
