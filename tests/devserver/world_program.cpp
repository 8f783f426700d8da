/*
 * Fills in a ChildCommand for the devserver binary in the test build folder and returns the
 * TestChild made from it.
 */
#include "devserver/world_program.h"

#include "platform/process.h"

namespace veltra::test {

TestChild start_world(const TempDir& dir, const std::filesystem::path& state, int log_descriptor,
                      const std::vector<std::string>& more) {
    platform::ChildCommand command;
    command.program = std::string(VELTRA_TEST_BINARY_DIR) + "/bin/veltra-devserver";
    // The certificate goes under `dir`, apart from `state`; both ports are 0, so no fixed number
    // ties worlds together.
    command.arguments = {"--port", "0", "--ca-out", (dir / "ca.pem").string(), "--state-dir",
                         state.string(), "--game-server-port", "0"};
    command.arguments.insert(command.arguments.end(), more.begin(), more.end());
    command.environment = platform::current_environment();
    command.stderr_mode = platform::ChildStream::Descriptor;
    // Used together with the Descriptor mode set above.
    command.stderr_descriptor = log_descriptor;
    return TestChild(std::move(command));
}

}  // namespace veltra::test
