/*
 * Checks how the install's uninstall entry is read and how its version is written back, with the
 * entry held as a JSON file in a temporary folder. The fixture lays out the launcher's folder, a
 * second folder and a link to the first; a test then writes an entry and reads it against the
 * launcher's path. Reading has three outcomes: an entry, no entry without an error, and an error
 * with its text. A location that leads elsewhere gives no entry, while a bad uninstall string or
 * version is an error.
 */
#include "update/registration.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

class Registration : public ::testing::Test {
protected:
    Registration() {
        fs::create_directory(temp_ / "launcher");
        fs::create_directory(temp_ / "other");
        std::ofstream(temp_ / "launcher/veltra-launcher") << "x";
        fs::create_directory_symlink(temp_ / "launcher", temp_ / "link");
    }
    void write(const std::string& location, const std::string& uninstall, const std::string& version) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before read() opens it, and a second write replaces the first. The JSON text
        // escapes a NUL, so the cut paths below keep their tails in the file.
        std::ofstream(temp_ / "registration.json")
            << nlohmann::json{{"InstallLocation", location}, {"UninstallString", uninstall}, {"DisplayVersion", version}}
                   .dump();
    }
    auto read() { return read_uninstall_entry(temp_ / "registration.json", temp_ / "launcher/veltra-launcher"); }

    veltra::test::TempDir temp_;
};

TEST_F(Registration, CountsOnlyAnEntryOfThisFolder) {
    EXPECT_FALSE(read().value());  // no file: a portable install
    const std::string launcher = (temp_ / "launcher").string();
    const std::string quoted = "\"" + launcher + "/unins000.exe\"";
    // The explicit lengths 7 and 17 count the leading NUL and, in the second, the closing quote: 1
    // + 6 and 1 + 15 + 1. Without a length, std::string would stop at the NUL and the tail would
    // be lost.
    const struct {
        const char* name;
        std::string location, uninstall, version;
        const char* error;  // nullptr: an entry; "" : no entry
    } cases[] = {
        {"the launcher's folder", launcher, quoted, "0.2.0-beta.1", nullptr},
        {"with a trailing slash", launcher + "/", quoted, "0.1.9", nullptr},
        {"through a link", (temp_ / "link").string(), quoted, "0.1.9", nullptr},
        {"another folder", (temp_ / "other").string(), quoted, "0.1.9", ""},
        {"a missing folder", (temp_ / "gone").string(), quoted, "0.1.9", ""},
        // The system would read a path only up to a NUL: here the launcher's folder.
        {"a folder cut by a NUL", launcher + std::string("\0/other", 7), quoted, "0.1.9", ""},
        {"an uninstaller's folder cut by a NUL", launcher,
         "\"" + launcher + std::string("\0/x/unins000.exe\"", 17), "0.1.9",
         "Деинсталлятор находится вне каталога приложения."},
        {"no quotes", launcher, launcher + "/unins000.exe", "0.1.9", "Недопустимая запись деинсталлятора."},
        {"no file name", launcher, "\"" + launcher + "/\"", "0.1.9", "Не найдена запись деинсталлятора."},
        {"upper case", launcher, "\"" + launcher + "/UNINS000.EXE\"", "0.1.9", "Деинсталлятор находится вне каталога приложения."},
        {"two digits", launcher, "\"" + launcher + "/unins00.exe\"", "0.1.9", "Деинсталлятор находится вне каталога приложения."},
        {"four digits", launcher, "\"" + launcher + "/unins0000.exe\"", "0.1.9", "Деинсталлятор находится вне каталога приложения."},
        {"another folder's uninstaller", launcher, "\"" + (temp_ / "other").string() + "/unins000.exe\"", "0.1.9",
         "Деинсталлятор находится вне каталога приложения."},
        {"two-part version", launcher, quoted, "0.2", "unexpected version text: 0.2"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        write(item.location, item.uninstall, item.version);
        auto entry = read();
        if (item.error == nullptr) {
            // Both the result and the optional inside it must hold before the lines below
            // dereference them; the message tells a missing entry from an error.
            ASSERT_TRUE(entry && *entry) << (entry ? "no entry" : entry.error());
            EXPECT_EQ((*entry)->version.text(), item.version);
            EXPECT_EQ((*entry)->uninstaller, temp_ / "launcher/unins000.exe");
        } else if (*item.error == '\0') {
            ASSERT_TRUE(entry) << entry.error();
            EXPECT_FALSE(*entry);
        } else {
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.error(), item.error);
        }
    }
}

TEST_F(Registration, DisplayVersionIsWrittenBack) {
    EXPECT_EQ(write_display_version(temp_ / "registration.json", parse_semver("0.1.9").value()).error(),
              "Не найдена запись установки.");
    write((temp_ / "launcher").string(), "\"" + (temp_ / "launcher").string() + "/unins000.exe\"", "0.2.0");
    // An older version replaces 0.2.0 here, so the write does not insist on a newer one, and the
    // entry still reads as this folder's afterwards.
    ASSERT_TRUE(write_display_version(temp_ / "registration.json", parse_semver("0.1.9").value()));
    EXPECT_EQ(read().value()->version.text(), "0.1.9");
}

}  // namespace
}  // namespace veltra::update
