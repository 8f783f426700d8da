#pragma once
// Runs a shell command and collects its standard output and exit status; whether the
// namespace runner can work here.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veltra::e2e {

struct CommandOutcome {
    int status = -1;  ///< the exit status; -1 when it did not exit normally
    std::string output;
};

inline CommandOutcome run_command(const std::string& command) {
    CommandOutcome result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/// Whether this machine lets scripts/netns-run make its namespaces (root, or user namespaces).
inline bool namespaces_available() {
    return std::system("unshare --net --mount true 2>/dev/null || "
                       "unshare --user --map-root-user --net --mount true 2>/dev/null") == 0;
}

}  // namespace veltra::e2e
