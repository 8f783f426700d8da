#include "testing/isolation.h"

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

namespace veltra::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kServerStartLimit = 30s;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One Xvfb for the whole program. Its children tie it to the spawning thread of the platform
// layer, which lives as long as the program, so the death signal comes only with the program.
class PrivateDisplay {
public:
    PrivateDisplay() {
        char log_name[] = "/tmp/veltra-xvfb-XXXXXX";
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
        while (said.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wanted{out.get(), POLLIN, 0};
            if (left <= 0ms || ::poll(&wanted, 1, static_cast<int>(left.count())) == 0) {
                failure_ = "no display number after " + std::to_string(kServerStartLimit.count()) + " s";
                break;
            }
            char buffer[64];
            const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure_ = "it ended before naming its display";
                break;
            }
            said.append(buffer, static_cast<std::size_t>(n));
        }
        int number = -1;
        if (failure_.empty()) {
            const auto [end, error] = std::from_chars(said.data(), said.data() + said.size(), number);
            if (error != std::errc() || *end != '\n') failure_ = "it named no display: \"" + said + "\"";
        }
        if (failure_.empty()) {
            name_ = ":" + std::to_string(number);
        } else {
            failure_ += "; its log:\n" + file_text(log_);
        }
    }

    ~PrivateDisplay() {
        // Asked first, so that it removes its socket and lock file; killed if it lingers.
        if (server_ && server_->has_handle()) {
            ::kill(server_->pid(), SIGTERM);
            (void)server_->wait_for(5s);
        }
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
    std::string failure_;
};

}  // namespace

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
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("could not make a runtime folder");
        std::abort();
    }
    path_ = pattern;
    if (const char* earlier = std::getenv("XDG_RUNTIME_DIR")) {
        earlier_ = earlier;
        had_earlier_ = true;
    }
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

RuntimeFolder::~RuntimeFolder() {
    if (had_earlier_) {
        ::setenv("XDG_RUNTIME_DIR", earlier_.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool RuntimeFolder::holds_link_socket(const std::string& socket) const {
    return fs::path(socket).parent_path() == path_ / "veltra";
}

bool RuntimeFolder::holds_link_socket_named_in(const std::string& text, const std::string& entry) const {
    const auto at = text.find(entry);
    if (at == std::string::npos) return false;
    const auto start = at + entry.size();
    return holds_link_socket(text.substr(start, text.find('\n', start) - start));
}

}  // namespace veltra::test
