// The content-keyed store and the already-done rule at library scale. Never a
// test: run by hand (see bench/RESULTS.md), on an optimised build (the
// "bench" preset).
//
//   store_bench ops   DIR N OPS       lookups and stores in a store of N entries
//   store_bench tree  DIR FILES       a finished library: FILES sources, each
//                                     with its output, recorded as done
//   store_bench rerun DIR             the already-done rule over that library,
//                                     in this process (time, bytes read)
//   store_bench run   -- PROGRAM ARGS runs a program: wall time, peak memory,
//                                     bytes it read
//   store_bench batch DIR FILES -- PROGRAM ARGS
//                                     FILES unreadable videos through the
//                                     program (--json): seconds per file at
//                                     the start and at the end of the batch
//   store_bench history N             N history records: cost per record at
//                                     the start and at the end
//   store_bench queue N               a saved queue of N files, each changing
//                                     status once: cost per change at the
//                                     start and at the end, and what writing
//                                     the whole queue at every change costs
//
// The store's cost does not depend on what a video holds, so the library and
// the batch are made of small generated files.

#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/rerun.h"
#include "duvudado/engine/run_session.h"
#include "duvudado/engine/store.h"
#include "duvudado/engine/store_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace duvudado;

namespace {

// Flushes after each line, so results appear at once even when standard output is a pipe or a
// file.
void out(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Returns the rchar field of a Linux /proc io file: the bytes passed through read-like system
// calls, whether they came from disk or from the page cache. It gives -1 when the file cannot be
// opened or has no such line. "rchar:" is six characters long, hence mid(6).
qint64 rchar_of(const QString &io_file)
{
    QFile io(io_file);
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A ladder-sized entry: what a measured ladder weighs in the store.
QJsonObject ladder_like(int seed)
{
    // Ten levels of 25 numbers make 250 doubles per entry; the seed shifts every value, so entries
    // differ from one another.
    QJsonObject rungs;
    for (int level = 1; level <= 10; ++level) {
        QJsonArray rung;
        for (int i = 0; i < 25; ++i)
            rung.append(seed * 0.001 + level * 1.5 + i);
        rungs.insert(QString::number(level), rung);
    }
    return {{"rungs", rungs}, {"metric", "SSIM"}, {"ceiling", 0.99}, {"pmin", 16}, {"pmax", 55}, {"version", 9}};
}

// Fills the store quickly: files of the store's own layout written directly,
// without the flush to disk a real store pays (that cost is measured apart).
void fill(int n)
{
    const QString root = store::root();
    // Keys "fill0" to "fill(n-1)" have the form ops draws its lookups from, so each lookup there
    // hits. The folder is made for every entry because entry_path may name a subfolder that does
    // not exist yet.
    for (int i = 0; i < n; ++i) {
        const QString key = QStringLiteral("L2|h:fill%1|svt_av1|0").arg(i);
        const QString path = store::entry_path(root, store::Kind::Ladder, key);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        f.write(QJsonDocument(QJsonObject{{"key", key}, {"ts", 1.0}, {"data", ladder_like(i)}})
                    .toJson(QJsonDocument::Compact));
    }
}

struct Stats
{
    double mean_us = 0;
    double median_us = 0;
    double p95_us = 0;
};

// Sorts its own copy. The median is the element at size/2, the upper middle one for an even count.
// p95 is at size*95/100, clamped to the last index: 100 samples give index 95, 10 give min(9, 9) =
// 9, and one sample gives 0.
Stats stats(std::vector<double> us)
{
    Stats s;
    if (us.empty())
        return s;
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    s.mean_us = sum / double(us.size());
    s.median_us = us[us.size() / 2];
    s.p95_us = us[std::min(us.size() - 1, us.size() * 95 / 100)];
    return s;
}

QString line_of(const QString &what, const Stats &s)
{
    return QStringLiteral("%1: mean %2 us, median %3 us, p95 %4 us")
        .arg(what)
        .arg(s.mean_us, 0, 'f', 1)
        .arg(s.median_us, 0, 'f', 1)
        .arg(s.p95_us, 0, 'f', 1);
}

int ops(const QString &dir, int n, int count)
{
    // The cache folder is set to DIR before fill asks for the store's root.
    cache::set_cache_dir(dir);
    QElapsedTimer t;
    t.start();
    fill(n);
    out(QStringLiteral("filled %1 entries in %2 s").arg(n).arg(t.elapsed() / 1000.0, 0, 'f', 1));
    // A fixed seed draws the same keys on every run, so separate runs can be compared.
    QRandomGenerator rng(42);
    std::vector<double> hit, miss, put;
    for (int i = 0; i < count; ++i) {
        // bounded(n) yields 0 to n-1, exactly the keys fill wrote, so a failed lookup means a lost
        // entry and stops the program.
        const QString key = QStringLiteral("L2|h:fill%1|svt_av1|0").arg(rng.bounded(n));
        t.restart();
        if (!store::get(store::Kind::Ladder, key))
            qFatal("lost %s", qPrintable(key));
        // Nanoseconds divided by 1000 keep fractions of a microsecond.
        hit.push_back(t.nsecsElapsed() / 1000.0);
        t.restart();
        // "none" keys are never written, so this lookup always misses; only its time counts.
        store::get(store::Kind::Ladder, QStringLiteral("L2|h:none%1|svt_av1|0").arg(i));
        miss.push_back(t.nsecsElapsed() / 1000.0);
    }
    for (int i = 0; i < count; ++i) {
        // The payload is built before the timer restarts, so only put is timed. The "new" keys
        // clash with none of the filled ones, so every put adds an entry.
        const QJsonObject data = ladder_like(i);
        t.restart();
        const QString error = store::put(store::Kind::Ladder, QStringLiteral("L2|h:new%1|svt_av1|0").arg(i), data);
        put.push_back(t.nsecsElapsed() / 1000.0);
        if (!error.isEmpty())
            qFatal("store failed: %s", qPrintable(error));
    }
    out(line_of(QStringLiteral("lookup (hit), %1 entries").arg(n), stats(hit)));
    out(line_of(QStringLiteral("lookup (miss), %1 entries").arg(n), stats(miss)));
    out(line_of(QStringLiteral("store, %1 entries").arg(n), stats(put)));
    // Waits for the store's cleanup, so the program does not end while it is running.
    store::wait_for_cleanup();
    return 0;
}

jobs::JobSettings library_settings()
{
    // Shared by tree and rerun_here: tree records the settings key of these settings, and
    // rerun_here asks already_done with the same settings, so the records can match.
    jobs::JobSettings s;
    s.slider = 5;
    return s;
}

int tree(const QString &dir, int files)
{
    const QString cache = dir + QStringLiteral("/cache");
    cache::set_cache_dir(cache);
    const jobs::JobSettings s = library_settings();
    const QString settings_key = jobs::output_settings_key(s);
    QElapsedTimer t;
    t.start();
    const QDateTime old = QDateTime::currentDateTime().addDays(-30);
    for (int i = 0; i < files; ++i) {
        // A hundred files go in each folder: i = 1234 gives library/012/clip01234.mp4, with
        // clip01234_glonched-Q5.mp4 beside it.
        const QString folder = QStringLiteral("%1/library/%2").arg(dir).arg(i / 100, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        const QString source = QStringLiteral("%1/clip%2.mp4").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        const QString output = QStringLiteral("%1/clip%2_glonched-Q5.mp4").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        // The first eight bytes carry the zero-padded index, so no two sources have the same
        // bytes. The output is the first 20000 bytes, and both files get a modification time 30
        // days in the past.
        QByteArray content(65536, char('a' + i % 26));
        content.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
        for (const QString &path : {source, output}) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(path == source ? content : content.left(20000)) < 0
                || !f.setFileTime(old, QFileDevice::FileModificationTime))
                qFatal("cannot write %s", qPrintable(path));
        }
        rerun::FinishedFile done;
        done.source = source;
        done.source_key = cache::file_key(source);
        done.source_stat = store::file_stat(source);
        done.source_read_at_ns = store::now_ns();
        done.output = output;
        done.output_key = cache::file_key(output);
        done.settings_key = settings_key;
        rerun::record_done(done);
    }
    // Cleanup is waited for first, so that count sees every entry written above.
    store::wait_for_cleanup();
    const store::Counts counts = store::count();
    out(QStringLiteral("library of %1 sources recorded done in %2 s; store: %3 entries, %4 MB")
            .arg(files)
            .arg(t.elapsed() / 1000.0, 0, 'f', 1)
            .arg(counts.entries())
            .arg(counts.bytes / 1048576.0, 0, 'f', 1));
    return 0;
}

int rerun_here(const QString &dir)
{
    cache::set_cache_dir(dir + QStringLiteral("/cache"));
    const jobs::JobSettings s = library_settings();
    QStringList sources;
    // Only the subfolders of library are searched, one level deep. Names containing "_glonched"
    // are left out, so tree's outputs never count as sources.
    for (const QFileInfo &folder :
         QDir(dir + QStringLiteral("/library")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &name : QDir(folder.filePath()).entryList({QStringLiteral("*.mp4")}, QDir::Files))
            if (!name.contains(QLatin1String("_glonched")))
                sources.append(folder.filePath() + QLatin1Char('/') + name);
    // rchar is read just around the loop, so the difference covers the already_done calls and not
    // the folder listing.
    const qint64 before = rchar_of(QStringLiteral("/proc/self/io"));
    QElapsedTimer t;
    t.start();
    int done = 0;
    for (const QString &source : std::as_const(sources))
        done += rerun::already_done(source, s).done_output ? 1 : 0;
    const double seconds = t.elapsed() / 1000.0;
    const qint64 read = rchar_of(QStringLiteral("/proc/self/io")) - before;
    // Bytes per file use integer division, and an empty library prints 0 instead of dividing by
    // zero.
    out(QStringLiteral("already_done over %1 sources: %2 done, %3 s, %4 bytes read (%5 per file)")
            .arg(sources.size())
            .arg(done)
            .arg(seconds, 0, 'f', 2)
            .arg(read)
            .arg(sources.isEmpty() ? 0 : read / sources.size()));
    return 0;
}

// Runs a program to its end: wall time, peak resident memory, and the bytes
// it read, taken from /proc while it is a zombie (before it is reaped).
int run_program(const QStringList &argv, QByteArray *captured = nullptr, std::vector<double> *stamps = nullptr)
{
    // The child's standard output goes into this pipe; its standard error reaches the terminal
    // directly.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return 1;
    QElapsedTimer t;
    // Started before fork, so the wall time includes starting the child.
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        // args holds the local 8-bit bytes that raw only points into, so it must outlive the exec
        // call. The list ends in nullptr as execvp requires, and execvp searches PATH for the
        // program.
        std::vector<QByteArray> args;
        for (const QString &a : argv)
            args.push_back(a.toLocal8Bit());
        std::vector<char *> raw;
        for (QByteArray &a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        // Reached only when execvp fails. It exits with code 127 without running the exit handlers
        // copied from the parent.
        _exit(127);
    }
    // Unless the parent closes its write end, read would never return 0 and the loop would never
    // end.
    close(pipe_fds[1]);
    // Chunks split lines anywhere, so bytes wait here until a newline completes a line. Each
    // complete line goes to captured, and a line with an ERROR status stamps the seconds since the
    // start. A final line without a newline is dropped.
    QByteArray partial;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        partial.append(buf, n);
        qsizetype nl;
        while ((nl = partial.indexOf('\n')) >= 0) {
            const QByteArray line = partial.left(nl);
            partial.remove(0, nl + 1);
            if (captured)
                captured->append(line + '\n');
            if (stamps && line.contains("\"status\":\"ERROR\""))
                stamps->push_back(t.nsecsElapsed() / 1e9);
        }
    }
    close(pipe_fds[0]);
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so /proc/PID/io still exists to be
    // read. wait4 then reaps the child and fills usage.
    waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
    const qint64 read_bytes = rchar_of(QStringLiteral("/proc/%1/io").arg(pid));
    int status = 0;
    struct rusage usage
    {};
    wait4(pid, &status, 0, &usage);
    const double wall = t.elapsed() / 1000.0;
    // ru_maxrss is in kilobytes on Linux, hence the division by 1024 for MB; a child killed by a
    // signal shows exit -1.
    out(QStringLiteral("%1: exit %2, wall %3 s, peak memory %4 MB, %5 bytes read")
            .arg(QFileInfo(argv.first()).fileName())
            .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            .arg(wall, 0, 'f', 2)
            .arg(usage.ru_maxrss / 1024.0, 0, 'f', 1)
            .arg(read_bytes));
    // Returns 0 whatever the child's status, which is only printed.
    return 0;
}

int batch(const QString &dir, int files, const QStringList &program)
{
    const QString folder = dir + QStringLiteral("/unreadable");
    QDir().mkpath(folder);
    // Each file holds 4096 bytes repeating 'x', 'y' or 'z', named broken00000.mp4 onward.
    for (int i = 0; i < files; ++i) {
        QFile f(QStringLiteral("%1/broken%2.mp4").arg(folder).arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(4096, char('x' + i % 3))) < 0)
            qFatal("cannot write");
    }
    std::vector<double> stamps;
    QByteArray events;
    // The folder goes last on the program's command line. Each ERROR status line adds a stamp, so
    // there is one stamp per failed file, in report order.
    run_program(program + QStringList{folder}, &events, &stamps);
    if (stamps.size() < 1000) {
        out(QStringLiteral("only %1 files reported").arg(stamps.size()));
        return 1;
    }
    // Gives the mean gap between two stamps: per_file(0, 500) spans 500 gaps, from the first
    // report to the 501st. With n = 2000, the last window runs from stamps[1499] to stamps[1999].
    const auto per_file = [&](size_t from, size_t to) { return (stamps[to] - stamps[from]) / double(to - from); };
    const size_t n = stamps.size();
    out(QStringLiteral("%1 files: %2 s per file over files 1-500, %3 s over files %4-%5, %6 s over the whole batch")
            .arg(n)
            .arg(per_file(0, 500), 0, 'f', 4)
            .arg(per_file(n - 501, n - 1), 0, 'f', 4)
            .arg(n - 500)
            .arg(n)
            .arg(per_file(0, n - 1), 0, 'f', 4));
    // from = 0 covers stamps 0 to 999. Only whole blocks print, so with n = 2500 the last 500
    // reports get no line.
    for (size_t from = 0; from + 1000 <= n; from += 1000)
        out(QStringLiteral("  files %1-%2: %3 s per file")
                .arg(from + 1)
                .arg(from + 1000)
                .arg(per_file(from, from + 999), 0, 'f', 4));
    return 0;
}

int history_cost(int n)
{
    // XDG_CONFIG_HOME points at a temporary folder that is removed along with home, so what the
    // program keeps under the user's configuration folder lands there.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    std::vector<double> us;
    QElapsedTimer t;
    for (int i = 0; i < n; ++i) {
        const history::Entry entry{
            {QStringLiteral("name"), QStringLiteral("broken%1.mp4").arg(i)},
            {QStringLiteral("original_bytes"), 4096},
            {QStringLiteral("status"), i % 3 == 0 ? QStringLiteral("done") : QStringLiteral("error")},
            {QStringLiteral("saved_bytes"), 100}};
        t.restart();
        history::record(entry);
        us.push_back(t.nsecsElapsed() / 1000.0);
    }
    // With fewer than 500 records, both windows hold every record.
    const std::vector<double> first(us.begin(), us.begin() + std::min<int>(500, n));
    const std::vector<double> last(us.end() - std::min<int>(500, n), us.end());
    out(line_of(QStringLiteral("history record, first 500"), stats(first)));
    out(line_of(QStringLiteral("history record, last 500 of %1").arg(n), stats(last)));
    return 0;
}

int queue_cost(int n)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.json"));
    run::SavedQueue queue;
    QList<qint64> ids;
    for (int i = 0; i < n; ++i) {
        // Job i gets id i + 1, so journal.set(i + 1, ...) below changes queue.jobs[i].
        queue.jobs.append(run::SavedJob{QStringLiteral("/videos/library/folder%1/broken%2.mp4").arg(i / 100).arg(i),
                                        jobs::FileStatus::QUEUED, QString(), QString(), false, QString(), QString()});
        ids.append(i + 1);
    }
    // One more file stays queued, so the queue is never finished.
    queue.jobs.append(run::SavedJob{QStringLiteral("/videos/last.mp4"), jobs::FileStatus::QUEUED, QString(), QString(),
                                    false, QString(), QString()});
    ids.append(n + 1);
    run::QueueJournal journal;
    journal.begin(path, queue, ids);
    // Flushed once before the loop, so that first write is not timed.
    journal.flush();
    std::vector<double> us;
    QElapsedTimer t;
    for (int i = 0; i < n; ++i) {
        t.restart();
        journal.set(i + 1,
                    run::SavedJob{queue.jobs[i].path, jobs::FileStatus::ERROR,
                                  QStringLiteral("Couldn't read this file"), QString(), false, QString(), QString()});
        journal.flush();
        us.push_back(t.nsecsElapsed() / 1000.0);
    }
    const std::vector<double> first(us.begin(), us.begin() + std::min<int>(500, n));
    const std::vector<double> last(us.end() - std::min<int>(500, n), us.end());
    out(line_of(QStringLiteral("queue change (journal), first 500"), stats(first)));
    out(line_of(QStringLiteral("queue change (journal), last 500 of %1").arg(n), stats(last)));
    out(QStringLiteral("whole-file rewrites: %1").arg(journal.rewrites()));

    // What each change cost before: the whole queue serialised and written.
    std::vector<double> whole;
    // The same path is written whole 50 times from queue_to_json, which gives the per-change cost
    // of writing everything.
    for (int i = 0; i < 50; ++i) {
        t.restart();
        store_file::write_whole(path, run::queue_to_json(queue));
        whole.push_back(t.nsecsElapsed() / 1000.0);
    }
    out(line_of(QStringLiteral("whole queue of %1 written once").arg(n), stats(whole)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Everything after "--" is the program to run, and everything before it is the mode with its
    // arguments: "batch /tmp/b 2000 -- duvudado --json" gives args [batch, /tmp/b, 2000] and
    // program [duvudado, --json].
    const qsizetype dash = args.indexOf(QStringLiteral("--"));
    const QStringList program = dash >= 0 ? args.mid(dash + 1) : QStringList();
    if (dash >= 0)
        args = args.mid(0, dash);
    // value(0) is empty when there are no arguments and matches no mode. Each mode needs an exact
    // argument count, and toInt turns a non-number into 0.
    const QString mode = args.value(0);
    if (mode == QLatin1String("ops") && args.size() == 4)
        return ops(args[1], args[2].toInt(), args[3].toInt());
    if (mode == QLatin1String("tree") && args.size() == 3)
        return tree(args[1], args[2].toInt());
    if (mode == QLatin1String("rerun") && args.size() == 2)
        return rerun_here(args[1]);
    if (mode == QLatin1String("run") && !program.isEmpty())
        return run_program(program);
    if (mode == QLatin1String("batch") && args.size() == 3 && !program.isEmpty())
        return batch(args[1], args[2].toInt(), program);
    if (mode == QLatin1String("history") && args.size() == 2)
        return history_cost(args[1].toInt());
    if (mode == QLatin1String("queue") && args.size() == 2)
        return queue_cost(args[1].toInt());
    std::fprintf(stderr, "usage: see the comment at the top of bench/store_bench.cpp\n");
    return 2;
}
