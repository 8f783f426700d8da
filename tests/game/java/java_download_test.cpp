/*
 * Drives the fallback Java 21 from the release answer to a runtime that can be started.
 * parse_java_release turns the answer into checksum, link and size; ensure_java_21 downloads the
 * archive into the cache, unpacks it under the runtime folder and records it, and on a later call
 * reuses the recorded runtime or restores it from the cache. The JavaDownload tests run all of
 * this against the local world, where publish must come before ensure when a test needs its own
 * archive. The JavaUnpack tests call the unpacking steps directly, also with a killed child
 * process and with folders swapped for links.
 */
#include "game/java/java_download.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "devserver/services/adoptium.h"
#include "game/errors.h"
#include "game/java/java_archive.h"
#include "game/java_test_support.h"
#include "game/java/java_process.h"
#include "game/java/java_select.h"
#include "game/java/java_unpack.h"
#include "held_root.h"
#include "swap_at_step.h"
#include "platform/fs_ops.h"
#include "support/digest.h"
#include "testing/budget.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/world.h"
#include "stored_profile.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devserver::TarEntry;

// ensure_java_21 puts this before the cause when the download or the unpacking fails; a
// cancellation keeps its own kind, Cancelled, instead of Java.
const std::string kPrepareFailure =
    "Совместимая Java 21 x64 недоступна. Не удалось подготовить резервную Java: ";

TEST(JavaRelease, ChecksTheFirstPackage) {
    const std::string sha(64, 'a');
    const std::string link =
        "https://github.com/adoptium/temurin21-binaries/releases/download/jdk-21/x.tar.gz";
    auto answer = [&](nlohmann::json package) {
        return nlohmann::json::array({{{"binary", {{"package", package}}}}});
    };
    // The first entry has no package and is passed over; the second is taken, so the third is left
    // alone although it is valid. The checksum of capital A has to come back in lower case, and
    // the size of 2147483648 bytes, 2 GiB, is the largest accepted.
    auto good = parse_java_release(nlohmann::json::array(
        {{{"binary", {{"os", "linux"}}}},
         {{"binary", {{"package", {{"checksum", std::string(64, 'A')}, {"link", link}, {"size", 2147483648ull}}}}}},
         {{"binary", {{"package", {{"checksum", sha}, {"link", link}, {"size", 1}}}}}}}));
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(*good, (JavaRelease{sha, link, 2147483648ull}));

    struct Case {
        nlohmann::json answer;
        std::string message;
    };
    // After the first three, each case has a single fault, so its message belongs to that check.
    // The link must lie on github.com under the release path, end in .tar.gz in lower case and
    // carry no query: cutting the last 7 characters removes exactly .tar.gz before .TAR.GZ is put
    // on. A size that is one byte over 2 GiB, zero, negative, fractional or quoted counts as
    // unknown.
    const Case cases[] = {
        {nlohmann::json::object(), "Adoptium не вернул список Java21."},
        {nlohmann::json::array(), "Нет Linux x64 Java21."},
        {answer("text"), "Некорректные метаданные Java21."},
        {answer({{"link", link}, {"size", 10}}), "Некорректные метаданные Java21."},
        {answer({{"checksum", sha}, {"size", 10}}), "Некорректные метаданные Java21."},
        {answer({{"checksum", "abc"}, {"link", link}, {"size", 10}}), "Некорректная контрольная сумма."},
        {answer({{"checksum", sha}, {"link", "not a url"}, {"size", 10}}), "Некорректный адрес Java21."},
        {answer({{"checksum", sha}, {"link", "https://release-assets.githubusercontent.com/adoptium/temurin21-binaries/releases/download/x.tar.gz"}, {"size", 10}}),
         "Неожиданный источник архива Java21."},
        {answer({{"checksum", sha}, {"link", link + "?x=1"}, {"size", 10}}), "Неожиданный источник архива Java21."},
        {answer({{"checksum", sha}, {"link", link.substr(0, link.size() - 7) + ".TAR.GZ"}, {"size", 10}}),
         "Неожиданный источник архива Java21."},
        {answer({{"checksum", sha}, {"link", "https://github.com/adoptium/temurin21-binaries/releases/download"}, {"size", 10}}),
         "Неожиданный источник архива Java21."},
        {answer({{"checksum", sha}, {"link", link}}), "Неизвестный размер Java21."},
        {answer({{"checksum", sha}, {"link", link}, {"size", 2147483649ull}}), "Неизвестный размер Java21."},
        {answer({{"checksum", sha}, {"link", link}, {"size", 0}}), "Неизвестный размер Java21."},
        {answer({{"checksum", sha}, {"link", link}, {"size", -1}}), "Неизвестный размер Java21."},
        {answer({{"checksum", sha}, {"link", link}, {"size", 1.5}}), "Неизвестный размер Java21."},
        {answer({{"checksum", sha}, {"link", link}, {"size", "100"}}), "Неизвестный размер Java21."},
    };
    for (const auto& c : cases) {
        auto release = parse_java_release(c.answer);
        ASSERT_FALSE(release) << c.answer.dump();
        EXPECT_EQ(release.error(), game_error(GameErrorKind::Invalid, c.message)) << c.answer.dump();
    }
}

// The Java road against the local world: a profile whose remembered Java is gone, so the
// selection finds nothing whatever this machine has installed.
class JavaDownload : public veltra::test::WorldTest {
protected:
    // The profile is stored before ensure can read it, and its remembered java points into a
    // folder that does not exist. A failed assertion here keeps the test body from running.
    void SetUp() override {
        WorldTest::SetUp();
        GameProfile profile;
        profile.java_override = dir_ / "gone" / "bin" / "java";
        ASSERT_TRUE(testing::store_profile(root_, profile));
        auto files = build_download_client(root_, veltra::test::make_curl_hook(world));
        ASSERT_TRUE(files) << files.error().message;
        client_ = files->client;
    }

    GameResult<Runtime> ensure() {
        // A status repeated with new numbers is stored once, so tests compare the stages and not
        // the number of reports. The lock keeps the list whole if reports come from other threads.
        return ensure_java_21(veltra::test::held_root(root_), client_, cancel_, [this](const ProgressUpdate& u) {
            std::lock_guard lock(mutex_);
            if (statuses_.empty() || statuses_.back() != u.status) statuses_.push_back(u.status);
        });
    }

    /// Publishes an archive of these entries, with the answer's size changed by `size_delta`.
    std::string publish(const std::vector<TarEntry>& entries, std::int64_t size_delta = 0) {
        std::string archive = devserver::make_tar_gz(entries);
        devserver::publish_runtime_archive(world.server(), archive);
        // Replaces the answer that publishing put in place, so it has to come second. A negative
        // delta converts to unsigned and wraps in the sum: 1000 and -100 give 900.
        if (size_delta != 0) answer_release(sha256_hex(archive), archive.size() + size_delta);
        return sha256_hex(archive);
    }

    /// Makes the release query answer with this checksum and size for the published archive.
    void answer_release(const std::string& checksum, std::uint64_t size) {
        world.site(devserver::kAdoptiumHost)
            .put_file(std::string(devserver::kAdoptiumAnswerFile),
                      devserver::java_release_answer(
                          checksum, "https://github.com" + std::string(devserver::kRuntimeArchivePath), size));
    }

    /// Makes the release query fail, so any further request shows.
    void fail_release_query() {
        world.server().set_fault(std::string(devserver::kAdoptiumHost),
                                 std::string(devserver::kAdoptiumQueryPath),
                                 devserver::Fault::with_status(500));
    }

    std::vector<fs::path> runtime_folders() {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code, a runtime folder that does not exist gives an empty list instead of
        // an exception.
        for (const auto& e : fs::directory_iterator(root_ / "runtime", ec)) {
            if (e.is_directory()) out.push_back(e.path());
        }
        return out;
    }

    // root_ is initialized from dir_, so dir_ has to be declared first.
    veltra::test::TempDir dir_;
    fs::path root_ = dir_ / "root";
    DownloadClient client_;
    CancelSignal cancel_;
    std::mutex mutex_;
    std::vector<std::string> statuses_;
};

TEST_F(JavaDownload, DownloadsUnpacksAndRemembersARuntimeThatRuns) {
    // Beside the runtime: names that a sort by whole text would put in another order ("a-b"
    // before "a/b"), and names an installation's file list leaves out.
    auto entries = devserver::runtime_archive_entries();
    for (const char* name : {"jdk-21.0.5+11/lib/a-b", "jdk-21.0.5+11/lib/a/b", "jdk-21.0.5+11/lib/x.log",
                             "jdk-21.0.5+11/lib/x.tmp", "jdk-21.0.5+11/lib/x.part", "launcher_profiles.json"}) {
        entries.push_back({name, "x", 0644, TarEntry::Type::File, ""});
    }
    publish(entries);
    auto runtime = ensure();
    ASSERT_TRUE(runtime) << runtime.error().message;
    EXPECT_EQ(runtime->version, "21.0.5");
    ASSERT_TRUE(runtime->package_sha256);
    const std::string sha = *runtime->package_sha256;
    auto folders = runtime_folders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = folders[0].filename().string();
    // The folder name carries the first 16 digits of the archive's digest and then a part the test
    // leaves open, as a restored runtime gets another folder for the same archive.
    EXPECT_TRUE(name.starts_with("temurin21-" + sha.substr(0, 16) + "-")) << name;
    EXPECT_EQ(runtime->java, fs::canonical(folders[0]) / "jdk-21.0.5+11" / "bin" / "java");
    EXPECT_TRUE(fs::exists(root_ / java_archive_relative_path(sha)));
    EXPECT_TRUE(fs::is_symlink(folders[0] / "jdk-21.0.5+11/legal/java.desktop/LICENSE"));
    EXPECT_EQ(fs::status(runtime->java).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    auto record = read_selected_runtime(veltra::test::held_root(root_));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->runtime, *runtime);
    std::vector<std::string> paths;
    for (const auto& f : record->files) paths.push_back(f.path);
    // The order is by path component: a comes before a-b, so a/b is first, while by text - sorts
    // before /. The .log, .tmp and .part files, launcher_profiles.json and the symbolic link were
    // in the archive but are not in the record.
    EXPECT_EQ(paths, (std::vector<std::string>{"jdk-21.0.5+11/bin/java",
                                               "jdk-21.0.5+11/legal/java.base/LICENSE",
                                               "jdk-21.0.5+11/lib/a/b", "jdk-21.0.5+11/lib/a-b",
                                               "jdk-21.0.5+11/release"}));
    // The profile now remembers the managed java in place of the path from SetUp that did not
    // exist.
    EXPECT_EQ(read_game_profile(root_)->java_override, runtime->java);
    EXPECT_EQ(statuses_, (std::vector<std::string>{"Получение резервной Java 21", "Загрузка Java21",
                                                   "Распаковка резервной Java 21"}));

    // The managed java runs real Java programs through the machine's JDK.
    if (!devserver::machine_java().empty()) {
        auto command = jvm_child_environment(runtime->java);
        command.arguments = {"-version"};
        auto outcome = run_java_tool(std::move(command), test::held_folder(dir_.path()).get(), dir_ / "version.log", {}, "", cancel_, 60s);
        ASSERT_TRUE(outcome) << outcome.error().message;
        ASSERT_TRUE(outcome->status);
        EXPECT_TRUE(outcome->status->success());
    }

    // Next time the remembered runtime is used without any request.
    fail_release_query();
    statuses_.clear();
    auto again = ensure();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *runtime);
    EXPECT_TRUE(statuses_.empty());
}

TEST_F(JavaDownload, DamagedRuntimeIsRestoredFromTheCacheWithoutNetwork) {
    auto first = ensure();
    ASSERT_TRUE(first) << first.error().message;
    // Changes one recorded file and leaves java itself in place, so the runtime is rejected for
    // its content and not for a lacking program.
    std::ofstream(runtime_folders()[0] / "jdk-21.0.5+11" / "release") << "changed";
    fail_release_query();
    statuses_.clear();
    auto restored = ensure();
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_NE(restored->java, first->java);
    // The damaged runtime it replaces is removed.
    ASSERT_EQ(runtime_folders().size(), 1u);
    EXPECT_EQ(restored->java.string().rfind(fs::canonical(runtime_folders()[0]).string(), 0), 0u);
    EXPECT_EQ(statuses_, std::vector<std::string>{"Восстановление резервной Java 21"});
}

TEST_F(JavaDownload, RefusesAnArchiveThatDoesNotMatchItsChecksum) {
    const std::string real = publish(devserver::runtime_archive_entries());
    std::string other = real;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    // The size stays that of the archive, so the refusal can come only from the checksum.
    answer_release(other, devserver::make_tar_gz(devserver::runtime_archive_entries()).size());
    auto runtime = ensure();
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().kind, GameErrorKind::Java);
    EXPECT_TRUE(runtime.error().message.starts_with(kPrepareFailure)) << runtime.error().message;
    EXPECT_FALSE(fs::exists(root_ / java_archive_relative_path(other)));
    EXPECT_TRUE(runtime_folders().empty());
}

TEST_F(JavaDownload, RefusesMoreDataThanTheAnswerDeclares) {
    // The checksum is right and the announced size is 100 bytes short, so it is the amount of data
    // that causes the refusal.
    const std::string sha = publish(devserver::runtime_archive_entries(), -100);
    auto runtime = ensure();
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().kind, GameErrorKind::Java);
    EXPECT_FALSE(fs::exists(root_ / java_archive_relative_path(sha)));
    EXPECT_TRUE(runtime_folders().empty());
}

TEST_F(JavaDownload, LinkOutOfTheRuntimeFolderLeavesNothingBehind) {
    const std::string top = "jdk-21.0.5+11/";
    // From lib, the first .. is the top folder and the second the runtime's own folder, so the
    // three after them lead out.
    const std::vector<std::vector<TarEntry>> escapes = {
        {{top + "lib/escape", "", 0777, TarEntry::Type::Symlink, "../../../../../etc/passwd"}},
        // Fine by their names alone: x/y leads to the top folder, so x/y/../.. is the
        // folder above the runtime, and lib/escape goes on from there.
        {{top + "x/y", "", 0777, TarEntry::Type::Symlink, ".."},
         {top + "z", "", 0777, TarEntry::Type::Symlink, "x/y/../.."},
         {top + "lib/escape", "", 0777, TarEntry::Type::Symlink, "../z/../etc"}},
    };
    for (const auto& escape : escapes) {
        auto entries = devserver::runtime_archive_entries();
        entries.insert(entries.end(), escape.begin(), escape.end());
        publish(entries);
        auto runtime = ensure();
        ASSERT_FALSE(runtime);
        EXPECT_EQ(runtime.error(), game_error(GameErrorKind::Java, kPrepareFailure + "Ссылка в архиве."));
        EXPECT_TRUE(runtime_folders().empty());
        // A refused runtime must not be remembered; with no folder and no record left, the second
        // chain starts from the same state as the first.
        EXPECT_FALSE(read_selected_runtime(veltra::test::held_root(root_)));
    }
}

TEST_F(JavaDownload, CancelledDownloadKeepsItsPartAndResumes) {
    auto entries = devserver::runtime_archive_entries();
    std::string noise(1 << 20, '\0');
    std::uint32_t x = 12345;
    // Pseudo-random bytes that gzip can hardly shrink keep the archive near 1 MiB, so the slowed
    // transfer lasts until the part file is seen. The seed is fixed, the unsigned product wraps,
    // and the top byte of each value is used, which gives the same noise in every run.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    entries.push_back({"jdk-21.0.5+11/lib/modules", noise, 0644, TarEntry::Type::File, ""});
    const std::string sha = publish(entries);
    const fs::path part = root_ / "cache" / ("." + fs::path(java_archive_relative_path(sha)).filename().string() + ".part");
    world.server().set_fault(std::string(devserver::kReleaseAssetsHost),
                             std::string(devserver::kRuntimeAssetPath),
                             devserver::Fault::slow(256 * 1024));

    // Waits for the first bytes of the part file for up to 1000 rounds of 10 ms, about 10 seconds,
    // and then cancels in any case, so the test does not wait without end for a file that fails to
    // appear.
    std::thread canceller([&] {
        std::error_code ec;
        for (int i = 0; i < 1000; ++i) {
            // On an error file_size returns the largest value, which is above 0, so the error code
            // has to be looked at as well.
            if (fs::file_size(part, ec) > 0 && !ec) break;
            std::this_thread::sleep_for(10ms);
        }
        cancel_.request_cancel();
    });
    auto cancelled = ensure();
    // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, GameErrorKind::Cancelled);
    ASSERT_TRUE(fs::exists(part));
    EXPECT_GT(fs::file_size(part), 0u);

    world.server().clear_faults();
    // The second run gets a fresh signal, since the old one has been cancelled. It is assigned
    // after the join, when the canceller no longer touches it.
    cancel_ = CancelSignal();
    auto resumed = ensure();
    ASSERT_TRUE(resumed) << resumed.error().message;
    // The digest is that of the whole archive, so the bytes kept from the first run and the later
    // ones fit together. The part file is gone once the archive is complete.
    EXPECT_EQ(resumed->package_sha256, sha);
    EXPECT_FALSE(fs::exists(part));
}

TEST(JavaUnpack, ArchiveWithoutTopFolderIsRefusedAndCleanedUp) {
    veltra::test::TempDir dir;
    const fs::path archive = dir / "root" / "cache" / "flat.tar.gz";
    veltra::test::write_file(archive, devserver::make_tar_gz({{"bin/java", "#!/bin/sh\n", 0755, TarEntry::Type::File, ""}}));
    // The checksum is only well formed and not the archive's own: unpacking does not compare the
    // two, so a caller that needs them to match has to verify the archive first.
    auto runtime = unpack_managed_java(veltra::test::held_root(dir / "root"), std::string(64, 'a'), archive,
                                       CancelSignal());
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error(), game_error(GameErrorKind::Invalid, "В архиве не найдена Java21."));
    EXPECT_TRUE(fs::is_empty(dir / "root" / "runtime"));
}

TEST(JavaUnpack, FindsTheFirstTopFolderHoldingBinJava) {
    veltra::test::TempDir dir;
    const auto make = [&](const std::string& name, const std::vector<std::string>& files) {
        for (const auto& file : files) {
            fs::create_directories((dir / name / file).parent_path());
            std::ofstream(dir / name / file) << "x";
        }
        return dir / name;
    };
    std::ofstream(dir / "file") << "x";
    const fs::path linked = dir / "linked";
    fs::create_directories(linked / "jdk/bin");
    fs::create_symlink(dir / "file", linked / "jdk/bin/java");
    // A top folder that is a link to one that holds bin/java: never followed.
    make("real", {"jdk/bin/java"});
    fs::create_directories(dir / "through");
    fs::create_directory_symlink(dir / "real/jdk", dir / "through/jdk");

    using Found = GameResult<std::optional<fs::path>>;
    const Found nothing = std::optional<fs::path>{};
    struct Case {
        fs::path staging;
        Found expected;
    };
    // The path found is relative to the staging folder, and bin/java must be a regular file inside
    // a top folder. Nothing is found for bin/java without a top folder, for a folder named java,
    // for a link to a file, or beneath a top folder that is itself a link.
    const Case cases[] = {
        {make("top", {"jdk/bin/java", "jdk/release"}), std::optional<fs::path>("jdk/bin/java")},
        {make("flat", {"bin/java"}), nothing},
        {make("folder", {"jdk/bin/java/x"}), nothing},
        {linked, nothing},
        {dir / "through", nothing},
    };
    const auto text = [](const Found& found) -> std::string {
        if (!found) return std::string(kind_name(found.error().kind)) + ": " + found.error().message;
        return *found ? (*found)->string() : "nothing";
    };
    for (const auto& c : cases) {
        auto staging = platform::open_folder(c.staging);
        ASSERT_TRUE(staging) << c.staging;
        EXPECT_EQ(text(find_unpacked_java(staging->get())), text(c.expected)) << c.staging;
    }
    // A folder held open that cannot be listed is a file error, not a missing Java.
    auto file = platform::open_no_follow(dir / "file", O_PATH);
    ASSERT_TRUE(file);
    // O_PATH opens the file without access to its content, so the handle is valid and the failure
    // appears when the search tries to list it.
    EXPECT_EQ(text(find_unpacked_java(file->get())),
              text(fail(io_error_to_game_error(std::make_error_code(std::errc::not_a_directory)))));
}

// An unpack of <archive> (sha-256 <checksum>) into <root>.
const veltra::test::ChildRole java_unpacker("unpack-java", [](const std::vector<std::string>& args) {
    // The arguments are checksum, root and archive, in the order the parent lists them; at throws
    // when one is absent. The exit code is 0 for a finished unpack and 1 for a failed one.
    return unpack_managed_java(veltra::test::held_root(args.at(1)), args.at(0), args.at(2), CancelSignal()) ? 0 : 1;
});

// An unpack killed while it fills its staging folder leaves that folder behind; the next
// unpack removes it, and only folders named as the unpack names them.
TEST(JavaUnpack, StagingFolderOfAKilledUnpackIsRemovedByTheNext) {
    veltra::test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path archive = root / "cache" / "runtime.tar.gz";
    auto entries = devserver::runtime_archive_entries();
    // Enough data that the kill comes while the files are written.
    for (int i = 0; i < 16; ++i) {
        // Sixteen files of 4 MiB make 64 MiB to write, though the repeated letter keeps the
        // archive itself small.
        entries.push_back({"jdk-21.0.5+11/lib/filler" + std::to_string(i), std::string(4 << 20, 'f'), 0644,
                           TarEntry::Type::File, ""});
    }
    veltra::test::write_file(archive, devserver::make_tar_gz(entries));
    const std::string checksum(64, 'a');
    // Ends in .staging but is not named as an unpack names its folders, so it has to survive the
    // removal.
    fs::create_directories(root / "runtime/other.staging");

    const auto staging_folders = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root / "runtime", ec)) {
            if (e.path().filename().string().ends_with(".staging")) names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    veltra::test::TestChild unpacker("unpack-java", {checksum, root, archive});
    ASSERT_TRUE(unpacker.started()) << unpacker.output();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Two folders mean that the child's own staging folder stands beside other.staging. The
    // deadline ends the wait if the child fails before making one.
    while (staging_folders().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Asks without waiting whether the child has already ended, then kills it before an assertion
    // can return, so no child is left running.
    const auto ended = unpacker.wait(0ms);
    unpacker.kill();
    ASSERT_FALSE(ended) << "the unpack ended before the kill: " << veltra::test::describe_end(ended);
    ASSERT_EQ(staging_folders().size(), 2u);

    auto runtime = unpack_managed_java(veltra::test::held_root(root), checksum, archive, CancelSignal());
    ASSERT_TRUE(runtime) << runtime.error().message;
    EXPECT_EQ(staging_folders(), std::vector<std::string>{"other.staging"});
}

// The runtime folder, or the unpack's staging folder, swapped for a link to a copy of itself
// outside the game root right before the k-th file step of an unpack, for every k: the copy
// stays as it was and nothing else appears outside, the unpack ends well or with the refusal of
// a link (and then leaves the old record), and with the folder back the next unpack ends well
// and leaves no staging folder behind.
TEST(JavaUnpack, AFolderSwappedForALinkAtAnyStepChangesNothingOutsideTheRoot) {
    const veltra::test::Budget budget(std::chrono::minutes(6));
    veltra::test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path runtime = root / "runtime";
    const fs::path outside = dir / "outside";
    const std::string bytes = devserver::make_tar_gz(devserver::runtime_archive_entries());
    const std::string checksum = sha256_hex(bytes);
    const fs::path archive = root / java_archive_relative_path(checksum);
    const std::string old_record = R"({"format": 1})";
    const auto arrange = [&] {
        // Starts from an empty root, so one round does not see what another left. The old record
        // has to be there, because a refused unpack must leave it unchanged.
        fs::remove_all(root);
        veltra::test::write_file(archive, bytes);
        veltra::test::write_file(runtime / "selected.json", old_record);
    };
    const auto unpack = [&] {
        // The root is opened again on each call, since arrange deletes the folder an earlier
        // handle would refer to.
        return unpack_managed_java(veltra::test::held_root(root), checksum, archive, CancelSignal());
    };
    const auto staging_folders = [&] {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(runtime, error)) {
            // A link that stands where the staging folder was is not taken for the folder.
            if (entry.path().extension() == ".staging" && !entry.is_symlink() && entry.is_directory()) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    // The runtime folder has a fixed path, but the staging folder gets its name during the unpack,
    // so it is looked up when asked for and gives nullopt until it exists.
    const std::vector<veltra::test::SwappedFolder> folders = {
        {"runtime", veltra::test::real_folder(runtime)},
        {"staging", [&]() -> std::optional<fs::path> {
             const auto found = staging_folders();
             if (found.empty()) return std::nullopt;
             return found.front();
         }},
    };
    arrange();
    // An undisturbed run tells how many places for a swap there are; the lower bound keeps the
    // loop from passing because almost no step was counted.
    const int steps = veltra::test::count_file_steps([&] { ASSERT_TRUE(unpack()); });
    ASSERT_GT(steps, 20);
    veltra::test::swap_before_each_step(
        folders, steps, outside, arrange, unpack,
        [](const GameResult<Runtime>& ended, const std::string& where) {
            veltra::test::ends_well_or_refuses_the_link(ended, where);
        },
        [&](const GameResult<Runtime>& ended, const std::string& where) {
            // A refused unpack must have stopped before it replaced the record.
            if (!ended) {
                EXPECT_EQ(veltra::test::read_file(runtime / "selected.json"), old_record) << where;
            }
            auto again = unpack();
            ASSERT_TRUE(again) << where << ": " << again.error().message;
            // The trailing slash keeps a sibling whose name merely begins with runtime from
            // passing.
            EXPECT_EQ(again->java.string().rfind(fs::canonical(runtime).string() + "/", 0), 0u) << where;
            EXPECT_TRUE(fs::is_regular_file(again->java)) << where;
            EXPECT_TRUE(staging_folders().empty()) << where;
            auto record = read_selected_runtime(veltra::test::held_root(root));
            ASSERT_TRUE(record) << where;
            EXPECT_EQ(record->runtime, *again) << where;
        });
}

// The unpack holds the folders it fills: a runtime of many files costs about one file step a
// file (its creation), whatever the depth of its folders, and no walk from the root for each.
TEST(JavaUnpack, EachFileCostsAboutOneStep) {
    veltra::test::TempDir dir;
    const fs::path root = dir / "root";
    auto entries = devserver::runtime_archive_entries();
    constexpr int kFolders = 10;
    constexpr int kFilesEach = 30;
    for (int folder = 0; folder < kFolders; ++folder) {
        for (int file = 0; file < kFilesEach; ++file) {
            entries.push_back({"jdk-21.0.5+11/lib/deep/er/folder" + std::to_string(folder) + "/f" + std::to_string(file),
                               "x", 0644, TarEntry::Type::File, ""});
        }
    }
    const std::string bytes = devserver::make_tar_gz(entries);
    const std::string checksum = sha256_hex(bytes);
    const fs::path archive = root / java_archive_relative_path(checksum);
    veltra::test::write_file(archive, bytes);
    // Opened before the count starts, so that its own steps are left out.
    const RootAnchor held = veltra::test::held_root(root);
    const int steps = veltra::test::count_file_steps(
        [&] { ASSERT_TRUE(unpack_managed_java(held, checksum, archive, CancelSignal())); });
    constexpr int kFiles = kFolders * kFilesEach;
    // The limit is 300 + 20 * 10 + 100 = 600 steps, and the count has to stay below it. Two steps
    // for each file would already reach 600 and fail, and a walk through the five folders above
    // each file would go far past it.
    EXPECT_LT(steps, kFiles + 20 * kFolders + 100) << steps << " steps for " << kFiles << " files";
}

// The managed runtime is checked from the root held open: the runtime folder swapped for a link
// to a copy whose files differ, right before any step of the check, gives the runtime as
// recorded or the refusal of a link, never the copy's "repair needed".
TEST(JavaUnpack, TheManagedRuntimeIsCheckedThroughNoLinkSwappedIn) {
    const veltra::test::Budget budget(std::chrono::minutes(4));
    veltra::test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path runtime = root / "runtime";
    const std::string bytes = devserver::make_tar_gz(devserver::runtime_archive_entries());
    const std::string checksum = sha256_hex(bytes);
    const fs::path archive = root / java_archive_relative_path(checksum);
    veltra::test::write_file(archive, bytes);
    auto unpacked = unpack_managed_java(veltra::test::held_root(root), checksum, archive, CancelSignal());
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    // Read once while the folder is in its place, since the record lies in the runtime folder that
    // the swaps replace.
    const auto record = read_selected_runtime(veltra::test::held_root(root));
    ASSERT_TRUE(record);
    const auto load = [&] { return load_managed_java(*record, veltra::test::held_root(root), CancelSignal()); };
    const int steps = veltra::test::count_file_steps([&] { ASSERT_TRUE(load()); });
    // Makes the copy differ from the record in a file the record lists. A check that followed the
    // link would read the changed text and ask for a repair, which the first callback below does
    // not accept.
    const auto changed_release = [](const fs::path& copy) {
        for (const auto& entry : fs::recursive_directory_iterator(copy)) {
            if (entry.path().filename() == "release") veltra::test::write_file(entry.path(), "changed");
        }
    };
    // Nothing is arranged between rounds because the check is expected to leave the tree as it
    // was, so one unpack serves all swaps. The last callback runs with the folder back and expects
    // the runtime to load again.
    veltra::test::swap_before_each_step(
        {{"runtime", veltra::test::real_folder(runtime), changed_release}}, steps, dir / "outside", [] {}, load,
        [](const GameResult<Runtime>& loaded, const std::string& where) {
            veltra::test::ends_well_or_refuses_the_link(loaded, where);
        },
        [&](const GameResult<Runtime>&, const std::string& where) { EXPECT_TRUE(load()) << where; });
}

}  // namespace
}  // namespace veltra::game
