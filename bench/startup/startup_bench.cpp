// Start-up benchmark: the launcher beside two references, run in turn: a bare Qt Quick window,
// and the same program with --drawn, a window that draws one picture, one rounded rectangle and
// one text the way the launcher's first screen does (see bare_window.cpp).
// For each program: the time from process start to its first rendered frame (the scene graph's
// own per-frame log line on standard error, leaving out the passes it skipped because the
// window was not ready yet, which draw nothing), and after 2 s idle its resident memory, the
// part of it that is anonymous (the program's own heap, stacks and textures rather than mapped
// libraries) and its number of threads. All three share one cache folder for the run, so
// the first run compiles the software renderer's shaders and the later ones find them cached.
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
    double anonymous_mib;
    double threads;
};

// The first number after `key` in a /proc file of the process ("VmRSS:   1234 kB").
std::optional<double> proc_value(qint64 pid, const char* file, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            bool ok = false;
            const double value = line.mid(key.size()).trimmed().split(' ').first().toDouble(&ok);
            return ok ? std::optional<double>(value) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Sample> measure(const QString& program, const QStringList& arguments, const QString& data_dir) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QStringLiteral("QT_LOGGING_RULES"),
        QStringLiteral(
            "qt.scenegraph.time.renderloop.debug=true;qt.scenegraph.renderloop.debug=true"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), data_dir);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), data_dir + QStringLiteral("/cache"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardOutputFile(QProcess::nullDevice());
    // waitForReadyRead() waits on the read channel: standard error, where the frame line comes.
    child.setReadChannel(QProcess::StandardError);

    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    if (!child.waitForStarted(10000)) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(program));
        return std::nullopt;
    }
    std::optional<double> first_frame;
    QByteArray pending;
    bool skipped =
        false;  // the pass now ending skipped its render: its "rendered" line is no frame
    while (!first_frame && clock.elapsed() < kFirstFrameLimitMs && child.state() == QProcess::Running) {
        child.waitForReadyRead(50);
        pending += child.readAllStandardError();
        for (qsizetype end = pending.indexOf('\n'); end >= 0 && !first_frame;
             end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.contains("skipping render")) {
                skipped = true;
            } else if (line.contains("frame rendered")) {
                if (!skipped) first_frame = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                skipped = false;
            }
        }
    }
    std::optional<double> rss, anonymous, threads;
    if (first_frame) {
        QThread::msleep(kIdleMs);
        child.readAllStandardError();
        rss = proc_value(child.processId(), "status", "VmRSS:");
        anonymous = proc_value(child.processId(), "smaps_rollup", "Anonymous:");
        threads = proc_value(child.processId(), "status", "Threads:");
    }
    child.terminate();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    if (!first_frame || !rss || !anonymous || !threads) {
        std::fprintf(stderr, "%s: no first frame seen\n", qPrintable(program));
        return std::nullopt;
    }
    return Sample{*first_frame, *rss / 1024.0, *anonymous / 1024.0, *threads};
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
    const QString launcher_path = arguments.value(0, QStringLiteral(VELTRA_LAUNCHER_PATH));
    const QString bare_path = arguments.value(1, QStringLiteral(VELTRA_BARE_WINDOW_PATH));
    QTemporaryDir data;

    // Per program: first frame, RSS, anonymous memory and threads of each run.
    std::vector<double> launcher[4], bare[4], drawn[4];
    for (int run = 0; run < runs; ++run) {
        const auto l = measure(launcher_path, {}, data.path());
        const auto b = measure(bare_path, {}, data.path());
        const auto d = measure(bare_path, {QStringLiteral("--drawn")}, data.path());
        if (!l || !b || !d) {
            return 1;
        }
        for (auto [sample, series] : {std::pair{&*l, launcher}, std::pair{&*b, bare}, std::pair{&*d, drawn}}) {
            series[0].push_back(sample->first_frame_ms);
            series[1].push_back(sample->rss_mib);
            series[2].push_back(sample->anonymous_mib);
            series[3].push_back(sample->threads);
        }
    }
    // QString::number writes a decimal point whatever the process locale.
    const auto column = [](double value, int decimals) {
        return QString::number(value, 'f', decimals).rightJustified(9).toStdString();
    };
    std::printf("startup (median of %d runs), after 2 s idle\n                         first frame           RSS     anonymous   threads\n", runs);
    for (const auto& [name, series] : {std::pair{"launcher               ", launcher},
                                       std::pair{"bare Qt Quick window   ", bare},
                                       std::pair{"picture, shape and text", drawn}}) {
        std::printf("  %s %s ms %s MiB %s MiB %s\n", name, column(median(series[0]), 1).c_str(),
                    column(median(series[1]), 1).c_str(), column(median(series[2]), 1).c_str(),
                    column(median(series[3]), 0).c_str());
    }
    for (const auto& [name, series] : {std::pair{"ratio launcher / bare   ", bare},
                                       std::pair{"ratio launcher / drawn  ", drawn}}) {
        std::printf("  %s %s    %s     %s     %s\n", name, column(median(launcher[0]) / median(series[0]), 2).c_str(),
                    column(median(launcher[1]) / median(series[1]), 2).c_str(),
                    column(median(launcher[2]) / median(series[2]), 2).c_str(),
                    column(median(launcher[3]) / median(series[3]), 2).c_str());
    }
    return 0;
}
