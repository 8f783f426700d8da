/*
 * Checks how legal pages and links travel from the launcher to the browser: a page is written into
 * a fresh private folder, an address is handed to an opener program, and a failure ends up as the
 * window's notice. A fake xdg-open placed first on PATH logs its arguments, so a test reads that
 * log to learn what was opened. PATH and TMPDIR belong to the whole process, so the fake has to
 * exist before a call starts an opener, and both variables are put back afterwards. The last
 * fixture goes through the window's handlers, whose results arrive as posted steps and must be
 * waited for.
 */
#include "app/links.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "handler_fixture.h"
#include "testing/files.h"
#include "testing/poll.h"
#include "testing/seccomp.h"
#include "testing/sleeps.h"
#include "testing/temp_dir.h"

namespace veltra::app {
namespace {

using veltra::test::read_file;

namespace fs = std::filesystem;

TEST(LegalDocuments, EachOpeningGetsItsOwnPrivateFolder) {
    test::TempDir temp;
    auto first = write_legal_document("terms", temp.path());
    auto second = write_legal_document("terms", temp.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_EQ(first->filename(), "user-agreement.html");
    const std::string folder = first->parent_path().filename().string();
    // The prefix is 21 characters long, so the whole name must have 53; the last 32 differ between
    // openings.
    ASSERT_EQ(folder.size(), std::string("VeltraLauncher-legal-").size() + 32);
    EXPECT_TRUE(folder.starts_with("VeltraLauncher-legal-"));
    struct stat info {};
    ASSERT_EQ(::stat(first->parent_path().c_str(), &info), 0);
    // The mask drops the file type bits: a directory's mode 040700 leaves 0700, so group and
    // others have no access at all.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string page = read_file(*first);
    EXPECT_NE(page.find("<title>Пользовательское соглашение — Veltra Launcher</title>"), std::string::npos);
    EXPECT_NE(page.find("lang=\"ru\""), std::string::npos);
    // The size counts bytes, and a Cyrillic letter takes two in UTF-8. Any edit to the page
    // changes this number, which the TMPDIR test below repeats.
    EXPECT_EQ(page.size(), 841u);

    auto privacy = write_legal_document("privacy", temp.path());
    ASSERT_TRUE(privacy);
    EXPECT_EQ(privacy->filename(), "privacy-policy.html");
    const std::string privacy_page = read_file(*privacy);
    EXPECT_NE(privacy_page.find("<title>Политика конфиденциальности — Veltra Launcher</title>"),
              std::string::npos);
    EXPECT_EQ(privacy_page.size(), 865u);
}

TEST(LegalDocuments, UnknownKindsCreateNothing) {
    test::TempDir temp;
    // Kinds match exactly: a capital letter, an empty string or a trailing space is enough to be
    // refused.
    for (const char* kind : {"Terms", "PRIVACY", "", "terms "}) {
        EXPECT_FALSE(write_legal_document(kind, temp.path())) << kind;
    }
    // A refusal must also leave no empty private folder behind, which the failed result alone
    // would not show.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(SocialLinks, KnownKeysOnly) {
    for (const char* key : {"telegram", "discord", "twitch", "donatex"}) {
        EXPECT_TRUE(social_link_address(key).starts_with("https://")) << key;
    }
    // An unknown key gives an empty address instead of an error, and the lookup is case-sensitive.
    EXPECT_EQ(social_link_address("Telegram"), "");
    EXPECT_EQ(social_link_address("youtube"), "");
}

/// A stand-in xdg-open first on PATH that records its arguments and exits with `status`.
class FakeOpener {
public:
    /// `before_exit` runs after the arguments are recorded (a shell line or nothing).
    explicit FakeOpener(int status, const std::string& before_exit = "") {
        const fs::path script = dir_ / "xdg-open";
        // Each argument gets its own line, so an address split in two would show as two lines. The
        // temporary stream closes the script at the end of this statement; Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                              << log().string() << "'; done\n"
                              << before_exit << "\nexit " << status << "\n";
        // Without the execute bit the search along PATH would pass over the script and could reach
        // a real xdg-open.
        fs::permissions(script, fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        old_path_ = old ? old : "";
        // The old PATH stays behind the fake's folder, so the script still finds commands such as
        // mv. setenv copies the value, so the temporary string may go.
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", old_path_.c_str(), 1); }
    [[nodiscard]] fs::path log() const { return dir_ / "opened.txt"; }

private:
    // Members are destroyed after the destructor's body, so the folder outlives the PATH entry
    // that names it.
    test::TempDir dir_;
    std::string old_path_;
};

TEST(OpenInBrowser, PassesTheAddressAsOneArgument) {
    FakeOpener opener(0);
    // A shell between the launcher and the opener would split this at the space, end the command
    // at the semicolon and run the substitution. The log must hold it unchanged on one line.
    const std::string tricky = "https://veltra.example/a b;$(touch x)'\"";
    EXPECT_TRUE(open_in_browser(tricky, {}));
    EXPECT_EQ(read_file(opener.log()), tricky + "\n");
}

TEST(LegalDocuments, TheAddressNamesThePageWhateverTheTemporaryFolder) {
    FakeOpener opener(0);
    test::TempDir dir;
    // A separator of URLs, a percent sign before hex digits and a byte that is not UTF-8.
    const fs::path temp = dir / "tmp\\ %41 \xff";
    fs::create_directories(temp);
    const char* old = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may no longer be valid after setenv; later `old` only
    // tells whether the variable was set.
    const std::string kept = old ? old : "";
    setenv("TMPDIR", temp.c_str(), 1);
    const auto opened = open_legal_document("terms", {});
    // Restored before the assertions: a failed ASSERT leaves the test at once and would keep
    // TMPDIR changed for the tests after it.
    if (old) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_TRUE(opened) << opened.error();
    std::string address = read_file(opener.log());
    ASSERT_TRUE(address.ends_with('\n')) << address;
    address.pop_back();
    const auto page = test::path_named_by_file_url(address);
    ASSERT_TRUE(page) << address;
    // The page lies in <temp>/<private folder>/, so two steps up from the file must give back the
    // odd folder name byte for byte.
    EXPECT_EQ(fs::path(*page).parent_path().parent_path(), temp) << address;
    EXPECT_EQ(fs::path(*page).filename(), "user-agreement.html");
    EXPECT_EQ(read_file(*page).size(), 841u);
}

TEST(OpenInBrowser, ReportsTheOpenersFailure) {
    FakeOpener opener(4);
    EXPECT_FALSE(open_in_browser("https://veltra.example/", {}));
}

// A failing opener, with every pidfd_open of this process answered by the errno <refusal>.
// Exit code 0 when its failure was reported at once, 77 when the filter is refused, else the
// number of the failed check.
const test::ChildRole refused_opener("open-in-browser-with-pidfd-open-refused", [](const std::vector<std::string>& args) {
    const auto refusal = static_cast<unsigned>(test::role_number(args.at(0)));
    // A seccomp filter cannot be taken off again, so it is installed in a child process, and
    // before the opener starts.
    if (!test::refuse_system_call(SYS_pidfd_open, refusal)) return 77;
    FakeOpener opener(4);
    const auto began = std::chrono::steady_clock::now();
    if (open_in_browser("https://veltra.example/", {})) return 1;
    // Seen when the opener ended, not when the wait for it ran out (10 s).
    if (std::chrono::steady_clock::now() - began >= std::chrono::seconds(5)) return 2;
    return 0;
});

TEST(OpenInBrowser, SeesTheOpenersEndWherePidfdOpenIsRefused) {
    // ENOSYS is the answer of a kernel without the call; EPERM and EACCES are answers a sandbox's
    // filter may give.
    test::expect_role_under_each_refusal("open-in-browser-with-pidfd-open-refused",
                                         {ENOSYS, EPERM, EACCES});
}

TEST(OpenInBrowser, AWaitSleepsUntilTheStopWakesIt) {
    test::TempDir dir;
    const fs::path pid_file = dir / "opener.pid";
    // The pid is written aside and renamed into place, so the poll below cannot read half a
    // number. `exec` keeps the shell's pid for sleep, so the recorded pid is that of the process
    // being waited for.
    FakeOpener opener(0, "echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() +
                             ".tmp' '" + pid_file.string() + "'; exec /bin/sleep 30");
    CancelSignal stop;
    auto call =
        test::start_waiting_call([&] { return open_in_browser("https://veltra.example/", stop); });
    ASSERT_TRUE(test::poll_until([&] { return fs::exists(pid_file); }, std::chrono::seconds(10)))
        << "the opener did not start";
    // stoi stops at the newline that echo adds. The pid is kept to end the sleeper after the
    // check.
    const pid_t opener_pid = std::stoi(read_file(pid_file));
    // An empty string means that the stop request alone ended the wait.
    EXPECT_EQ(test::stop_alone_wakes(call, [&] { stop.request_cancel(); }), "");
    EXPECT_TRUE(call.result.get());  // still running: the browser has the address
    ::kill(opener_pid, SIGKILL);
    ::waitpid(opener_pid, nullptr, 0);
}

class LinkHandlersTest : public test_support::HandlerTest<> {
protected:
    void SetUp() override {
        // The base comes first: it creates the Qt application through which workers' posted steps
        // are delivered.
        HandlerTest::SetUp();
        register_link_handlers(window_, workers_);
    }
};

TEST_F(LinkHandlersTest, NewsLinksOpenOnlyWhatAShownPostCarries) {
    FakeOpener opener(0);
    window::NewsPostRow row;
    row.url = QStringLiteral("https://veltra.example/post");
    window::NewsPostRow empty;
    // The post without an address is there for the empty click below: an empty link must not count
    // as a match with it.
    window_.set_news_posts(std::make_shared<window::NewsPostModel>(std::vector{empty, row}));
    // The old notice serves as a marker, since starting an opener clears it.
    window_.set_notice_text(QStringLiteral("старое"));

    // One letter short of the post's address: a prefix is not enough.
    window_.news_link_clicked(QStringLiteral("https://veltra.example/pos"));
    window_.news_link_clicked(QString());
    EXPECT_EQ(window_.get_notice_text(), QStringLiteral("старое"));  // nothing started
    window_.news_link_clicked(QStringLiteral("https://veltra.example/post"));
    // Checked without waiting, so the handler has to clear the notice during the click itself.
    EXPECT_EQ(window_.get_notice_text(), QString());
    // The opener creates its log before it writes the line; stopping the workers cancels the wait for it.
    wait_until([&] { return read_file(opener.log()).ends_with('\n'); });
    workers_.stop();
    EXPECT_EQ(read_file(opener.log()), "https://veltra.example/post\n");
}

TEST_F(LinkHandlersTest, FailuresBecomeTheNotice) {
    FakeOpener opener(1);
    window_.social_link_clicked(QStringLiteral("discord"));
    wait_until([&] { return !window_.get_notice_text().isEmpty(); });
    EXPECT_EQ(window_.get_notice_text(), QString::fromUtf8(kLinkFailureNotice));
}

TEST_F(LinkHandlersTest, UnknownDocumentShowsTheDocumentNotice) {
    FakeOpener opener(0);
    window_.open_document(QStringLiteral("Terms"));
    wait_until([&] { return !window_.get_notice_text().isEmpty(); });
    EXPECT_EQ(window_.get_notice_text(), QString::fromUtf8(kDocumentFailureNotice));
    // The fake creates its log with the first argument it gets, so a missing log means no address
    // was passed to it.
    EXPECT_FALSE(fs::exists(opener.log()));
}

}  // namespace
}  // namespace veltra::app
