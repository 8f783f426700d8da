// Start-up benchmark: the launcher beside a bare Qt Quick window, run alternately.
// For each program: the time from process start to its first rendered frame (the scene graph's
// own per-frame log line on standard error) and the resident memory after 2 s idle.
// Usage: startup_bench [launcher [bare_window]] [--runs N]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kIdleMs = 2000;
constexpr int kFirstFrameLimitMs = 60000;

struct Sample {
    double first_frame_ms;
    double rss_mib;
};

std::optional<double> resident_mib(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return std::nullopt;
}

std::optional<Sample> measure(const QString& program, const QString& data_dir) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop.debug=true"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), data_dir);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardOutputFile(QProcess::nullDevice());
    // waitForReadyRead() waits on the read channel: standard error, where the frame line comes.
    child.setReadChannel(QProcess::StandardError);

    QElapsedTimer clock;
    clock.start();
    child.start(program, {});
    if (!child.waitForStarted(10000)) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(program));
        return std::nullopt;
    }
    std::optional<double> first_frame;
    QByteArray pending;
    while (!first_frame && clock.elapsed() < kFirstFrameLimitMs && child.state() == QProcess::Running) {
        child.waitForReadyRead(50);
        pending += child.readAllStandardError();
        if (pending.contains("rendered")) {
            first_frame = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        }
    }
    std::optional<double> rss;
    if (first_frame) {
        QThread::msleep(kIdleMs);
        child.readAllStandardError();
        rss = resident_mib(child.processId());
    }
    child.terminate();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    if (!first_frame || !rss) {
        std::fprintf(stderr, "%s: no first frame seen\n", qPrintable(program));
        return std::nullopt;
    }
    return Sample{*first_frame, *rss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int runs = 5;
    if (const auto at = arguments.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < arguments.size()) {
        runs = std::max(1, arguments.at(at + 1).toInt());
        arguments.remove(at, 2);
    }
    const QString launcher = arguments.value(0, QStringLiteral(VELTRA_LAUNCHER_PATH));
    const QString bare = arguments.value(1, QStringLiteral(VELTRA_BARE_WINDOW_PATH));
    QTemporaryDir data;

    std::vector<double> launcher_ms, launcher_rss, bare_ms, bare_rss;
    for (int run = 0; run < runs; ++run) {
        const auto l = measure(launcher, data.path());
        const auto b = measure(bare, data.path());
        if (!l || !b) {
            return 1;
        }
        launcher_ms.push_back(l->first_frame_ms);
        launcher_rss.push_back(l->rss_mib);
        bare_ms.push_back(b->first_frame_ms);
        bare_rss.push_back(b->rss_mib);
    }
    const double lm = median(launcher_ms), lr = median(launcher_rss);
    const double bm = median(bare_ms), br = median(bare_rss);
    std::printf("startup (median of %d runs)   first frame      RSS after 2 s idle\n", runs);
    std::printf("  launcher                   %8.1f ms      %8.1f MiB\n", lm, lr);
    std::printf("  bare Qt Quick window       %8.1f ms      %8.1f MiB\n", bm, br);
    std::printf("  ratio launcher / bare      %8.2f         %8.2f\n", lm / bm, lr / br);
    return 0;
}
