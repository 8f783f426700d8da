#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>

#include <gtest/gtest.h>

namespace {

struct LauncherRun {
    int exit_code;
    QString error_output;
};

// Runs the real launcher with the test environment changed as given and waits for its end.
LauncherRun run_launcher(const QProcessEnvironment& environment) {
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    // It ends with the test, whatever way the test ends.
    launcher.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    launcher.start(QStringLiteral(VELTRA_LAUNCHER_PATH), {});
    EXPECT_TRUE(launcher.waitForStarted(10000));
    if (!launcher.waitForFinished(60000)) {
        launcher.kill();
        launcher.waitForFinished();
        ADD_FAILURE() << "the launcher did not end";
    }
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    return {launcher.exitCode(), QString::fromUtf8(launcher.readAllStandardError())};
}

class LauncherExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), data_.path());
        environment_.remove(QStringLiteral("APPDATA"));
    }

    [[nodiscard]] bool settings_written() const { return QDir(data_.path()).exists(QStringLiteral("VeltraLauncher")); }

    QTemporaryDir data_;
    QProcessEnvironment environment_;
};

TEST_F(LauncherExitTest, NoUserFolderEndsWithStatusOne) {
    environment_.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment_.remove(QStringLiteral("HOME"));
    const LauncherRun run = run_launcher(environment_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(
        run.error_output.contains(QStringLiteral("Error: Не найдена домашняя папка пользователя")))
        << run.error_output.toStdString();
}

TEST_F(LauncherExitTest, WindowThatCannotBeShownEndsWithStatusOne) {
    // Mesa then offers no desktop OpenGL 3.3: the first show fails.
    environment_.insert(QStringLiteral("MESA_GL_VERSION_OVERRIDE"), QStringLiteral("3.0"));
    // The driver leaks a block while its context fails and is unloaded before the leak check;
    // it has no frame pointers, so only the full unwinder reaches the GLX frame that the
    // suppression list names.
    const QString sanitizer = environment_.value(QStringLiteral("ASAN_OPTIONS"));
    if (!sanitizer.isEmpty())
        environment_.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer + QStringLiteral(":fast_unwind_on_malloc=0"));
    const LauncherRun run = run_launcher(environment_);
    EXPECT_EQ(run.exit_code, 1) << run.error_output.toStdString();
    EXPECT_TRUE(run.error_output.contains(QStringLiteral("Error: desktop OpenGL 3.3 is not available")))
        << run.error_output.toStdString();
    EXPECT_FALSE(settings_written());
}

TEST_F(LauncherExitTest, UnreachableDisplayEndsWithStatusOne) {
    environment_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4711"));
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const LauncherRun run = run_launcher(environment_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.error_output.contains(QStringLiteral("Error: cannot open the X display"))) << run.error_output.toStdString();
}

}  // namespace
