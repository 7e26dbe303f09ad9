// Renders the main window in its views, the activity log's tabs and every
// widget of the window toolkit in its main states, in both
// themes, both text sizes and both languages (and once at a device pixel ratio
// of 2), to PNG files plus an index.html that shows them side by side. A tool
// for reviewing the look; it checks nothing.

#include "duvudado/engine/batch_eta.h"
#include "duvudado/engine/frames.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/run_session.h"
#include "duvudado/engine/worker.h"
#include "duvudado/i18n.h"
#include "duvudado/settings.h"
#include "duvudado/ui/dialogs/compare_window.h"
#include "duvudado/ui/dialogs/log_window.h"
#include "duvudado/ui/dialogs/settings_dialog.h"
#include "duvudado/ui/main_window.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/advanced.h"
#include "duvudado/ui/widgets/compare_view.h"
#include "duvudado/ui/widgets/drop_zone.h"
#include "duvudado/ui/widgets/file_queue.h"
#include "duvudado/ui/widgets/history_plot.h"
#include "duvudado/ui/widgets/progress.h"
#include "duvudado/ui/widgets/quality_controls.h"
#include "duvudado/ui/widgets/savings_bar.h"
#include "duvudado/ui/widgets/small_controls.h"
#include "duvudado/ui/widgets/support.h"
#include "duvudado/ui/widgets/toggles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

using namespace duvudado;
using namespace duvudado::widgets;

namespace {

// One look the gallery is rendered in. The name prefixes each PNG and heads a column of
// index.html; dark, scale and language feed applyVariant, and dpr sets the pixmap's device pixel
// ratio in render.
struct Variant
{
    QString name;
    bool dark;
    double scale;
    QString language;
    double dpr;
};

// One row of the gallery. The name is the PNG's suffix and what command-line prefixes match
// against; the caption heads the row in index.html.
struct Shot
{
    QString name;
    QString caption;
    // Fills the host with the widget in its state; may return a widget to
    // give keyboard focus once the host is on screen.
    std::function<QWidget *(QWidget *host, QVBoxLayout *layout)> build;
    int width = 560;
    // Runs once the host is on screen; a widget it returns is pictured
    // instead of the host (an open list, for example).
    std::function<QWidget *(QWidget *host)> afterShow = {};
};

// The settings the dialogs read: a private store, never the user's own.
settings::AppSettings *g_store = nullptr;

// Lets the panels that wait for encoder detection give up when the gallery
// is done, so the program can end.
std::atomic<bool> g_done{false};

// A detection callback that blocks its worker, polling every 20 ms, until g_done is set, so the
// panel stays in its checking state for the picture. When released it reports no encoders.
QStringList neverAnsweringDetector()
{
    while (!g_done.load())
        QThread::msleep(20);
    return {};
}

// A panel whose detection found only the software encoders (as on a machine
// without a usable graphics card), or nothing at all.
advanced::AdvancedPanel *detectedPanel(QVBoxLayout *l, const QStringList &working)
{
    // Hands the panel a finished detection result instead of running one; an empty list pictures a
    // detection that found nothing.
    auto *panel = new advanced::AdvancedPanel;
    panel->populate_encoders(working);
    l->addWidget(panel);
    return panel;
}

// Item data of the software encoders, which the advanced shots look up with findData.
const QStringList SOFTWARE_ENCODERS = {QStringLiteral("svt_av1"), QStringLiteral("hevc_x265")};

// Logical width of every host; render multiplies it by the variant's text scale.
constexpr int GALLERY_WIDTH = 560;

// The gallery's own home: the windows it pictures read and write settings,
// history and counters, and must never touch the user's.
QTemporaryDir *g_home = nullptr;

// Sample videos for the window's queue: sparse files of realistic sizes.
QStringList sampleVideos()
{
    // Built once and reused for all variants; the files live under g_home, so they go away with
    // that folder.
    static QStringList paths;
    if (!paths.isEmpty())
        return paths;
    const QString dir = g_home->filePath(QStringLiteral("videos"));
    QDir().mkpath(dir);
    const QList<QPair<QString, qint64>> files = {
        {QStringLiteral("Birthday party 2019.mp4"), 734003200},
        {QStringLiteral("beach.mov"), 52428800},
        {QStringLiteral("猫咪视频.mp4"), 90177536},
    };
    // resize extends each empty file to its byte size without writing data, giving the queue
    // realistic sizes cheaply. A file that fails to open is still listed.
    for (const auto &[name, size] : files) {
        QFile f(QDir(dir).filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.resize(size);
        paths.append(f.fileName());
    }
    return paths;
}

// Puts a file of a session's list in a status, as a run would have, and
// lets the list show it.
void setStatus(run::RunSession &session, const worker::JobPtr &job, FileStatus status, const Message &message = {})
{
    // Changes the job in place, then touch tells the model that row changed so the list repaints
    // it.
    job->status = status;
    job->message = message;
    session.model()->touch(job->id);
}

// A file queue over a session of its own (which goes with it) holding these
// files, each in its status.
struct GalleryRow
{
    // A bare file name; galleryQueue puts a fixed folder in front of it.
    const char *name;
    qint64 size;
    FileStatus status;
    // Shown as given, so callers pass text already in the pictured language.
    QString message;
};
// When ids is given it receives each job's id in row order, so a shot can address rows afterwards.
FileQueue *galleryQueue(const QList<GalleryRow> &rows, QList<qint64> *ids = nullptr)
{
    auto *session = new run::RunSession;
    auto *queue = new FileQueue(session->model());
    // Reparenting the session to the queue means deleting the queue, with its host, deletes the
    // session too.
    session->setParent(queue);
    worker::JobList jobs;
    for (const GalleryRow &row : rows) {
        auto job = std::make_shared<jobs::FileJob>(QStringLiteral("/home/user/Videos/") + QString::fromUtf8(row.name));
        job->original_size = row.size;
        job->status = row.status;
        job->message = Message::verbatim(row.message); // already in the language pictured
        jobs.append(job);
        if (ids)
            ids->append(job->id);
    }
    session->add_jobs(jobs);
    QObject::connect(queue, &FileQueue::moveRequested, session, &run::RunSession::move);
    // Removal follows the window's path: the session drops the job, the queue fades the row out,
    // and fadeRemoved then tells the session to release it.
    QObject::connect(queue, &FileQueue::removeRequested, session, [session, queue](qint64 id) {
        session->remove(id, true);
        queue->fade_out(id);
    });
    QObject::connect(queue, &FileQueue::fadeRemoved, session, &run::RunSession::release);
    return queue;
}

// The stored preferences the window reads at construction, set to the look
// and language being pictured.
void storeVariantChoices()
{
    // A short-lived AppSettings writes the stored values the window reads at construction, so each
    // window built after it matches the variant. Stats are reset so the counter starts from zero
    // in every picture.
    settings::AppSettings store;
    store.set_language(i18n::current_language());
    store.set_dark_mode(theme::current() == theme::DARK);
    store.set_big_text(theme::current_scale() > 1.0);
    store.set_play_finish_sound(false);
    store.reset_stats();
}

// Lets the window's start-up checks answer, then hides their passing note so
// every picture shows the same window.
void settleWindow(main_window::MainWindow *window)
{
    // Waits at most 200 × 10 ms = 2 s for the global thread pool to go idle, then processes events
    // twice so the queued results reach the window before its status message is cleared.
    for (int i = 0; i < 200 && QThreadPool::globalInstance()->activeThreadCount() > 0; ++i)
        QThread::msleep(10);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    window->statusBar()->clearMessage();
}

// The whole window, however small the screen the gallery runs on.
void fitWindow(main_window::MainWindow *window)
{
    // Takes the scroll area's content height plus the savings bar and a 24 px allowance as the
    // height that shows everything, never below the window's minimum.
    auto *scroll = window->findChild<QScrollArea *>();
    window->ensurePolished();
    // Activating the layout first makes the size hint reflect the content just added.
    if (QLayout *l = scroll->widget()->layout())
        l->activate();
    const int height = scroll->widget()->sizeHint().height() + window->savingsBar()->sizeHint().height() + 24;
    window->resize(window->width(), std::max(height, window->minimumHeight()));
}

// Builds a main window in one of the views: "empty", "progress", "advanced", "done", or any other
// name, which adds the files and stops there as the settings view does.
QWidget *mainWindowShot(const QString &view)
{
    storeVariantChoices();
    auto *window = new main_window::MainWindow;
    // render closes every visible top level after the picture; this attribute makes that close
    // free the window.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The object name tells render to picture this window by itself rather than the host.
    window->setObjectName(QStringLiteral("GalleryWindow"));
    settleWindow(window);
    if (view == QLatin1String("empty")) {
        fitWindow(window);
        return window;
    }
    // Adding runs off the window's thread; WaitForMoreEvents blocks until something arrives, so
    // the loop sleeps instead of spinning.
    window->add_paths_as_dropped(sampleVideos());
    // The files are looked into off the window's thread; the picture needs
    // them listed.
    while (window->is_adding())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The branches below index jobs 0, 1 and 2, one for each of the three sample videos.
    const worker::JobList jobs = window->jobs_snapshot();
    // The window shows what its run session reports: play a run into it.
    run::RunSession &session = window->session();
    if (view == QLatin1String("progress")) {
        // The signals are emitted in the order a run sends them, and each job's status is set on
        // the model first so its row agrees with what the panels show.
        emit session.runStarted();
        setStatus(session, jobs.at(0), FileStatus::GLONCHING);
        setStatus(session, jobs.at(1), FileStatus::QUEUED);
        setStatus(session, jobs.at(2), FileStatus::QUEUED);
        emit session.statusChanged(jobs.at(0)->id, FileStatus::GLONCHING, Message());
        emit session.phaseChanged(
            jobs.at(0)->id,
            Message(QStringLiteral("Glonching your video — Quality: {n} · {label}"),
                    {{"n", QStringLiteral("8")}, {"label", Message(QStringLiteral("Imperceptible difference"))}}));
        emit session.progressChanged(
            jobs.at(0)->id, 0.42, Message(QStringLiteral("About {n} minutes left"), {{"n", QStringLiteral("12")}}),
            Message(QStringLiteral("New size so far: ~{size} (was {old})"),
                    {{"size", jobs::human_size(120 * 1048576LL)}, {"old", jobs::human_size(700 * 1048576LL)}}));
        // The queue's row reads its own progress from the model, apart from the 0.42 the signal
        // gave the panel.
        session.model()->set_progress(jobs.at(0)->id, 0.42);
        // Advancing the bar's animation by 120 ticks puts it at the same frame in every picture.
        for (int i = 0; i < 120; ++i)
            window->progressPanel()->bar()->tick();
        // What the session works out once a file of the batch has been timed.
        window->progressPanel()->set_batch_time(i18n::shown(batch_eta::batch_time_text(2 * 3600 + 25 * 60)));
    } else if (view == QLatin1String("advanced")) {
        window->set_advanced(true);
    } else if (view == QLatin1String("done")) {
        // Two files done and one skipped, each given its status and message before the signal that
        // reports it.
        const QList<std::pair<FileStatus, Message>> ended = {
            {FileStatus::DONE, Message(QStringLiteral("Saved {size} ({pct}% smaller)"),
                                       {{"size", jobs::human_size(474000000)}, {"pct", QStringLiteral("64")}})},
            {FileStatus::SKIPPED, Message(QStringLiteral("Already well compressed — original kept"))},
            {FileStatus::DONE, Message(QStringLiteral("Saved {size} ({pct}% smaller)"),
                                       {{"size", jobs::human_size(43000000)}, {"pct", QStringLiteral("47")}})},
        };
        for (int i = 0; i < ended.size(); ++i) {
            setStatus(session, jobs.at(i), ended.at(i).first, ended.at(i).second);
            emit session.statusChanged(jobs.at(i)->id, ended.at(i).first, ended.at(i).second);
        }
        // Both results stay beside their originals: their rows offer "Compare".
        const Message kept(QStringLiteral("Original kept. You can safely delete it when ready."));
        emit session.fileDone(jobs.at(0)->id, 474000000, jobs.at(0)->path + QStringLiteral(".glonched.mp4"), kept);
        emit session.fileDone(jobs.at(2)->id, 43000000, jobs.at(2)->path + QStringLiteral(".glonched.mp4"), kept);
        // 517000000 is the two saved byte counts of the fileDone calls above added together,
        // 474000000 + 43000000.
        emit session.runFinished(517000000, 2, 1, 0, false);
    }
    fitWindow(window);
    return window;
}

// Records three entries a day, two hours and ten minutes old (86400, 7200 and 600 seconds before
// now), two done and one skipped, two of them from the watch folder.
void fillHistory()
{
    // The settings pictures reset everything, history included: fill it
    // again whenever it is gone.
    if (!history::entries().isEmpty())
        return;
    // Seconds as a double, the number type the entry's ts stores.
    const double now = QDateTime::currentSecsSinceEpoch();
    const auto entry = [](double ts, const char *name, qint64 before, qint64 after, const char *status,
                          const QString &message, bool watch) {
        history::Entry e;
        e.append({QStringLiteral("ts"), ts});
        e.append({QStringLiteral("name"), QString::fromUtf8(name)});
        e.append({QStringLiteral("original_bytes"), before});
        e.append({QStringLiteral("final_bytes"), after});
        // Clamped at zero so a result larger than its original never records a negative saving.
        e.append({QStringLiteral("saved_bytes"), std::max<qint64>(0, before - after)});
        e.append({QStringLiteral("status"), QString::fromLatin1(status)});
        e.append({QStringLiteral("settings"), QStringLiteral("Q8 · AV1 (SVT-AV1)")});
        e.append({QStringLiteral("messages"), QJsonArray{message}});
        e.append({QStringLiteral("from_watch"), watch});
        return e;
    };
    history::record(entry(now - 86400, "Birthday party 2019.mp4", 734003200, 260003200, "done", QString(), false));
    history::record(entry(now - 7200, "beach.mov", 52428800, 0, "skipped",
                          QStringLiteral("Already well compressed — original kept"), true));
    history::record(entry(now - 600, "猫咪视频.mp4", 90177536, 47177536, "done", QString(), true));
}

// The tab index selects the view: 0 for what's happening, 1 for technical details and 2 for
// history, as the log shots' captions name them.
QWidget *logWindowShot(QWidget *host, int tab)
{
    fillHistory();
    // Parented to the host, and with the GalleryWindow name render pictures it on its own.
    auto *log = new widgets::LogWindow(host);
    log->setObjectName(QStringLiteral("GalleryWindow"));
    const QString name = QStringLiteral("Birthday party 2019.mp4");
    log->append(worker::LOG_TECHNICAL, QStringLiteral("Vazud Uduzedar by Morvath v1.12.7 starting run"));
    log->append(worker::LOG_TECHNICAL, QStringLiteral("quality metric: SSIM"));
    log->append(worker::LOG_FRIENDLY, Message(QStringLiteral("Starting “{name}”"), {{"name", name}}));
    log->append(worker::LOG_FRIENDLY, Message(QStringLiteral("Extra compression effort: OFF")));
    log->append(worker::LOG_FRIENDLY, Message(QStringLiteral("Analyzing the video to find the best settings…")));
    // The same file name goes into the pictured command line through arg.
    log->append(worker::LOG_TECHNICAL, QStringLiteral("$ ffmpeg -hide_banner -y -ss 12.000 -i /home/me/Videos/%1 -t 2 "
                                                      "-c:v libsvtav1 -preset 8 -crf 38 sample_0.mkv")
                                           .arg(name));
    log->append(worker::LOG_TECHNICAL,
                QStringLiteral(
                    "frame=   48 fps= 31 q=38.0 Lsize=     212kB time=00:00:02.00 bitrate= 868.1kbits/s speed=1.29x"));
    log->append(worker::LOG_FRIENDLY, Message(QStringLiteral("Glonching “{name}” (quality {slider} · {label})…"),
                                              {{"name", name},
                                               {"slider", QStringLiteral("8")},
                                               {"label", Message(QStringLiteral("Imperceptible difference"))}}));
    log->append(worker::LOG_FRIENDLY,
                Message(QStringLiteral("Finished “{name}” — saved {size} ({pct}% smaller)"),
                        {{"name", name}, {"size", QStringLiteral("452.0 MB")}, {"pct", QStringLiteral("64")}}));
    // The lines are flushed into the views before the tab is chosen and the picture taken.
    log->flush();
    log->tabs()->setCurrentIndex(tab);
    // The history is read off the window's thread; the picture needs it.
    while (log->is_reading_history())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // 660 × 440 at scale 1.0, growing with the variant's text scale so the bigger text still fits.
    log->resize(static_cast<int>(660 * theme::current_scale()), static_cast<int>(440 * theme::current_scale()));
    return log;
}

// A run longer than the views hold: each view shows its newest lines, the
// first of them saying where the rest went.
QWidget *longLogShot(QWidget *host, int tab)
{
    auto *log = new widgets::LogWindow(host);
    log->setObjectName(QStringLiteral("GalleryWindow"));
    // LOG_VIEW_LINES + 300 lines, more than a view keeps. Every third line starts a clip numbered
    // i / 3, padded to four digits: i = 7 gives clip_0002.mp4.
    for (int i = 0; i < widgets::LOG_VIEW_LINES + 300; ++i) {
        const QString name = QStringLiteral("clip_%1.mp4").arg(i / 3, 4, 10, QLatin1Char('0'));
        if (i % 3 == 0)
            log->append(worker::LOG_FRIENDLY, Message(QStringLiteral("Starting “{name}”"), {{"name", name}}));
        else
            log->append(worker::LOG_TECHNICAL,
                        QStringLiteral("frame=%1 fps= 31 q=38.0 size=%2kB time=00:00:02.00 speed=1.29x")
                            .arg(i * 48)
                            .arg(i * 7));
    }
    log->flush();
    log->tabs()->setCurrentIndex(tab);
    // Both views scroll to the top, so the picture shows the first line kept, the one that says
    // where the older lines went.
    for (QPlainTextEdit *view : {log->friendlyView(), log->technicalView()})
        view->verticalScrollBar()->setValue(0);
    log->resize(static_cast<int>(660 * theme::current_scale()), static_cast<int>(440 * theme::current_scale()));
    return log;
}

// Sends only a drag enter, never a leave or a drop, so the zone stays in its hover look for the
// picture; the named file is never opened.
void sendHoverDrag(QWidget *target)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/holiday.mp4"))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
}

// A made-up frame for the compare view: sky, sun, hills and fine stripes;
// the "result" is the same scene softened and with coarser colour steps, the
// way a heavily compressed frame looks, so the two sides visibly differ.
QImage sceneImage(QSize size, bool compressed)
{
    // Every position is a fraction of the image size, so the same scene draws at 640×360 and at
    // thumbnail sizes.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(QStringLiteral("#3E7CB1")));
    sky.setColorAt(0.7, QColor(QStringLiteral("#F2B880")));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QStringLiteral("#FFE9A8")));
    p.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.35), size.height() * 0.1, size.height() * 0.1);
    // Three hills, each lower (base at 62, 72 and 82 % of the height) and darker, their edges sine
    // waves sampled every 8 px.
    for (int i = 0; i < 3; ++i) {
        QPainterPath hill;
        const double base = size.height() * (0.62 + 0.1 * i);
        hill.moveTo(0, size.height());
        hill.lineTo(0, base);
        for (int x = 0; x <= size.width(); x += 8)
            hill.lineTo(x, base - std::sin(x / (60.0 + 25 * i) + i) * size.height() * 0.06);
        hill.lineTo(size.width(), size.height());
        p.setBrush(QColor::fromHsv(110 + 12 * i, 120 + 30 * i, 150 - 35 * i));
        p.drawPath(hill);
    }
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    // Fine diagonal lines along the lower-left third give the softening something visible to blur.
    for (int x = 0; x < size.width() / 3; x += 3)
        p.drawLine(x, int(size.height() * 0.9), x + 40, size.height());
    p.end();
    if (!compressed)
        return image;
    // Scaling to a quarter and back blurs the detail; masking each channel with 0xF0 then keeps
    // its top four bits, 16 levels per channel, which bands the gradients.
    QImage soft = image.scaled(size / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < soft.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(soft.scanLine(y));
        for (int x = 0; x < soft.width(); ++x)
            line[x] = qRgb(qRed(line[x]) & 0xF0, qGreen(line[x]) & 0xF0, qBlue(line[x]) & 0xF0);
    }
    return soft;
}

CompareView *compareShot(QVBoxLayout *l, bool loading)
{
    auto *view = new CompareView;
    view->set_facts({8, QStringLiteral("VMAF"), 95.3, 734003200, 241172480, 754.0, 30000.0 / 1001.0});
    // Moments at 47.5, 312 and 605.5 seconds.
    view->set_moments({47.5, 312.0, 605.5}, true);
    view->set_frames(0.0, sceneImage({640, 360}, false), sceneImage({640, 360}, true));
    // Divider at 42 % of the width.
    view->canvas()->set_split(0.42);
    // The middle moment as a frame index: 312 × 30000 / 1001 ≈ 9350.65, rounded to 9351.
    view->slider()->setValue(qRound(312.0 * 30000.0 / 1001.0));
    // The loading state is pictured through the canvas notice; an empty string shows none.
    view->canvas()->set_notice(loading ? i18n::tr(QStringLiteral("Decoding the frame…")) : QString());
    view->setMinimumHeight(440);
    l->addWidget(view);
    return view;
}

QList<Shot> shots()
{
    QList<Shot> out;

    out.append({QStringLiteral("compare-view"),
                QStringLiteral("Compare view: original left, result right, lowest-score moments"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    compareShot(l, false);
                    return nullptr;
                }});
    out.append({QStringLiteral("compare-loading"),
                QStringLiteral("Compare view, a new frame on its way, keyboard focus on the picture"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * { return compareShot(l, true)->canvas(); }});
    out.append({QStringLiteral("compare-window"),
                QStringLiteral("Compare window as a finished row opens it: two results to choose from"),
                [](QWidget *host, QVBoxLayout *) -> QWidget * {
                    auto *window = new compare_window::CompareWindow(host);
                    window->setObjectName(QStringLiteral("GalleryWindow"));
                    const QString dir = QStringLiteral("/nonexistent/Videos/");
                    window->set_pairs({{1,
                                        QStringLiteral("Birthday party 2019.mp4"),
                                        dir + QStringLiteral("Birthday party 2019.mp4"),
                                        dir + QStringLiteral("Birthday party 2019_glonched-Q8.mp4"),
                                        8,
                                        QStringLiteral("VMAF"),
                                        95.3,
                                        734003200,
                                        241172480,
                                        {}},
                                       {2,
                                        QStringLiteral("猫咪视频.mp4"),
                                        dir + QStringLiteral("猫咪视频.mp4"),
                                        dir + QStringLiteral("猫咪视频_glonched-Q8.mp4"),
                                        8,
                                        QStringLiteral("SSIM"),
                                        0.9871,
                                        90177536,
                                        47177536,
                                        {}}},
                                      1);
                    // The pictured files do not exist: once the window has
                    // found that out, it is given the frames a real pair shows.
                    while (!window->is_ready())
                        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    CompareView *view = window->view();
                    // Dropping every frameWanted connection stops the window from asking for
                    // frames of the missing files, so the frames set below stay on screen.
                    QObject::disconnect(view, &CompareView::frameWanted, nullptr, nullptr);
                    const double fps = 30000.0 / 1001.0;
                    view->set_facts({8, QStringLiteral("VMAF"), 95.3, 734003200, 241172480, 754.0, fps});
                    // A result measured frame by frame: its lowest seconds.
                    const QList<frames::ScoredWindow> lowest{{96, 1, 91.2},  {97, 1, 92.0},  {241, 1, 92.4},
                                                             {388, 1, 93.9}, {602, 1, 93.1}, {700, 1, 96.0}};
                    const QList<double> moments = frames::chosen_moments(754.0, lowest, compare_window::MOMENTS);
                    view->set_moments(moments, true);
                    // The second chosen moment converted from seconds to a frame index for the
                    // slider.
                    view->slider()->setValue(qRound(moments.at(1) * fps));
                    QElapsedTimer rest;
                    rest.start();
                    // Processes events for 400 ms so that anything queued by the slider move runs
                    // before the frames are set.
                    while (rest.elapsed() < 400)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                    view->set_frames(view->current_time(), sceneImage({640, 360}, false), sceneImage({640, 360}, true));
                    view->canvas()->set_split(0.42);
                    return window;
                }});
    out.append({QStringLiteral("history-plot"), QStringLiteral("History plot: space saved over time, each file a bar"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    QList<HistoryPoint> points;
                    // A fixed start, so the axis reads the same in every run; points are 4.3 days
                    // apart, plus 0, 1 or 2 hours by i % 3.
                    const double start = QDateTime(QDate(2026, 9, 2), QTime(10, 0)).toSecsSinceEpoch();
                    const qint64 sizes[] = {452, 120,  1830, 64,  310, 980,  75,  2210, 540,  130, 88,
                                            760, 1420, 205,  390, 55,  1180, 640, 95,   2600, 330, 410};
                    for (int i = 0; i < int(std::size(sizes)); ++i)
                        points.append({start + i * 4.3 * 86400.0 + (i % 3) * 3600.0,
                                       QStringLiteral("Clip %1.mp4").arg(i + 1), sizes[i] * 1048576LL});
                    auto *plot = new HistoryPlot;
                    plot->set_points(points, 3LL * 1073741824LL);
                    l->addWidget(plot);
                    // A second plot with no points pictures the empty state under the full one.
                    auto *empty = new HistoryPlot;
                    l->addWidget(empty);
                    return nullptr;
                }});

    out.append({QStringLiteral("dropzone-empty"), QStringLiteral("Drop zone, empty"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    l->addWidget(new DropZone);
                    return nullptr;
                }});
    out.append({QStringLiteral("dropzone-hover"), QStringLiteral("Drop zone, a drag over it"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *zone = new DropZone;
                    l->addWidget(zone);
                    sendHoverDrag(zone);
                    return nullptr;
                }});
    out.append({QStringLiteral("dropzone-compact"), QStringLiteral("Drop zone, compact, with keyboard focus"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *zone = new DropZone;
                    zone->set_compact(true);
                    l->addWidget(zone);
                    // Returned so that render gives the compact zone keyboard focus.
                    return zone;
                }});

    out.append(
        {QStringLiteral("queue"), QStringLiteral("File queue, a row in every status"),
         [](QWidget *, QVBoxLayout *l) -> QWidget * {
             // Already translated and filled, because galleryQueue shows row messages as given.
             const QString saved = fill(i18n::tr(QStringLiteral("Saved {size} ({pct}% smaller)")),
                                        {{"size", jobs::human_size(327600000)}, {"pct", QStringLiteral("64")}});
             QList<qint64> ids;
             auto *queue = galleryQueue(
                 {
                     {"Birthday party 2019.mp4", 734003200, FileStatus::DONE, saved},
                     {"beach.mov", 52428800, FileStatus::SKIPPED,
                      i18n::tr(QStringLiteral("Already well compressed — original kept"))},
                     {"broken-clip.avi", 1048576, FileStatus::ERROR, QStringLiteral("ffprobe failed")},
                     {"Wedding — full ceremony, camera 2 (uncut master).mkv", 21474836480, FileStatus::GLONCHING, {}},
                     {"garden.m4v", 157286400, FileStatus::ANALYZING, {}},
                     {"concert.mp4", 2147483648, FileStatus::QUEUED, {}},
                     {"猫咪视频.mp4", 90177536, FileStatus::READY, {}},
                     {"old-phone.3gp", 4194304, FileStatus::READY, {}},
                     {"removed-by-mistake.mp4", 10485760, FileStatus::READY, {}},
                 },
                 &ids);
             queue->setMinimumHeight(330);
             // Emitting removeRequested for the last row starts its fade-out through the
             // connections galleryQueue made, so the picture shows a row on its way out.
             emit queue->removeRequested(ids.last());
             // Selects the sixth row (index 5), the queued concert.mp4.
             queue->setCurrentIndex(queue->queueModel()->index(5, 0));
             l->addWidget(queue);
             return nullptr;
         }});
    out.append({QStringLiteral("queue-thumbnails"),
                QStringLiteral("File queue with a picture from each video's first second"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    const QString saved = fill(i18n::tr(QStringLiteral("Saved {size} ({pct}% smaller)")),
                                               {{"size", jobs::human_size(327576371)}, {"pct", QStringLiteral("64")}});
                    QList<qint64> ids;
                    auto *queue = galleryQueue({{"Birthday party 2019.mp4", 734003200, FileStatus::DONE, saved},
                                                {"猫咪视频.mp4", 90177536, FileStatus::GLONCHING, {}},
                                                {"Phone video, filmed upright.mov", 157286400, FileStatus::READY, {}},
                                                {"not-yet-pictured.mkv", 2147483648, FileStatus::READY, {}}},
                                               &ids);
                    queue->setMinimumHeight(170);
                    // The fourth row gets no picture, showing a video whose thumbnail has not come
                    // yet.
                    queue->set_thumbnail(ids.at(0), sceneImage({128, 72}, false));
                    // The compressed scene, mirrored, so the two thumbnails do not look alike.
                    queue->set_thumbnail(ids.at(1), sceneImage({128, 72}, true).mirrored(true, false));
                    // An upright phone video keeps its shape: tall, narrow.
                    queue->set_thumbnail(ids.at(2), sceneImage({72, 128}, false).scaledToHeight(72));
                    l->addWidget(queue);
                    return nullptr;
                }});

    // Puts all three switches in the same state: on means size mode, advanced and HEVC together,
    // set without toggled. sizeMode changes only the output switch's left word.
    const auto toggles = [](bool on, bool sizeMode) {
        return [on, sizeMode](QWidget *, QVBoxLayout *l) -> QWidget * {
            auto *mode = new ModeToggle;
            auto *compression = new CompressionModeToggle;
            auto *format = new OutputFormatToggle;
            mode->set_size_mode(on);
            compression->set_advanced(on);
            format->set_hevc(on);
            format->set_size_target_mode(sizeMode);
            l->addWidget(mode);
            l->addWidget(compression);
            l->addWidget(format);
            return nullptr;
        };
    };
    out.append(
        {QStringLiteral("toggles-off"), QStringLiteral("Switches off: quality, simple, AV1"), toggles(false, false)});
    out.append(
        {QStringLiteral("toggles-on"), QStringLiteral("Switches on: size, advanced, HEVC"), toggles(true, false)});
    out.append({QStringLiteral("toggles-sizemode"), QStringLiteral("Output format in size-target mode"),
                toggles(false, true)});
    out.append({QStringLiteral("toggle-focus"), QStringLiteral("A switch with keyboard focus"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *mode = new ModeToggle;
                    l->addWidget(mode);
                    // Returned so it takes focus and its ring is drawn.
                    return mode;
                }});

    // One shot per level, named quality-1, quality-5 and quality-10.
    for (int level : {1, 5, 10}) {
        out.append({QStringLiteral("quality-%1").arg(level), QStringLiteral("Quality slider at %1").arg(level),
                    [level](QWidget *, QVBoxLayout *l) -> QWidget * {
                        auto *section = new QualitySection;
                        section->setValue(level);
                        l->addWidget(section);
                        return nullptr;
                    }});
    }
    out.append({QStringLiteral("quality-focus"), QStringLiteral("Quality slider at 8 with keyboard focus"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *section = new QualitySection;
                    l->addWidget(section);
                    // The slider itself is returned so the focus shows on it.
                    return section->slider();
                }});

    out.append({QStringLiteral("size-normal"), QStringLiteral("Target size section"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    l->addWidget(new SizeTargetSection);
                    return nullptr;
                }});
    out.append({QStringLiteral("size-smallest"), QStringLiteral("Target size, smallest possible ticked"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *section = new SizeTargetSection;
                    section->smallestBox()->setChecked(true);
                    section->unitBox()->setCurrentIndex(1);
                    l->addWidget(section);
                    return nullptr;
                }});

    // Four check boxes: unchecked, checked, checked and disabled, unchecked and disabled. The
    // first is returned for focus.
    out.append({QStringLiteral("small-controls"), QStringLiteral("Check boxes, stepper, combo box, info button"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *a = new CheckBox(i18n::tr(QStringLiteral("Smallest possible size")));
                    auto *b = new CheckBox(i18n::tr(QStringLiteral("Smallest possible size")));
                    b->setChecked(true);
                    auto *c = new CheckBox(i18n::tr(QStringLiteral("Smallest possible size")));
                    c->setChecked(true);
                    c->setEnabled(false);
                    auto *d = new CheckBox(i18n::tr(QStringLiteral("Smallest possible size")));
                    d->setEnabled(false);
                    l->addWidget(a);
                    l->addWidget(b);
                    l->addWidget(c);
                    l->addWidget(d);
                    auto *row = new QHBoxLayout;
                    auto *stepper = new StepperSpinBox;
                    stepper->setRange(0, 60);
                    stepper->setValue(0);
                    stepper->setSuffix(QStringLiteral(" s"));
                    stepper->setMinimumWidth(140);
                    auto *combo = new NoWheelComboBox;
                    combo->addItems({QStringLiteral("MB"), QStringLiteral("GB")});
                    auto *info = new InfoButton(i18n::tr(QStringLiteral("About Output quality")), QString());
                    row->addWidget(stepper);
                    row->addWidget(combo);
                    row->addWidget(info);
                    row->addStretch(1);
                    l->addLayout(row);
                    return a;
                }});

    out.append({QStringLiteral("buttons-focus"), QStringLiteral("Push buttons of the sheet, Stop with keyboard focus"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *row = new QHBoxLayout;
                    auto *primary = new QPushButton(QStringLiteral("Start Glonching"));
                    primary->setObjectName(QStringLiteral("Primary"));
                    auto *plain = new QPushButton(i18n::tr(QStringLiteral("Pause")));
                    auto *stop = new QPushButton(i18n::tr(QStringLiteral("Stop")));
                    stop->setObjectName(QStringLiteral("Danger"));
                    auto *info = new InfoButton(QStringLiteral("?"), QString());
                    row->addWidget(primary);
                    row->addWidget(plain);
                    row->addWidget(stop);
                    row->addWidget(info);
                    row->addStretch(1);
                    l->addLayout(row);
                    // Only Stop is returned, so it alone shows focus.
                    return stop;
                }});
    out.append({QStringLiteral("primary-focus"), QStringLiteral("Primary button with keyboard focus"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *row = new QHBoxLayout;
                    auto *primary = new QPushButton(QStringLiteral("Start Glonching"));
                    primary->setObjectName(QStringLiteral("Primary"));
                    row->addWidget(primary);
                    row->addStretch(1);
                    l->addLayout(row);
                    return primary;
                }});
    out.append({QStringLiteral("help-quality"), QStringLiteral("The quality slider's explanation"),
                [](QWidget *host, QVBoxLayout *) -> QWidget * {
                    // The GalleryWindow name makes render picture the box by itself and close it
                    // afterwards.
                    QMessageBox *box = make_explanation(host, i18n::tr(QStringLiteral("About Output quality")),
                                                        i18n::tr(QualitySection::helpText()));
                    box->setObjectName(QStringLiteral("GalleryWindow"));
                    return box;
                }});
    out.append({QStringLiteral("help-format"), QStringLiteral("The output format's explanation"),
                [](QWidget *host, QVBoxLayout *) -> QWidget * {
                    QMessageBox *box = OutputFormatToggle::makeExplanation(host);
                    box->setObjectName(QStringLiteral("GalleryWindow"));
                    return box;
                }});
    out.append({QStringLiteral("spinners"), QStringLiteral("Spinner: search, glonch, stopping, paused"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *row = new QHBoxLayout;
                    // Each spinner is started so it shows its mode's running look at the moment of
                    // the picture.
                    for (const char *mode : {"search", "glonch", "stopping", "paused"}) {
                        auto *s = new Spinner;
                        s->set_mode(QString::fromLatin1(mode));
                        s->start();
                        row->addWidget(s);
                    }
                    row->addStretch(1);
                    l->addLayout(row);
                    return nullptr;
                }});

    // Each state starts from a reset panel with pause supported and the spinner running.
    // "analyzing" takes the search spinner and analyze phase; every other state takes the glonch
    // setup, and paused or stopping is applied on top of it last.
    const auto panel = [](const QString &state) {
        return [state](QWidget *, QVBoxLayout *l) -> QWidget * {
            auto *p = new ProgressPanel;
            p->set_pause_supported(true);
            p->reset();
            p->start_spinner();
            l->addWidget(p);
            if (state == QLatin1String("analyzing")) {
                p->set_spinner_mode(QStringLiteral("search"));
                p->begin_analyze();
                p->set_phase(i18n::tr(QStringLiteral("Analyzing the video to find the best settings…")));
                p->set_progress(0.35, i18n::tr(QStringLiteral("Estimating time remaining…")), QString());
            } else {
                p->set_spinner_mode(QStringLiteral("glonch"));
                p->begin_glonch();
                p->set_phase(fill(
                    i18n::tr(QStringLiteral("Glonching your video — Quality: {n} · {label}")),
                    {{"n", QStringLiteral("8")}, {"label", i18n::tr(QStringLiteral("Imperceptible difference"))}}));
                p->set_progress(
                    0.45, fill(i18n::tr(QStringLiteral("About {n} minutes left")), {{"n", QStringLiteral("12")}}),
                    fill(i18n::tr(QStringLiteral("New size so far: ~{size} (was {old})")),
                         {{"size", jobs::human_size(120 * 1048576LL)}, {"old", jobs::human_size(480 * 1048576LL)}}));
            }
            for (int i = 0; i < 120; ++i)
                p->bar()->tick();
            if (state == QLatin1String("paused"))
                p->set_paused(true);
            if (state == QLatin1String("stopping"))
                p->set_stopping();
            return nullptr;
        };
    };
    // Yields progress-analyzing, progress-encoding, progress-paused and progress-stopping;
    // "encoding" falls to the glonch branch.
    for (const char *state : {"analyzing", "encoding", "paused", "stopping"})
        out.append({QStringLiteral("progress-%1").arg(QLatin1String(state)),
                    QStringLiteral("Progress panel, %1").arg(QLatin1String(state)), panel(QString::fromLatin1(state))});

    // The main window shots ignore host and layout: each window is its own top level named
    // GalleryWindow.
    const auto windowView = [](const char *view) {
        return [view](QWidget *, QVBoxLayout *) -> QWidget * { return mainWindowShot(QString::fromLatin1(view)); };
    };
    out.append({QStringLiteral("window-empty"), QStringLiteral("Main window at start"), windowView("empty")});
    out.append({QStringLiteral("window-settings"), QStringLiteral("Main window, settings view with files"),
                windowView("settings")});
    out.append({QStringLiteral("window-advanced"), QStringLiteral("Main window, advanced settings with files"),
                windowView("advanced")});
    out.append(
        {QStringLiteral("window-progress"), QStringLiteral("Main window, progress view"), windowView("progress")});
    out.append({QStringLiteral("window-done"), QStringLiteral("Main window, done view"), windowView("done")});
    const auto logTab = [](int tab) {
        return [tab](QWidget *host, QVBoxLayout *) -> QWidget * { return logWindowShot(host, tab); };
    };
    out.append({QStringLiteral("window-how"), QStringLiteral("The window's explanation box"),
                [](QWidget *host, QVBoxLayout *) -> QWidget * {
                    QMessageBox *box = main_window::MainWindow::make_how_box(host);
                    box->setObjectName(QStringLiteral("GalleryWindow"));
                    return box;
                }});
    // Questions as the window asks them: Qt's own Yes and No in the window's
    // language, and a file name that looks like markup shown as typed.
    const auto question = [](const char *title, const char *text) {
        // The file name carries an unclosed <b>, so the picture shows whether the box prints it as
        // typed.
        return [title, text](QWidget *host, QVBoxLayout *) -> QWidget * {
            QMessageBox *box = main_window::MainWindow::make_question_box(
                host, i18n::tr(QString::fromUtf8(title)),
                fill(i18n::tr(QString::fromUtf8(text)), {{"name", QStringLiteral("<b>猫咪视频.mp4")}}));
            box->setObjectName(QStringLiteral("GalleryWindow"));
            return box;
        };
    };
    out.append(
        {QStringLiteral("question-stop-video"), QStringLiteral("Question: stop the video being glonched"),
         question("Stop this video?", "“{name}” is being glonched right now. Stop it and move on to the next video?")});
    out.append({QStringLiteral("question-reset-counter"), QStringLiteral("Question: reset the saved-space counter"),
                question("Reset counter?", "Set the lifetime “Total space saved” counter back to zero?")});
    out.append({QStringLiteral("log-friendly"), QStringLiteral("Activity log, what's happening"), logTab(0)});
    out.append({QStringLiteral("log-technical"), QStringLiteral("Activity log, technical details"), logTab(1)});
    out.append({QStringLiteral("log-history"), QStringLiteral("Activity log, history"), logTab(2)});
    out.append({QStringLiteral("log-long-technical"),
                QStringLiteral("Activity log of a long run, top of the technical details"),
                [](QWidget *host, QVBoxLayout *) -> QWidget * { return longLogShot(host, 1); }});
    out.append({QStringLiteral("savings"), QStringLiteral("Savings strip: first run, one video, many"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    // Three strips: nothing saved yet, one file, and 212 files.
                    for (const auto &[bytes, files] :
                         QList<QPair<qint64, qint64>>{{0, 0}, {474000000, 1}, {52613349376, 212}}) {
                        auto *bar = new widgets::SavingsBar;
                        bar->update_stats(bytes, files);
                        l->addWidget(bar);
                    }
                    auto *row = new QHBoxLayout;
                    row->addStretch(1);
                    row->addWidget(new widgets::LogButton);
                    l->addLayout(row);
                    return nullptr;
                }});
    out.append({QStringLiteral("settings-defaults"), QStringLiteral("Settings dialog, first start"),
                [](QWidget *host, QVBoxLayout *) -> QWidget * {
                    // Starts from factory defaults, which also clears the history fillHistory then
                    // refills, then matches language, theme and text size to the variant so the
                    // dialog shows them.
                    g_store->factory_reset();
                    g_store->set_language(i18n::current_language());
                    g_store->set_dark_mode(theme::current() == theme::DARK);
                    g_store->set_big_text(theme::current_scale() > 1.0);
                    auto *dialog = new SettingsDialog(*g_store, {}, {}, host);
                    dialog->setObjectName(QStringLiteral("GalleryWindow"));
                    return dialog;
                }});
    out.append({QStringLiteral("settings-custom"),
                QStringLiteral("Settings dialog: watch folder, own endings, glonch anyway, no sound"),
                [](QWidget *host, QVBoxLayout *) -> QWidget * {
                    // The same reset as the first-start shot, then the non-default choices the
                    // caption lists.
                    g_store->factory_reset();
                    g_store->set_language(i18n::current_language());
                    g_store->set_dark_mode(theme::current() == theme::DARK);
                    g_store->set_big_text(theme::current_scale() > 1.0);
                    g_store->set_play_finish_sound(false);
                    g_store->set_small_saving_threshold(12);
                    g_store->set_small_saving_action(jobs::SmallSavingAction::KEEP);
                    g_store->set_watch_folder_enabled(true);
                    g_store->set_watch_folder_path(
                        QStringLiteral("/home/anna/Videos/Phone uploads/Summer holiday 2024"));
                    g_store->set_suffix_simple(QStringLiteral("_small-{codec}-Q{Q}"));
                    g_store->set_suffix_advanced(QStringLiteral("_{summary}_archive"));
                    auto *dialog = new SettingsDialog(*g_store, {}, {}, host);
                    dialog->setObjectName(QStringLiteral("GalleryWindow"));
                    return dialog;
                }});
    out.append({QStringLiteral("help-names"), QStringLiteral("The simple-mode endings' explanation"),
                [](QWidget *host, QVBoxLayout *) -> QWidget * {
                    QMessageBox *box = make_explanation(host, i18n::tr(QStringLiteral("Simple-mode file names")),
                                                        i18n::tr(SettingsDialog::simpleTokenHelp()));
                    box->setObjectName(QStringLiteral("GalleryWindow"));
                    return box;
                }});

    out.append({QStringLiteral("advanced-checking"), QStringLiteral("Advanced panel, first shown: checking hardware"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    // The detector never returns before the gallery ends, so the panel is pictured
                    // checking; setting g_done at exit releases its thread.
                    l->addWidget(new advanced::AdvancedPanel(nullptr, &neverAnsweringDetector));
                    return nullptr;
                }});
    out.append({QStringLiteral("advanced-defaults"), QStringLiteral("Advanced panel, defaults, software encoders only"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    detectedPanel(l, SOFTWARE_ENCODERS);
                    return nullptr;
                }});
    out.append({QStringLiteral("advanced-manual-cq"),
                QStringLiteral("Advanced panel, HEVC software, manual CQ, CQ field focused"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *p = detectedPanel(l, SOFTWARE_ENCODERS);
                    // findData looks up by item data, so the choice does not depend on list order
                    // or translated text.
                    p->encoderBox()->setCurrentIndex(p->encoderBox()->findData(QStringLiteral("hevc_x265")));
                    p->rateBox()->setCurrentIndex(1);
                    p->crfSpin()->setValue(28);
                    p->resolutionBox()->setCurrentIndex(p->resolutionBox()->findData(720));
                    // The spin box inside the CQ field takes focus.
                    return p->crfSpin()->spin();
                }});
    out.append({QStringLiteral("advanced-vbr"),
                QStringLiteral("Advanced panel, VBR with 2-pass, maximum effort, 10-bit"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *p = detectedPanel(l, SOFTWARE_ENCODERS);
                    p->encoderBox()->setCurrentIndex(p->encoderBox()->findData(QStringLiteral("svt_av1")));
                    p->rateBox()->setCurrentIndex(2);
                    p->bitrateSpin()->setValue(2500);
                    p->twoPassBox()->setChecked(true);
                    p->effortBox()->setCurrentIndex(4);
                    p->tenBitBox()->setChecked(true);
                    p->keyintSpin()->setValue(30);
                    p->containerBox()->setCurrentIndex(1);
                    return nullptr;
                }});
    out.append({QStringLiteral("advanced-audio"), QStringLiteral("Advanced panel, CBR, custom audio re-encode"),
                [](QWidget *, QVBoxLayout *l) -> QWidget * {
                    auto *p = detectedPanel(l, SOFTWARE_ENCODERS);
                    p->rateBox()->setCurrentIndex(3);
                    p->audioModeBox()->setCurrentIndex(2);
                    p->audioCodecBox()->setCurrentIndex(1);
                    p->audioBitrateBox()->setCurrentIndex(p->audioBitrateBox()->findData(160));
                    p->resolutionBox()->setCurrentIndex(p->resolutionBox()->findData(2160));
                    return nullptr;
                }});
    const auto openEncoderList = [](const QStringList &working) {
        return [working](QWidget *, QVBoxLayout *l) -> QWidget * {
            detectedPanel(l, working);
            return nullptr;
        };
    };
    // Runs once the host is on screen: opens the encoder list, lets it appear, and returns the
    // popup's own window so render pictures the open list instead of the host.
    const auto popup = [](QWidget *host) -> QWidget * {
        auto *p = host->findChild<advanced::AdvancedPanel *>();
        p->encoderBox()->showPopup();
        QCoreApplication::processEvents();
        return p->encoderBox()->view()->window();
    };
    // The width is passed only to reach the afterShow slot after it.
    out.append({QStringLiteral("advanced-encoders-software"),
                QStringLiteral("Encoder list open: hardware encoders not available on this machine"),
                openEncoderList(SOFTWARE_ENCODERS), GALLERY_WIDTH, popup});
    out.append({QStringLiteral("advanced-encoders-none"),
                QStringLiteral("Encoder list open after a failed detection: only Auto"), openEncoderList({}),
                GALLERY_WIDTH, popup});
    return out;
}

// Sets the language for the program's texts and for Qt's own (such as Yes and No), then the style
// sheet and palette. Each shot is built after this, so every widget takes the current look.
void applyVariant(const Variant &v)
{
    i18n::set_language(v.language);
    widgets::use_qt_translations(v.language);
    qApp->setStyleSheet(theme::build_stylesheet(v.dark, v.scale));
    qApp->setPalette(theme::build_qpalette(v.dark));
}

// Builds one shot in a fresh host, shows it, sets or clears focus, pictures the host or the shot's
// own window and saves it as VARIANT__SHOT.png; for example light-normal-en__queue.png. Returns
// that name, relative to outDir.
QString render(const Shot &shot, const Variant &v, const QString &outDir)
{
    // The host belongs to a unique_ptr, so it and every widget parented to it are deleted when
    // render returns.
    auto host = std::make_unique<QWidget>();
    host->setObjectName(QStringLiteral("Root"));
    host->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    QWidget *focus = shot.build(host.get(), layout);
    // A dialog is pictured on its own, as the user sees it.
    QWidget *subject = host.get();
    // A widget named GalleryWindow is a request to picture that window, not to focus it.
    if (focus && focus->objectName() == QLatin1String("GalleryWindow")) {
        subject = focus;
        focus = nullptr;
    }
    // 560 px at scale 1.0, growing with the text scale.
    host->setFixedWidth(static_cast<int>(GALLERY_WIDTH * v.scale));
    host->show();
    if (subject != host.get())
        subject->show();
    // The offscreen screen is small, and Qt keeps a new window within two
    // thirds of it; a dialog is pictured at the size a desktop gives it. The
    // main window sizes itself to its content.
    if (subject != host.get() && !qobject_cast<QMessageBox *>(subject) && !qobject_cast<QMainWindow *>(subject)
        && subject->layout()) {
        // The size hint, raised to the minimum size and, for a height-for-width layout, to the
        // height it needs at that width.
        QSize wanted = subject->sizeHint().expandedTo(subject->minimumSize());
        if (subject->layout()->hasHeightForWidth())
            wanted.setHeight(std::max(wanted.height(), subject->layout()->totalHeightForWidth(wanted.width())));
        subject->resize(wanted);
    }
    host->activateWindow();
    // Three rounds of events let the shown windows lay out and polish before focus is set.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Only the states that show keyboard focus have it.
    if (focus)
        focus->setFocus(Qt::TabFocusReason);
    else if (QWidget *f = QApplication::focusWidget())
        f->clearFocus();
    // Only the host shrinks to fit its content; a window pictured by itself keeps the size it was
    // given.
    if (subject == host.get())
        host->adjustSize();
    QCoreApplication::processEvents();
    if (shot.afterShow) {
        if (QWidget *shown = shot.afterShow(host.get()))
            subject = shown;
    }

    // The logical size times dpr in device pixels; with the ratio set, render draws in logical
    // coordinates, so a 560×300 host at dpr 2 makes a 1120×600 PNG of the same layout.
    QPixmap pixmap(subject->size() * v.dpr);
    pixmap.setDevicePixelRatio(v.dpr);
    // A transparent fill leaves any area the widget does not paint see-through.
    pixmap.fill(Qt::transparent);
    subject->render(&pixmap);
    const QString file = QStringLiteral("%1__%2.png").arg(v.name, shot.name);
    pixmap.save(QDir(outDir).filePath(file));
    host->hide();
    // Message boxes that a state may have opened go with the host.
    const auto tops = QApplication::topLevelWidgets();
    // Closes every other visible top level (boxes, popups, main windows); those with
    // WA_DeleteOnClose are freed.
    for (QWidget *w : tops) {
        if (w != host.get() && w->isVisible())
            w->close();
    }
    return file;
}

} // namespace

int main(int argc, char *argv[])
{
    // Each variable is pointed into a temporary folder before QApplication exists, so everything
    // built later sees the gallery's own home. HOME gets the folder itself and the others a
    // subfolder named after the variable, such as <tmp>/XDG_CONFIG_HOME.
    QTemporaryDir home;
    g_home = &home;
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, home.path().toUtf8() + (qstrcmp(var, "HOME") == 0 ? QByteArray() : QByteArray("/") + var));
    // Removed so that no lookup can reach the user's own application data folder.
    qunsetenv("APPDATA");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VazudUduzedar"));
    QApplication::setApplicationName(QStringLiteral("Vazud Uduzedar"));
    // Fusion gives the same base style on every platform, so pictures compare across machines.
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QStringList args = QCoreApplication::arguments();
    // At least OUTDIR is needed; usage errors exit with 2 and file errors with 1.
    if (args.size() < 2) {
        std::fputs("usage: widget-gallery OUTDIR [SHOT-PREFIX...]\n", stderr);
        return 2;
    }
    const QString outDir = args.at(1);
    // The dialogs read and write a store of their own in a throw-away folder.
    QTemporaryDir storeDir;
    // Both formats' user-scope paths point into storeDir, so QSettings reads and writes only the
    // throw-away store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, storeDir.path());
    settings::AppSettings store;
    g_store = &store;
    // On every return from main g_done is set, which releases the threads neverAnsweringDetector
    // holds.
    const auto finish = qScopeGuard([] { g_done.store(true); });
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "widget-gallery: cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    // 2 languages × 2 themes × 2 text sizes = 8 variants, plus light, normal, English at dpr 2: 9
    // columns.
    QList<Variant> variants;
    for (const char *lang : {"en", "zh"}) {
        for (bool dark : {false, true}) {
            for (double scale : {theme::TEXT_SCALE_NORMAL, theme::TEXT_SCALE_BIGGER}) {
                const QString name = QStringLiteral("%1-%2-%3")
                                         .arg(QLatin1String(dark ? "dark" : "light"),
                                              QLatin1String(scale > 1.0 ? "bigger" : "normal"), QLatin1String(lang));
                variants.append({name, dark, scale, QString::fromLatin1(lang), 1.0});
            }
        }
    }
    variants.append({QStringLiteral("light-normal-en-dpr2"), false, 1.0, QStringLiteral("en"), 2.0});

    // Optional name prefixes pick some of the pictures (for quick looks).
    const QStringList only = args.mid(2);
    QList<Shot> all = shots();
    if (!only.isEmpty())
        all.removeIf([&only](const Shot &shot) {
            return std::none_of(only.cbegin(), only.cend(),
                                [&shot](const QString &p) { return shot.name.startsWith(p); });
        });
    QString html;
    QTextStream page(&html);
    page << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Widget gallery</title>\n"
            "<style>body{font-family:sans-serif;background:#777;color:#fff;margin:16px}"
            "table{border-collapse:collapse}td,th{vertical-align:top;padding:6px;border:1px solid #999}"
            "th{position:sticky;top:0;background:#555}</style></head><body>\n"
            "<h1>Widget gallery</h1>\n<table>\n<tr><th>State</th>";
    for (const Variant &v : variants)
        page << "<th>" << v.name << "</th>";
    page << "</tr>\n";

    // files[i][j] is the PNG of shot i in variant j; variants form the outer loop so each look is
    // applied once for all shots.
    QList<QStringList> files(all.size());
    for (const Variant &v : variants) {
        applyVariant(v);
        for (qsizetype i = 0; i < all.size(); ++i)
            files[i].append(render(all.at(i), v, outDir));
        std::fprintf(stderr, "widget-gallery: %s done\n", qPrintable(v.name));
    }
    for (qsizetype i = 0; i < all.size(); ++i) {
        page << "<tr><th>" << all.at(i).caption.toHtmlEscaped() << "</th>";
        for (qsizetype j = 0; j < variants.size(); ++j) {
            const double dpr = variants.at(j).dpr;
            // Reads each PNG back to size its img tag in logical pixels, width / dpr, so the dpr 2
            // column shows at the same size with twice the detail.
            const QPixmap pm(QDir(outDir).filePath(files[i].at(j)));
            page << "<td><img src=\"" << files[i].at(j) << "\" width=\"" << static_cast<int>(pm.width() / dpr)
                 << "\"></td>";
        }
        page << "</tr>\n";
    }
    page << "</table></body></html>\n";
    page.flush();

    QFile index(QDir(outDir).filePath(QStringLiteral("index.html")));
    if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "widget-gallery: cannot write %s\n", qPrintable(index.fileName()));
        return 1;
    }
    index.write(html.toUtf8());
    // The count is shots × variants: 5 shots in 9 variants give 45.
    std::fprintf(stderr, "widget-gallery: %lld pictures in %s\n", static_cast<long long>(all.size() * variants.size()),
                 qPrintable(outDir));
    return 0;
}
