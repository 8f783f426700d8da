#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "testing/child.h"
#include "testing/isolation.h"

namespace veltra::platform {
namespace {

// Another test program: reads and deletes the secret under the name given in a keyring of its
// own; exits 0 when it found none there.
const veltra::test::ChildRole other_program("other-program", [](const std::vector<std::string>& args) {
    if (!veltra::test::use_own_keyring()) return 2;
    auto seen = read_secret(args.at(0));
    if (!seen || !delete_secret(args.at(0))) return 3;
    return *seen ? 1 : 0;
});

TEST(SecretStore, WriteReadReplaceDelete) {
    ASSERT_TRUE(veltra::test::use_own_keyring());
    const std::string name = "VeltraLauncher/test/secret-store/" + std::to_string(::getpid());
    ASSERT_TRUE(delete_secret(name));
    auto empty = read_secret(name);
    ASSERT_TRUE(empty) << empty.error().detail;
    EXPECT_FALSE(*empty);

    auto written = write_secret(name, name, R"({"refresh":"first"})");
    ASSERT_TRUE(written) << written.error().detail;
    ASSERT_TRUE(write_secret(name, name, R"({"refresh":"second"})"));
    auto read = read_secret(name);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, R"({"refresh":"second"})");

    // Another name is another secret.
    auto other = read_secret(name + "/other");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);

    ASSERT_TRUE(delete_secret(name));
    auto gone = read_secret(name);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

// Every launcher that a test starts uses the same name for its saved session: a test program
// running beside neither reads nor deletes ours.
TEST(SecretStore, AnotherTestProgramNeitherSeesNorDeletesOurs) {
    ASSERT_TRUE(veltra::test::use_own_keyring());
    const std::string name = "VeltraLauncher/session/https://auth.veltra.example/api/";
    ASSERT_TRUE(write_secret(name, name, "ours"));
    veltra::test::TestChild other("other-program", {name});
    const auto ended = other.wait();
    EXPECT_TRUE(ended && ended->success()) << veltra::test::describe_end(ended) << "\n"
                                           << other.output();
    auto kept = read_secret(name);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, "ours");
    ASSERT_TRUE(delete_secret(name));
}

}  // namespace
}  // namespace veltra::platform
