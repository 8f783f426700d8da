// The generated repository checked by a second implementation (securesystemslib): canonical
// bytes and every signature of the three schemes.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/canonical_json.h"
#include "support/json.h"
#include "testing/temp_dir.h"
#include "tuf_test_repository.h"

namespace veltra::update {
namespace {

TEST(TufPeerCheck, SecuresystemslibAcceptsCanonicalBytesAndSignatures) {
    auto options = test::repository_options();
    options.targets[0].custom["notes"] = "Исправлены ошибки.\nНовое окно обновления.";
    veltra::test::TempDir temp;
    for (const auto& [path, bytes] : devserver::build_update_repository(test::world_keys(), options)) {
        if (!path.starts_with("metadata/")) continue;
        const std::string name = path.substr(9);
        std::ofstream(temp / name, std::ios::binary) << bytes;
        auto parsed = parse_json_strict(bytes);
        ASSERT_TRUE(parsed) << name;
        std::ofstream(temp / (name + ".signed"), std::ios::binary) << canonical_json((*parsed)["signed"]).value();
    }
    const std::string command = "/usr/bin/python3 " VELTRA_TEST_SOURCE_DIR "/tests/update/tuf_peer_check.py " +
                                temp.path().string();
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace veltra::update
