#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace veltra::platform {
namespace {

// Runs inside the test environment's private D-Bus session with an unlocked keyring.
TEST(SecretStore, WriteReadReplaceDelete) {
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

}  // namespace
}  // namespace veltra::platform
