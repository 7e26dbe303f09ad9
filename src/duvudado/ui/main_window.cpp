/*
 * Builds the main window and ties it to the run session, the watch folder, the drop classifier and
 * the after-run countdown, moving between a settings view, a running view and a done view. Dropped
 * or picked files go to the classifier, which looks into them on a pool thread; the videos it
 * finds become session jobs. The session's signals then drive the queue, the progress panel, the
 * window title and the done banner. Slow work (tool checks, cache clearing, factory reset, reading
 * the saved queue) runs through QtConcurrent and reports back on the window thread through a
 * QFutureWatcher. Questions and notices are boxes that open without blocking and delete themselves
 * when closed.
 */
#include "duvudado/ui/main_window.h"

#include "duvudado/appinfo.h"
#include "duvudado/engine/batch_eta.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/drop_classifier.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/run_report.h"
#include "duvudado/engine/run_setup.h"
#include "duvudado/engine/run_summary.h"
#include "duvudado/engine/system.h"
#include "duvudado/engine/tools.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/dialogs/compare_window.h"
#include "duvudado/ui/dialogs/log_window.h"
#include "duvudado/ui/dialogs/settings_dialog.h"
#include "duvudado/ui/notify.h"
#include "duvudado/ui/sound.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/thumbnails.h"
#include "duvudado/ui/widgets/advanced.h"
#include "duvudado/ui/widgets/drop_zone.h"
#include "duvudado/ui/widgets/file_queue.h"
#include "duvudado/ui/widgets/progress.h"
#include "duvudado/ui/widgets/quality_controls.h"
#include "duvudado/ui/widgets/savings_bar.h"
#include "duvudado/ui/widgets/small_controls.h"
#include "duvudado/ui/widgets/support.h"
#include "duvudado/ui/widgets/toggles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>

namespace duvudado::main_window {

using jobs::FileStatus;
using widgets::fill;

namespace {

// English sources; each goes through i18n::tr where retranslate_ui or a box uses it, so a language
// change takes effect the next time it is set.
const char TAGLINE_TIP[] = "Language, appearance and file-name options";
const char SETTINGS_BUTTON[] = "Settings";
const char AV1_BANNER[] =
    "To play AV1 videos on this PC you need Microsoft's free AV1 Video Extension. <a href=\"av1ext\" "
    "style=\"color:white;text-decoration:underline;\">Install it from the Microsoft Store</a>";
const char AV1_NEVER[] = "Never tell me again";
const char FFMPEG_LOOK_AGAIN[] = "Look again";
// The classifier's tag of files chosen in the picker.
const QString PICKED = QStringLiteral("picked");
const char SIMPLE_BOX[] = "Simple settings";
const char MODE_TIP[] = "Switch between choosing a quality level and choosing a target output size.";
const char EXTRA_QUALITY[] = "Extra effort: Want to save more space? It will try harder but take longer.";
const char EXTRA_SIZE[] = "Extra effort: Want better quality at this size? It will try harder but take longer.";
const char EXTRA_TIP[] =
    "Takes longer: analyses the video more thoroughly and lets the encoder work harder. Best for archiving.";
const char HOW[] = "How does this work?";
const char OUTPUT_BOX[] = "Output options";
const char SAVE_TO[] = "Save to:";
const char SAME_FOLDER[] = "Same folder as original";
const char CHOOSE_FOLDER[] = "Choose folder…";
const char REPLACE[] = "Replace original files (old file will be moved to recycle bin)";
const char REPLACE_TIP[] =
    "The glonched video takes the original's name (no “_glonched” added), and the original is moved to the "
    "Recycle Bin — only after the new file is created and verified. Leave off to keep both files.";
const char AFTER[] = "After glonching:";
const char AFTER_TIP[] = "Handy for big overnight jobs.";
const char TEST_MODE[] = "Test mode";
const char TEST_MODE_TIP[] =
    "Renders every quality level, with and without extra effort, for each file, and writes testmode_log.txt "
    "next to the outputs.";
const char START[] = "Start Glonching";
const char OPEN_OUTPUT[] = "Open output folder";
const char MORE[] = "Glonch more videos";
const char COMPARE[] = "Compare";
const char COMPARE_TIP[] = "See the original and the result side by side";
const char HOW_TITLE[] = "How does Vazud Uduzedar work?";
const char HOW_TEXT[] =
    "<p>Vazud Uduzedar re-saves your videos using a newer, smarter compression format (AV1 or HEVC).</p><p>Newer "
    "formats are much better at packing the same picture into less space — that's how your videos get smaller "
    "without looking worse.</p><p>Before glonching, it briefly analyzes your video to figure out the best settings "
    "for that specific content — so some videos (like calm, everyday footage) compress a lot more than others "
    "(like fast action or noisy, detailed scenes).</p><p>The trade-offs:</p><ul><li>Glonching takes computer "
    "power, so it can be slow on older machines.</li><li>Very old TVs, phones or programs may not play the newest "
    "formats. Anything from the last few years will be fine.</li></ul><p>Your original file is not changed, "
    "unless you choose to replace it — by default, a new, smaller copy is made next to it and the original stays "
    "exactly as it was.</p>";
const char HOW_LEARN_MORE[] = "Learn more or download the latest Windows/Mac version at ";
// {version} and {license} are replaced by make_how_box after translation, so a translation must
// keep both placeholders.
const char HOW_LICENSE[] =
    "Version {version}. Vazud Uduzedar is free software: you may share and change it under the GNU General "
    "Public License, version 3 or later ({license}). It comes with no warranty.";
const char TEST_UNLOCKED[] =
    "Test mode unlocked. Tick the box next to Start to render every quality level (with and without extra "
    "effort) and write testmode_log.txt.";
// {verb} and {seconds} are filled each second by show_seconds_left.
const char COUNTDOWN[] =
    "Glonching is finished!\n\nYour computer will {verb} in {seconds} seconds.\nClick “Stay awake” to cancel.";

// The AV1 Video Extension in the Store app, and on the Store's web site.
const char AV1_STORE_APP[] = "ms-windows-store://pdp/?ProductId=9MVZQVXJBQ9V";
// The web page, opened only when the store-app link cannot be opened.
const char AV1_STORE_WEB[] = "https://apps.microsoft.com/detail/9MVZQVXJBQ9V";

// The floating log button (28 px, 10 px from the edge) and a gap of 8 px.
constexpr int STRIP_SIDE = 10 + 28 + 8;

// The defaults say that every tool is present, so a default-constructed value raises no warning.
struct ToolFacts
{
    bool svtav1 = true;
    bool vmaf = true;
    bool av1_extension_missing = false;
};

// A question box with Yes and No that does not hold up its caller: `on_yes`
// runs later, and only when the answer is Yes.
void ask_later(QWidget *parent, const char *object, const QString &title, const QString &text,
               std::function<void()> on_yes)
{
    // A plain-text Yes/No question built by make_question_box.
    auto *box = MainWindow::make_question_box(parent, title, text);
    box->setObjectName(QString::fromLatin1(object));
    // No is the default button, so pressing Enter never confirms by accident.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The parent is the connection's context, so the callback is dropped if the parent goes first;
    // the box deletes itself after finishing.
    QObject::connect(box, &QMessageBox::finished, parent, [box, on_yes = std::move(on_yes)](int) {
        // Closing the box with Escape or from the title bar gives an answer other than Yes, so
        // `on_yes` does not run.
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes)
            on_yes();
    });
    box->open();
}

// A tip just below `anchor`'s bottom-left corner. The window takes the
// keyboard back from a closing dialog a moment later, and that would hide a
// tip shown at once: it waits for the window to be active again.
void show_tip_once_active(QWidget *anchor, const QString &text)
{
    // A QPointer, so a tip whose anchor has been deleted shows nothing.
    const auto show = [anchor = QPointer<QWidget>(anchor), text] {
        if (anchor)
            QToolTip::showText(anchor->mapToGlobal(QPoint(0, anchor->height())), text, anchor);
    };
    // When the window is already active, the tip shows at once.
    if (anchor->window()->isActiveWindow()) {
        show();
        return;
    }
    // The connection lives in a shared_ptr, so the lambda can disconnect itself after the first
    // focus change that matters.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, anchor,
                                   [anchor, connection, show](QWindow *focused) {
                                       // Focus moving to any other window, such as the dialog that
                                       // is closing, is ignored.
                                       if (!focused || focused != anchor->window()->windowHandle())
                                           return;
                                       QObject::disconnect(*connection);
                                       // Deferred by one event-loop turn so the activation has
                                       // finished before the tip shows.
                                       QTimer::singleShot(0, anchor, show);
                                   });
}

// A box that does not hold up its caller (start-up notices, the test-mode note).
QMessageBox *notice(QWidget *parent, const char *object, QMessageBox::Icon icon, const QString &title,
                    const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    // Plain text, so file names and error messages show exactly as written.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QString::fromLatin1(object));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once; the box is returned so the caller can still adjust it.
    box->open();
    return box;
}

QWidget *row_widget(QHBoxLayout *&row)
{
    // A bare widget with a margin-free horizontal layout, whose layout is handed back through
    // `row`.
    auto *w = new QWidget;
    row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    return w;
}

} // namespace

QString run_title(double fraction, int position, int total, const QString &title, const QString &time_left)
{
    // The fraction is clamped to 0–1 and rounded down. 0.456 with position 2 of 3 and a time left
    // "5 min" gives "45 % (2/3) · 5 min — " followed by the title; a single file leaves out the
    // count.
    const int pct = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
    QString done = QStringLiteral("%1 %").arg(pct);
    if (total > 1)
        done += QStringLiteral(" (%1/%2)").arg(position).arg(total);
    if (!time_left.isEmpty())
        done += QStringLiteral(" · ") + time_left;
    return done + QStringLiteral(" — ") + title;
}

// ------------------------------------------------------------------------ construction

MainWindow::MainWindow(settings::AppSettings::LocaleSource system_locale, QWidget *parent)
    : QMainWindow(parent)
    , m_settings(system_locale ? std::make_unique<settings::AppSettings>(std::move(system_locale))
                               : std::make_unique<settings::AppSettings>())
    , m_afterRun([this] { return m_session.is_running(); })
{
    // The stored language is set before build, so retranslate_ui at the end of build fills every
    // text in that language, Qt's own texts included.
    setWindowTitle(appinfo::APP_TITLE);
    setMinimumSize(560, 560);
    i18n::set_language(m_settings->language());
    widgets::use_qt_translations(i18n::current_language());
    // The look is in place before the widgets exist, so each is styled once
    // when it first shows instead of again after it was built.
    apply_style(m_settings->dark_mode(), m_settings->big_text());
    // build needs the style already in place; apply_theme then refreshes the custom-painted
    // widgets, and the window is sized once the content exists.
    build();
    apply_theme(m_settings->dark_mode());
    size_to_content();
    // Runs after build, because it may show the FFmpeg banner or a box.
    check_tools();

    // Installed after build, because install_advanced_panel puts the panel into m_advancedSlot,
    // which build creates.
    auto *panel = new advanced::AdvancedPanel;
    install_advanced_panel(
        panel, [panel](jobs::JobSettings &settings) { panel->apply_to(settings); }, [panel] { panel->retranslate(); });

    using run::RunSession;
    connect(&m_session, &RunSession::jobsAdded, this, &MainWindow::on_jobs_added);
    connect(&m_session, &RunSession::runStarted, this, &MainWindow::on_run_started);
    connect(&m_session, &RunSession::phaseChanged, this, &MainWindow::on_phase);
    connect(&m_session, &RunSession::progressChanged, this, &MainWindow::on_progress);
    connect(&m_session, &RunSession::statusChanged, this, &MainWindow::on_status);
    connect(&m_session, &RunSession::decisionNeeded, this, &MainWindow::on_decision);
    connect(&m_session, &RunSession::fileDone, this, &MainWindow::on_file_done);
    connect(&m_session, &RunSession::runFinished, this, &MainWindow::on_run_finished);
    // The session's log lines go straight to the log window; qOverload picks the Message overload
    // of append.
    connect(&m_session, &RunSession::logLine, m_log,
            qOverload<jobs::LogLevel, const Message &>(&widgets::LogWindow::append));
    connect(&m_session, &RunSession::pausedChanged, this, &MainWindow::on_paused);
    // The batch's time left needs each file's amount of video, found by a
    // probe off this thread as files join.
    m_session.set_time_left_tracking(true);
    // A finished probe changes the batch's time left, so the title is rebuilt with the last known
    // fraction.
    connect(&m_session, &RunSession::workMeasured, this, [this] {
        if (is_running())
            update_run_title(m_lastFraction);
    });
    // When files arrive, the watch folder asks watch_request for a run; a null answer means no run
    // can start now.
    m_session.attach_watch(&m_watch, [this] { return watch_request(); });

    // A new run cancels any countdown still pending from the previous one.
    connect(&m_session, &RunSession::runStarted, &m_afterRun, &run::AfterRunCountdown::cancel);
    connect(&m_afterRun, &run::AfterRunCountdown::countdownStarted, this, &MainWindow::show_countdown);
    connect(&m_afterRun, &run::AfterRunCountdown::secondsLeftChanged, this, &MainWindow::show_seconds_left);
    connect(&m_afterRun, &run::AfterRunCountdown::countdownEnded, this, &MainWindow::close_countdown);
    m_closeTimer.setSingleShot(true);
    // While quitting, this single-shot timer tries to close again after CLOSE_WAIT_MS (see
    // closeEvent).
    connect(&m_closeTimer, &QTimer::timeout, this, &QWidget::close);

    connect(&m_watch, &watch::WatchFolder::stateChanged, this, &MainWindow::on_watch_state);
    connect(&m_watch, &watch::WatchFolder::logLine, m_log,
            qOverload<jobs::LogLevel, const Message &>(&widgets::LogWindow::append));
    // The watch folder follows the stored settings; the saved queue is then read off the window
    // thread.
    configure_watch_folder();
    offer_restore();
}

// The session stops a run still going and waits for it.
MainWindow::~MainWindow()
{
    // The application-wide filter goes first, so no event reaches a window that is half destroyed.
    qApp->removeEventFilter(this);
    // The list views the session's model, a member that goes before the
    // child widgets do: the view goes first, while there is a model to read.
    delete m_queue;
    m_queue = nullptr;
}

void MainWindow::build()
{
    // The central widget and the scroll content share the object name "Root", so the style sheet
    // gives both the same look.
    m_central = new QWidget;
    m_central->setObjectName(QStringLiteral("Root"));
    auto *outer = new QVBoxLayout(m_central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea;
    // widgetResizable makes the content follow the scroll area's width, so rows wrap instead of
    // scrolling sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("Root"));
    auto *root = new QVBoxLayout(m_content);
    root->setContentsMargins(20, 12, 20, 12);
    root->setSpacing(12);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll, 1);

    // The savings bar sits outside the scroll area, so it always shows at the bottom.
    m_savings = new widgets::SavingsBar;
    auto *strip = new QVBoxLayout;
    // Wide enough at both ends that the log button floating in the corner
    // never covers the strip.
    strip->setContentsMargins(STRIP_SIDE, 6, STRIP_SIDE, 10);
    strip->setSpacing(2);
    strip->addWidget(m_savings);
    outer->addLayout(strip);

    // 1. The AV1 playback banner.
    m_av1Banner = new QFrame;
    m_av1Banner->setObjectName(QStringLiteral("Av1Banner"));
    m_av1Banner->setStyleSheet(QStringLiteral(
        "#Av1Banner { background: #B4443C; border-radius: 6px; } #Av1Banner QLabel { color: white; } "
        "#Av1Banner QPushButton { color: white; border: none; background: transparent; font-weight: bold; } "
        "#Av1Banner QPushButton:hover { color: #f0d9d7; }"));
    auto *bannerRow = new QHBoxLayout(m_av1Banner);
    bannerRow->setContentsMargins(14, 8, 10, 8);
    m_av1Text = new QLabel;
    m_av1Text->setTextFormat(Qt::RichText);
    m_av1Text->setWordWrap(true);
    // Links are not opened by the label; linkActivated goes to open_av1_extension_link, which
    // tries the store app first.
    m_av1Text->setOpenExternalLinks(false);
    connect(m_av1Text, &QLabel::linkActivated, this, [this](const QString &) { open_av1_extension_link(); });
    m_av1Never = new QPushButton;
    m_av1Never->setCursor(Qt::PointingHandCursor);
    connect(m_av1Never, &QPushButton::clicked, this, &MainWindow::dismiss_av1_banner_forever);
    m_av1Close = new QPushButton(QStringLiteral("✕"));
    m_av1Close->setFixedWidth(24);
    m_av1Close->setCursor(Qt::PointingHandCursor);
    connect(m_av1Close, &QPushButton::clicked, this, &MainWindow::dismiss_av1_banner_session);
    bannerRow->addWidget(m_av1Text, 1);
    bannerRow->addWidget(m_av1Never);
    bannerRow->addWidget(m_av1Close);
    root->addWidget(m_av1Banner);
    // The banner starts hidden until show_tool_facts reports the extension missing.
    refresh_av1_banner();

    // 1b. FFmpeg missing: says so for as long as it is, and goes when found.
    m_ffmpegBanner = new QFrame;
    m_ffmpegBanner->setObjectName(QStringLiteral("FfmpegBanner"));
    m_ffmpegBanner->setStyleSheet(QStringLiteral(
        "#FfmpegBanner { background: #B4443C; border-radius: 6px; } #FfmpegBanner QLabel { color: white; } "
        "#FfmpegBanner QPushButton { color: white; border: 1px solid white; border-radius: 4px; "
        "background: transparent; font-weight: bold; padding: 2px 10px; } "
        "#FfmpegBanner QPushButton:hover { color: #f0d9d7; border-color: #f0d9d7; }"));
    auto *ffmpegRow = new QHBoxLayout(m_ffmpegBanner);
    ffmpegRow->setContentsMargins(14, 8, 10, 8);
    m_ffmpegText = new QLabel;
    m_ffmpegText->setWordWrap(true);
    m_ffmpegLook = new QPushButton;
    m_ffmpegLook->setObjectName(QStringLiteral("FfmpegLookAgain"));
    m_ffmpegLook->setCursor(Qt::PointingHandCursor);
    // If FFmpeg is found now, look_for_ffmpeg hides the banner itself; if it is still missing, the
    // box explains why.
    connect(m_ffmpegLook, &QPushButton::clicked, this, [this] {
        if (!look_for_ffmpeg())
            show_ffmpeg_missing_box();
    });
    ffmpegRow->addWidget(m_ffmpegText, 1);
    ffmpegRow->addWidget(m_ffmpegLook, 0, Qt::AlignVCenter);
    // Hidden until look_for_ffmpeg finds FFmpeg missing.
    m_ffmpegBanner->hide();
    root->addWidget(m_ffmpegBanner);

    build_header(root);

    // 3. and 4. The drop zone and the queue.
    m_drop = new widgets::DropZone;
    m_drop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Dropped files go to the classifier with an empty tag; picked files carry PICKED, so
    // on_classified does not warn about them.
    connect(m_drop, &widgets::DropZone::filesDropped, this, [this](const QStringList &paths) { add_files(paths); });
    // Chosen in the picker, a file that is no video is simply not taken.
    connect(m_drop, &widgets::DropZone::filesPicked, this,
            [this](const QStringList &paths) { m_classifier->classify(paths, PICKED); });
    root->addWidget(m_drop, 1);
    // The queue views the session's model rather than keeping its own; the destructor deletes it
    // first for that reason.
    m_queue = new widgets::FileQueue(m_session.model());
    m_queue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Hidden until the first job arrives; until then the drop zone takes the room.
    m_queue->hide();
    connect(m_queue, &widgets::FileQueue::removeRequested, this, &MainWindow::remove_requested);
    connect(m_queue, &widgets::FileQueue::compareRequested, this, &MainWindow::open_compare);
    connect(m_queue, &widgets::FileQueue::moveRequested, &m_session, &run::RunSession::move);
    // Sent once a row's fade has ended; fade_removed then releases the job.
    connect(m_queue, &widgets::FileQueue::fadeRemoved, this, &MainWindow::fade_removed);
    connect(m_queue, &widgets::FileQueue::filesDropped, this, [this](const QStringList &paths) { add_files(paths); });
    root->addWidget(m_queue, 1);
    m_lookingNote = new QLabel;
    m_lookingNote->setObjectName(QStringLiteral("EtaText"));
    m_lookingNote->hide();
    root->addWidget(m_lookingNote);
    // Owned by the window; found, looking and classified arrive on the window thread.
    m_classifier = new drop_classifier::DropClassifier(this);
    connect(m_classifier, &drop_classifier::DropClassifier::found, this, &MainWindow::add_found);
    connect(m_classifier, &drop_classifier::DropClassifier::looking, this, &MainWindow::on_looking);
    connect(m_classifier, &drop_classifier::DropClassifier::classified, this, &MainWindow::on_classified);

    // 5. The "how" row with the Simple/Advanced switch.
    QHBoxLayout *howLayout = nullptr;
    // The compression switch sits in a row nested inside the How row, so a run can hide the switch
    // while the How button stays.
    m_howRow = row_widget(howLayout);
    m_howButton = new QPushButton;
    m_howButton->setObjectName(QStringLiteral("LinkButton"));
    m_howButton->setCursor(Qt::PointingHandCursor);
    connect(m_howButton, &QPushButton::clicked, this, &MainWindow::show_how);
    howLayout->addWidget(m_howButton);
    howLayout->addStretch(1);
    QHBoxLayout *compressionLayout = nullptr;
    m_compressionRow = row_widget(compressionLayout);
    m_compression = new widgets::CompressionModeToggle;
    connect(m_compression, &widgets::SwitchToggle::toggled, this, &MainWindow::set_advanced);
    compressionLayout->addWidget(m_compression);
    howLayout->addWidget(m_compressionRow);
    root->addWidget(m_howRow);

    build_simple_box(root);

    // 7. Where the advanced panel goes.
    m_advancedSlot = new QVBoxLayout;
    m_advancedSlot->setContentsMargins(0, 0, 0, 0);
    root->addLayout(m_advancedSlot);

    build_output_box(root);
    build_bottom_rows(root);

    setCentralWidget(m_central);
    // Shown only while it has something to say.
    statusBar()->setSizeGripEnabled(false);
    statusBar()->hide();
    // An empty message, whether it timed out or was cleared, hides the bar again.
    connect(statusBar(), &QStatusBar::messageChanged, this,
            [this](const QString &text) { statusBar()->setVisible(!text.isEmpty()); });

    // The log and its button.
    m_log = new widgets::LogWindow(this);
    connect(m_log, &widgets::LogWindow::resetStatsRequested, this, &MainWindow::reset_stats);
    connect(m_log, &widgets::LogWindow::clearCacheRequested, this, &MainWindow::clear_analysis_cache);
    connect(m_log, &widgets::LogWindow::factoryResetRequested, this, &MainWindow::factory_reset);
    connect(m_log, &widgets::LogWindow::clearWatchFolderRequested, this, &MainWindow::clear_watch_folder_tracking);
    // The log button is a child of the central widget but sits in no layout; place_log_button
    // moves it on every resize the filter sees.
    m_logButton = new widgets::LogButton(m_central);
    connect(m_logButton, &QPushButton::clicked, this, [this] {
        m_log->show();
        m_log->raise();
        m_log->activateWindow();
    });
    m_central->installEventFilter(this);
    place_log_button();

    // The application-wide filter catches key presses for the test-mode code; the title's own
    // filter catches its clicks.
    qApp->installEventFilter(this);
    m_title->installEventFilter(this);
    m_titleClickTimer.setSingleShot(true);
    // Clicks count only while this timer runs; each click restarts it, and a timeout sets the
    // count back to zero.
    m_titleClickTimer.setInterval(TEST_MODE_CLICK_MS);
    connect(&m_titleClickTimer, &QTimer::timeout, this, [this] { m_titleClicks = 0; });

    // Fills in every text and starts in quality mode with the simple box showing.
    retranslate_ui();
    toggle_size_target(false);
    set_advanced(false);
    refresh_savings();
}

void MainWindow::build_header(QVBoxLayout *root)
{
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    // The title is not translated; retranslate_ui leaves it as it is.
    m_title = new QLabel(appinfo::title_with_emoji());
    m_title->setObjectName(QStringLiteral("AppTitle"));
    m_tagline = new QLabel;
    m_tagline->setObjectName(QStringLiteral("Tagline"));
    m_tagline->setWordWrap(true);
    titles->addWidget(m_title);
    titles->addWidget(m_tagline);
    header->addLayout(titles, 1);
    m_settingsButton = new QPushButton;
    connect(m_settingsButton, &QPushButton::clicked, this, &MainWindow::open_settings);
    // Aligned to the top, so a tagline that wraps to several lines does not move the button down.
    header->addWidget(m_settingsButton, 0, Qt::AlignTop);
    root->addLayout(header);
}

void MainWindow::build_simple_box(QVBoxLayout *root)
{
    m_simpleBox = new QGroupBox;
    auto *box = new QVBoxLayout(m_simpleBox);
    box->setContentsMargins(14, 16, 14, 12);
    box->setSpacing(10);
    auto *modeRow = new QHBoxLayout;
    modeRow->addStretch(1);
    m_modeToggle = new widgets::ModeToggle;
    // The switch's state is passed through, so the sections follow the switch rather than just
    // flipping.
    connect(m_modeToggle, &widgets::SwitchToggle::toggled, this, [this](bool on) { toggle_size_target(on); });
    modeRow->addWidget(m_modeToggle);
    box->addLayout(modeRow);
    m_quality = new widgets::QualitySection;
    box->addWidget(m_quality);
    m_sizeSection = new widgets::SizeTargetSection;
    // The size section starts hidden; toggle_size_target switches between it and the quality
    // section.
    m_sizeSection->hide();
    box->addWidget(m_sizeSection);
    m_extraEffort = new widgets::CheckBox;
    box->addWidget(m_extraEffort);
    root->addWidget(m_simpleBox);
}

void MainWindow::build_output_box(QVBoxLayout *root)
{
    m_outputBox = new QGroupBox;
    auto *box = new QVBoxLayout(m_outputBox);
    auto *saveRow = new QHBoxLayout;
    m_saveTo = new QLabel;
    m_outputList = new widgets::NoWheelComboBox;
    // Item 0 is "same folder" and the last item is "choose folder"; their texts are set in
    // retranslate_ui. Neither carries data, so output_dir reads an empty string for them.
    m_outputList->addItem(QString());
    m_outputList->addItem(QString());
    // activated fires only on the user's choice, so index changes made in code never open the
    // picker.
    connect(m_outputList, &QComboBox::activated, this, &MainWindow::pick_folder);
    saveRow->addWidget(m_saveTo);
    saveRow->addWidget(m_outputList, 1);
    box->addLayout(saveRow);
    m_replace = new widgets::CheckBox;
    box->addWidget(m_replace);
    m_format = new widgets::OutputFormatToggle;
    // Starts from the stored format; every change is stored at once by on_output_format_changed.
    m_format->set_output_format(m_settings->output_format());
    m_format->set_size_target_mode(false);
    connect(m_format, &widgets::SwitchToggle::toggled, this, &MainWindow::on_output_format_changed);
    box->addWidget(m_format);
    root->addWidget(m_outputBox);
}

void MainWindow::build_bottom_rows(QVBoxLayout *root)
{
    // 9. After the run.
    QHBoxLayout *afterLayout = nullptr;
    m_afterRow = row_widget(afterLayout);
    m_afterLabel = new QLabel;
    m_afterList = new widgets::NoWheelComboBox;
    // Each item carries its action as an int; its text comes later from retranslate_ui.
    for (const AfterAction &a : AFTER_ACTIONS)
        m_afterList->addItem(QString(), QVariant::fromValue(int(a.action)));
    m_afterList->setCurrentIndex(0);
    // Every change of choice goes straight to the countdown, also while a run is going.
    connect(m_afterList, &QComboBox::currentIndexChanged, this,
            [this] { m_afterRun.set_action(static_cast<run::PowerAction>(m_afterList->currentData().toInt())); });
    afterLayout->addWidget(m_afterLabel);
    afterLayout->addWidget(m_afterList, 1);
    root->addWidget(m_afterRow);

    // 10. Start.
    QHBoxLayout *startLayout = nullptr;
    m_startRow = row_widget(startLayout);
    startLayout->addStretch(1);
    m_testMode = new widgets::CheckBox;
    // Hidden until enable_test_mode unlocks it.
    m_testMode->hide();
    startLayout->addWidget(m_testMode);
    m_startButton = new QPushButton;
    m_startButton->setObjectName(QStringLiteral("Primary"));
    // Disabled until refresh_start finds pending jobs.
    m_startButton->setEnabled(false);
    connect(m_startButton, &QPushButton::clicked, this, &MainWindow::start_clicked);
    startLayout->addWidget(m_startButton);
    root->addWidget(m_startRow);

    // 11. Progress.
    m_progress = new widgets::ProgressPanel;
    m_progress->hide();
    connect(m_progress, &widgets::ProgressPanel::stopClicked, this, &MainWindow::stop_clicked);
    connect(m_progress, &widgets::ProgressPanel::pauseClicked, this, &MainWindow::pause_clicked);
    connect(m_progress, &widgets::ProgressPanel::resumeClicked, this, &MainWindow::resume_clicked);
    root->addWidget(m_progress);

    // 12. Done.
    m_doneBanner = new QFrame;
    m_doneBanner->setObjectName(QStringLiteral("Card"));
    auto *done = new QVBoxLayout(m_doneBanner);
    done->setContentsMargins(16, 14, 16, 14);
    m_doneLabel = new QLabel;
    m_doneLabel->setWordWrap(true);
    m_doneSub = new QLabel;
    m_doneSub->setWordWrap(true);
    m_doneSub->setObjectName(QStringLiteral("EtaText"));
    auto *doneButtons = new QHBoxLayout;
    m_openOutput = new QPushButton;
    m_openOutput->setObjectName(QStringLiteral("Primary"));
    connect(m_openOutput, &QPushButton::clicked, this, &MainWindow::open_output);
    m_more = new QPushButton;
    connect(m_more, &QPushButton::clicked, this, &MainWindow::reset_for_more);
    m_compareButton = new QPushButton;
    m_compareButton->setObjectName(QStringLiteral("Secondary"));
    // Hidden until on_run_finished finds something that can be compared.
    m_compareButton->hide();
    connect(m_compareButton, &QPushButton::clicked, this, [this] { open_compare(); });
    doneButtons->addWidget(m_openOutput);
    doneButtons->addWidget(m_compareButton);
    doneButtons->addWidget(m_more);
    doneButtons->addStretch(1);
    done->addWidget(m_doneLabel);
    done->addWidget(m_doneSub);
    done->addLayout(doneButtons);
    m_doneBanner->hide();
    root->addWidget(m_doneBanner);
    refresh_done_label_style();
}

void MainWindow::place_log_button()
{
    if (!m_logButton || !m_central)
        return;
    // 10 px from the bottom-right corner; raised so it stays above the scroll area.
    m_logButton->move(m_central->width() - m_logButton->width() - 10, m_central->height() - m_logButton->height() - 10);
    m_logButton->raise();
}

void MainWindow::refresh_done_label_style()
{
    // The size is scaled for the current text size, so it is set again on each theme change.
    m_doneLabel->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 700;").arg(theme::scaled_px(13)));
}

QComboBox *MainWindow::outputList() const
{
    return m_outputList;
}

QComboBox *MainWindow::afterList() const
{
    return m_afterList;
}

// ------------------------------------------------------------------------ sizing, theme, language

WindowSizing window_sizing(int wanted_height, double factor, std::optional<QSize> room)
{
    // 560 × factor, rounded; with a factor of 1.25, the smallest size is 700 × 700 and the width
    // asked for is lround(787.5) = 788. fit_to_room then receives both sizes together with the
    // room on the screen.
    const int side = static_cast<int>(std::lround(560 * factor));
    return widgets::fit_to_room(QSize(side, side), QSize(static_cast<int>(std::lround(630 * factor)), wanted_height),
                                room);
}

void MainWindow::size_to_content()
{
    int content = m_content ? m_content->sizeHint().height() : 0;
    // Before any layout, the content's hint can be zero; 680 stands in for it then.
    if (content <= 0)
        content = 680;
    std::optional<QSize> room;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        room = screen->availableGeometry().size();
    const WindowSizing sizing =
        window_sizing(content + m_savings->sizeHint().height() + 78, theme::current_scale(), room);
    setMinimumSize(sizing.minimum);
    resize(sizing.size);
}

void MainWindow::grow_to_content()
{
    // Deferred so rows that were just shown or hidden have settled before the height is measured.
    QTimer::singleShot(0, this, [this] {
        if (QLayout *l = m_content->layout())
            l->activate();
        int height = m_content->sizeHint().height() + m_savings->sizeHint().height() + 78;
        // Capped at the screen's available height minus 80, but never below the window's minimum.
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            height = std::max(std::min(height, screen->availableGeometry().height() - 80), minimumHeight());
        // Only ever grows; a window taller than needed keeps its height.
        if (height > this->height())
            resize(width(), height);
    });
}

void MainWindow::apply_style(bool dark, bool big)
{
    // Setting the same sheet again would re-polish every widget for nothing.
    const QString sheet = theme::build_stylesheet(dark, big ? theme::TEXT_SCALE_BIGGER : theme::TEXT_SCALE_NORMAL);
    if (qApp->styleSheet() != sheet)
        qApp->setStyleSheet(sheet);
    // The palette is compared and set only on change, for the same reason as the sheet.
    const QPalette palette = theme::build_qpalette(dark);
    if (qApp->palette() != palette)
        qApp->setPalette(palette);
}

void MainWindow::apply_theme(bool dark, std::optional<bool> big_text)
{
    // A null text size means the stored one; the settings dialog passes both values while the user
    // tries them.
    apply_style(dark, big_text.value_or(m_settings->big_text()));
    m_drop->refresh_theme();
    m_queue->refresh_theme();
    for (widgets::SwitchToggle *t :
         {static_cast<widgets::SwitchToggle *>(m_modeToggle), static_cast<widgets::SwitchToggle *>(m_compression),
          static_cast<widgets::SwitchToggle *>(m_format)}) {
        t->refresh_theme();
        t->update();
    }
    m_log->refresh_theme();
    refresh_done_label_style();
    // The text scale may have changed, so the window is sized again.
    size_to_content();
    update();
}

void MainWindow::apply_language(const QString &code)
{
    i18n::set_language(code);
    // Qt's own texts, such as its dialogs' buttons, follow the new language too.
    widgets::use_qt_translations(i18n::current_language());
    retranslate_ui();
}

void MainWindow::retranslate_ui()
{
    setWindowTitle(appinfo::APP_TITLE);
    m_tagline->setText(i18n::tr(appinfo::TAGLINE));
    m_settingsButton->setText(QStringLiteral("⚙️  ") + i18n::tr(SETTINGS_BUTTON));
    m_settingsButton->setToolTip(i18n::tr(TAGLINE_TIP));
    m_av1Text->setText(i18n::tr(AV1_BANNER));
    m_av1Never->setText(i18n::tr(AV1_NEVER));
    m_ffmpegText->setText(i18n::tr(m_ffmpegMissingText));
    m_ffmpegLook->setText(i18n::tr(FFMPEG_LOOK_AGAIN));
    m_simpleBox->setTitle(i18n::tr(SIMPLE_BOX));
    m_modeToggle->setToolTip(i18n::tr(MODE_TIP));
    m_extraCaptionQuality = i18n::tr(EXTRA_QUALITY);
    m_extraCaptionSize = i18n::tr(EXTRA_SIZE);
    // The caption depends on the mode; both translations are kept so toggle_size_target can switch
    // between them without translating again.
    m_extraEffort->setText(m_sizeTarget ? m_extraCaptionSize : m_extraCaptionQuality);
    m_extraEffort->setToolTip(i18n::tr(EXTRA_TIP));
    m_howButton->setText(i18n::tr(HOW));
    m_outputBox->setTitle(i18n::tr(OUTPUT_BOX));
    m_saveTo->setText(i18n::tr(SAVE_TO));
    m_outputList->setItemText(0, i18n::tr(SAME_FOLDER));
    // The last item is always "choose folder", whether or not a custom folder is listed at index
    // 1.
    m_outputList->setItemText(m_outputList->count() - 1, i18n::tr(CHOOSE_FOLDER));
    m_replace->setText(i18n::tr(REPLACE));
    m_replace->setToolTip(i18n::tr(REPLACE_TIP));
    m_afterLabel->setText(i18n::tr(AFTER));
    for (int i = 0; i < static_cast<int>(AFTER_ACTIONS.size()); ++i)
        m_afterList->setItemText(i, i18n::tr(AFTER_ACTIONS[static_cast<std::size_t>(i)].label));
    m_afterList->setToolTip(i18n::tr(AFTER_TIP));
    m_testMode->setText(i18n::tr(TEST_MODE));
    m_testMode->setToolTip(i18n::tr(TEST_MODE_TIP));
    m_startButton->setText(i18n::tr(START));
    m_startButton->setShortcut(widgets::START_KEY);
    m_startButton->setToolTip(widgets::with_key(i18n::tr(START), widgets::START_KEY));
    m_openOutput->setText(i18n::tr(OPEN_OUTPUT));
    m_more->setText(i18n::tr(MORE));
    m_compareButton->setText(i18n::tr(COMPARE));
    m_compareButton->setToolTip(i18n::tr(COMPARE_TIP));
    if (m_compare)
        m_compare->retranslate();

    m_drop->retranslate();
    m_queue->retranslate();
    m_modeToggle->retranslate();
    m_compression->retranslate();
    m_quality->retranslate();
    m_sizeSection->retranslate();
    m_format->retranslate();
    if (m_advancedPanel && m_advancedRetranslate)
        m_advancedRetranslate();
    m_progress->retranslate();
    m_logButton->retranslate();
    m_log->retranslate();
    refresh_savings();
    // The done texts are rebuilt only when a done view has been filled before, that is, when the
    // label is not empty.
    if (!m_doneLabel->text().isEmpty())
        render_done_texts();
    // A running window's title, time left included, is rebuilt in the new language.
    if (is_running())
        update_run_title(m_lastFraction);
}

void MainWindow::open_settings()
{
    // The theme and language callbacks apply changes while the dialog is open; the dialog itself
    // writes the store.
    auto *dialog = new widgets::SettingsDialog(
        *m_settings, [this](bool dark, bool big) { apply_theme(dark, big); },
        [this](const QString &code) { apply_language(code); }, this);
    dialog->setObjectName(QStringLiteral("SettingsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Saved or cancelled, the watch folder follows what is stored now.
    connect(dialog, &QDialog::finished, this, [this] { configure_watch_folder(); });
    // Opens without blocking; the dialog deletes itself when closed.
    dialog->open();
}

// ------------------------------------------------------------------------ tools and banner

void MainWindow::check_tools()
{
    if (!look_for_ffmpeg()) {
        // Deferred so the box appears after the window has shown. The tool facts are asked only
        // once FFmpeg is found, here or later in look_for_ffmpeg.
        QTimer::singleShot(0, this, [this] { show_ffmpeg_missing_box(); });
        return;
    }
    ask_tool_facts();
}

bool MainWindow::look_for_ffmpeg()
{
    // The earlier state separates a first miss from a repeated one, and a find after a miss from
    // an ordinary find.
    const bool wasMissing = m_ffmpegMissing;
    try {
        // A search of the app's folder and PATH: file tests only. An answer
        // of "missing" is never remembered, so each look is a new one.
        tools::ffmpeg_path();
    } catch (const Failure &failure) {
        m_ffmpegMissing = true;
        m_ffmpegMissingText = failure.message();
        m_ffmpegText->setText(i18n::tr(m_ffmpegMissingText));
        m_ffmpegBanner->show();
        // The window grows only when the banner first appears.
        if (!wasMissing)
            grow_to_content();
        return false;
    }
    m_ffmpegMissing = false;
    // Found, and never missing: nothing has been waiting.
    if (!wasMissing)
        return true;
    // Installed while the window was open: everything that waited for it
    // follows now.
    m_ffmpegBanner->hide();
    // A still-open "missing" box is closed, since its message no longer holds.
    if (auto *box = findChild<QMessageBox *>(QStringLiteral("FfmpegMissing")))
        box->close();
    grow_to_content();
    ask_tool_facts();
    // A watch-folder run held back while FFmpeg was missing starts now.
    m_session.start_waiting_watch_run();
    return true;
}

void MainWindow::show_ffmpeg_missing_box()
{
    // Nothing is shown once FFmpeg has been found.
    if (!m_ffmpegMissing)
        return;
    // Pressed again while it is still open: the same box comes forward.
    if (auto *open = findChild<QMessageBox *>(QStringLiteral("FfmpegMissing")); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return;
    }
    notice(this, "FfmpegMissing", QMessageBox::Critical, i18n::tr("FFmpeg missing"), i18n::tr(m_ffmpegMissingText));
}

void MainWindow::ask_tool_facts()
{
    // Each answer runs ffmpeg (or PowerShell) once; the window must not wait.
    auto *watcher = new QFutureWatcher<ToolFacts>(this);
    // The watcher belongs to the window, so the result is read on the window thread; the watcher
    // is deleted afterwards.
    connect(watcher, &QFutureWatcher<ToolFacts>::finished, this, [this, watcher] {
        const ToolFacts facts = watcher->result();
        watcher->deleteLater();
        show_tool_facts(facts.svtav1, facts.vmaf, facts.av1_extension_missing);
    });
    watcher->setFuture(QtConcurrent::run([] {
        ToolFacts facts;
        facts.svtav1 = tools::has_svtav1();
        facts.vmaf = tools::has_libvmaf();
        facts.av1_extension_missing = tools::windows_av1_extension_missing();
        return facts;
    }));
}

void MainWindow::show_tool_facts(bool svtav1, bool vmaf, bool av1_extension_missing)
{
    m_av1ExtensionMissing = av1_extension_missing;
    refresh_av1_banner();
    // A missing SVT-AV1 gets a box. Missing VMAF only gets a 15-second status note, and only while
    // no watch-folder message holds the status bar.
    if (!svtav1) {
        notice(
            this, "Av1EncoderMissing", QMessageBox::Warning, i18n::tr("AV1 encoder missing"),
            i18n::tr("Your FFmpeg build does not include the SVT-AV1 encoder (libsvtav1). A hardware or HEVC encoder "
                     "will be used instead if available — see the README for the recommended build."));
    } else if (!vmaf && !m_watchMessageShown) {
        statusBar()->showMessage(
            i18n::tr("Note: this FFmpeg build has no VMAF — using SSIM for quality analysis instead."), 15000);
    }
}

void MainWindow::refresh_av1_banner()
{
    // The flag read here defaults to false; the banner shows only when the extension is missing,
    // the flag is unset and it was not closed this session.
    const bool never = m_settings->get(QStringLiteral("av1_banner_never"), false, QMetaType(QMetaType::Bool)).toBool();
    m_av1Banner->setVisible(m_av1ExtensionMissing && !never && !m_av1DismissedSession);
}

void MainWindow::dismiss_av1_banner_session()
{
    // Kept for this window only; the next start may show the banner again.
    m_av1DismissedSession = true;
    m_av1Banner->hide();
}

void MainWindow::dismiss_av1_banner_forever()
{
    const QString text =
        i18n::tr(
            "This will permanently hide the AV1 playback warning — even the next time you glonch a video using the "
            "“Smaller size” (AV1) format, on this PC. You can still install the AV1 extension any time from the "
            "Microsoft Store.")
        + QStringLiteral("\n\n") + i18n::tr("Hide this warning for good?");
    ask_later(this, "NeverShowAgainQuestion", i18n::tr("Never show this again?"), text, [this] {
        // Stored, so refresh_av1_banner keeps the banner hidden from now on.
        m_settings->set(QStringLiteral("av1_banner_never"), true);
        m_av1Banner->hide();
    });
}

void MainWindow::open_av1_extension_link()
{
    // The store app's link first; if it cannot be opened, the web page.
    if (!QDesktopServices::openUrl(QUrl(QString::fromLatin1(AV1_STORE_APP))))
        QDesktopServices::openUrl(QUrl(QString::fromLatin1(AV1_STORE_WEB)));
}

// ------------------------------------------------------------------------ savings and maintenance

void MainWindow::refresh_savings()
{
    // Lifetime totals from the store, not this run's figures.
    m_savings->update_stats(m_settings->total_saved_bytes(), m_settings->total_files());
}

void MainWindow::reset_stats()
{
    ask_later(this, "ResetCounterQuestion", i18n::tr("Reset counter?"),
              i18n::tr("Set the lifetime “Total space saved” counter back to zero?"), [this] {
                  // Runs only after Yes; the bar then shows the zeroed totals.
                  m_settings->reset_stats();
                  refresh_savings();
              });
}

void MainWindow::clear_analysis_cache()
{
    ask_later(
        this, "ClearCacheQuestion", i18n::tr("Clear analyzing cache?"),
        i18n::tr("This deletes every saved analysis result. Every video will need to be fully re-analyzed from "
                 "scratch the next time you glonch it, which takes longer than usual for that first run. Continue?"),
        [this] { clear_cache_elsewhere(); });
}

namespace {

// How a cache clear ended: the results removed, or why it could not be done.
struct CacheClearOutcome
{
    // How many saved analysis results were removed.
    int removed = 0;
    // How many finished videos were forgotten with them.
    int finished = 0;
    // Not empty only when the clear failed; the counts are then left at zero.
    QString error;
};

} // namespace

void MainWindow::clear_cache_elsewhere()
{
    // The cache may sit on a share another machine holds locked for seconds:
    // emptied on a pool thread, reported when done.
    auto *watcher = new QFutureWatcher<CacheClearOutcome>(this);
    connect(watcher, &QFutureWatcher<CacheClearOutcome>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const CacheClearOutcome outcome = watcher->result();
        if (!outcome.error.isEmpty()) {
            // A failure is only logged; no box interrupts the user.
            log_line(worker::LOG_FRIENDLY,
                     Message(QStringLiteral("Couldn't clear the analyzing cache: {err}"), {{"err", outcome.error}}));
            return;
        }
        // The wording follows the count: 1 gives "1 saved result removed", anything else the
        // plural.
        const QString source =
            outcome.removed == 1
                ? QStringLiteral(
                    "Cleared analyzing cache ({n} saved result removed). Videos will be re-analyzed from scratch.")
                : QStringLiteral(
                    "Cleared analyzing cache ({n} saved results removed). Videos will be re-analyzed from scratch.");
        log_line(worker::LOG_FRIENDLY, Message(source, {{"n", QString::number(outcome.removed)}}));
        // The store also held what was finished, which a run now does again.
        if (outcome.finished > 0)
            log_line(worker::LOG_FRIENDLY,
                     Message(outcome.finished == 1
                                 ? QStringLiteral("Also forgot {n} finished video — a new run will glonch it again.")
                                 : QStringLiteral("Also forgot {n} finished videos — a new run will glonch them again."),
                             {{"n", QString::number(outcome.finished)}}));
    });
    watcher->setFuture(QtConcurrent::run([] {
        CacheClearOutcome outcome;
        // Every exception becomes error text, so the future always yields an outcome for the
        // watcher to report.
        try {
            const store::Counts cleared = cache::clear_all();
            outcome.removed = cleared.ladders;
            outcome.finished = cleared.done;
        } catch (const Failure &failure) {
            outcome.error = failure.message();
        } catch (...) {
            outcome.error = QStringLiteral("unexpected error");
        }
        return outcome;
    }));
}

void MainWindow::factory_reset()
{
    // The preferences go at once; the cache and the history, which may wait
    // on a store another process holds, are emptied on a pool thread.
    m_settings->reset_preferences();
    // The language, Qt's own texts, every caption and the theme are set again from the reset
    // values.
    i18n::set_language(m_settings->language());
    widgets::use_qt_translations(i18n::current_language());
    retranslate_ui();
    apply_theme(m_settings->dark_mode(), m_settings->big_text());
    refresh_savings();
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // The history tab reads the history again only once the store has been emptied.
        m_log->refresh_history();
        log_line(worker::LOG_FRIENDLY,
                 Message(QStringLiteral("Everything has been cleared and all settings reset to their defaults.")));
    });
    watcher->setFuture(QtConcurrent::run([] { settings::forget_results(); }));
}

void MainWindow::log_line(jobs::LogLevel level, const Message &text)
{
    // Any exception from append is caught and dropped, so a failed log line never stops its
    // caller.
    try {
        m_log->append(level, text);
    } catch (...) {
    }
}

// ------------------------------------------------------------------------ modes and views

bool MainWindow::is_advanced_shown() const
{
    // isHidden rather than isVisible, so the answer holds even before the window itself is shown.
    return m_advancedPanel && !m_advancedPanel->isHidden();
}

void MainWindow::install_advanced_panel(QGroupBox *panel, std::function<void(jobs::JobSettings &)> apply,
                                        std::function<void()> retranslate)
{
    // A null panel is ignored and the current one stays.
    if (!panel)
        return;
    // A later panel takes the place of the one before (tests put in their own).
    if (m_advancedPanel) {
        m_advancedSlot->removeWidget(m_advancedPanel);
        m_advancedPanel->deleteLater();
    }
    m_advancedPanel = panel;
    m_advancedApply = std::move(apply);
    m_advancedRetranslate = std::move(retranslate);
    // Starts hidden; set_advanced decides whether it shows.
    panel->hide();
    m_advancedSlot->addWidget(panel);
    // During a run or in the done view, the panel stays hidden; restore_settings_view brings it
    // back later.
    if (!is_running() && !m_doneBanner->isVisible())
        set_advanced(m_compression->is_advanced());
}

void MainWindow::set_advanced(bool adv)
{
    // Without a panel there is nothing to switch to: the simple box stays.
    const bool panel = adv && m_advancedPanel;
    if (m_advancedPanel)
        m_advancedPanel->setVisible(panel);
    m_simpleBox->setVisible(!panel);
    m_compression->set_advanced(adv);
    // The output-format switch belongs to the simple settings and hides together with them.
    m_format->setVisible(!panel);
    // Showing the panel can make the content taller than the window.
    grow_to_content();
}

void MainWindow::toggle_size_target(std::optional<bool> on)
{
    // With no value given, the mode flips.
    m_sizeTarget = on.value_or(!m_sizeTarget);
    m_sizeSection->setVisible(m_sizeTarget);
    m_quality->setVisible(!m_sizeTarget);
    m_modeToggle->set_size_mode(m_sizeTarget);
    m_extraEffort->setText(m_sizeTarget ? m_extraCaptionSize : m_extraCaptionQuality);
    // The output-format switch is told the mode too.
    m_format->set_size_target_mode(m_sizeTarget);
}

void MainWindow::on_output_format_changed(bool hevc)
{
    // Checked means HEVC; the choice is stored at once.
    m_settings->set_output_format(hevc ? jobs::OutputFormat::HEVC : jobs::OutputFormat::AV1);
    // The AV1 banner may depend on the format chosen.
    refresh_av1_banner();
}

QMessageBox *MainWindow::make_question_box(QWidget *parent, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Questions carry file names, which must show as typed, never as markup.
    box->setTextFormat(Qt::PlainText);
    return box;
}

QMessageBox *MainWindow::make_how_box(QWidget *parent)
{
    // The website's link and label are not translated; {version} and {license} are replaced only
    // after translation.
    const QString html = i18n::tr(HOW_TEXT) + QStringLiteral("<p>") + i18n::tr(HOW_LEARN_MORE)
                         + QStringLiteral("<a href=\"%1\">%2</a></p>").arg(appinfo::WEBSITE_URL, appinfo::WEBSITE_LABEL)
                         + QStringLiteral("<p>")
                         + i18n::tr(HOW_LICENSE)
                               .replace(QStringLiteral("{version}"), appinfo::VERSION)
                               .replace(QStringLiteral("{license}"), appinfo::LICENSE_SPDX)
                         + QStringLiteral("</p>");
    return widgets::make_explanation(parent, i18n::tr(HOW_TITLE), html);
}

void MainWindow::show_how()
{
    QMessageBox *box = make_how_box(this);
    box->setObjectName(QStringLiteral("HowBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::enter_done_view()
{
    // The How row stays visible in the done view, while the compression switch's row goes.
    m_simpleBox->hide();
    if (m_advancedPanel)
        m_advancedPanel->hide();
    m_outputBox->hide();
    m_afterRow->hide();
    m_startRow->hide();
    m_compressionRow->hide();
    grow_to_content();
}

void MainWindow::restore_settings_view()
{
    m_howRow->show();
    m_compressionRow->show();
    m_outputBox->show();
    m_afterRow->show();
    m_startRow->show();
    // The switch could not change while the run was on, so it still says
    // whether the advanced panel was open when the run started.
    set_advanced(m_advancedWasOpen || m_compression->is_advanced());
    grow_to_content();
}

// ------------------------------------------------------------------------ the hidden test-mode switch

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // A press from the keyboard reaches its window once, and then each
        // widget up from the focus: it is counted at the window. Presses and
        // releases of fast typing overlap, so nothing here may wait for a
        // release; a held key's repeats are not typing.
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!watched->isWindowType() || key->isAutoRepeat())
            break;
        const QString text = key->text();
        if (text.size() == 1 && text.at(0).isLetter()) {
            // Only the last TEST_MODE_CODE.size() letters are kept, in lower case, so the code
            // must be typed as a run of letters in any case; keys that are not single letters
            // leave the run unchanged.
            m_typed = (m_typed + text.toLower()).right(TEST_MODE_CODE.size());
            if (m_typed == TEST_MODE_CODE) {
                m_typed.clear();
                enable_test_mode();
            }
        }
        break;
    }
    case QEvent::MouseButtonPress:
        if (watched == m_title) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // Only left clicks with Ctrl count; five in a row unlock test mode, as long as no gap
            // between two of them outlasts the timer.
            if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier)) {
                ++m_titleClicks;
                m_titleClickTimer.start();
                if (m_titleClicks >= 5) {
                    m_titleClicks = 0;
                    m_titleClickTimer.stop();
                    enable_test_mode();
                }
                // The counted click is consumed, so the label never receives it.
                return true;
            }
        }
        break;
    case QEvent::Resize:
        // The log button follows the central widget's corner.
        if (watched == m_central)
            place_log_button();
        break;
    default: break;
    }
    // Everything else, and every key press, goes on to its normal target.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::enable_test_mode()
{
    const bool wasHidden = m_testMode->isHidden();
    m_testMode->show();
    // The notice shows on every unlock, but only the first adds the log line.
    notice(this, "TestModeBox", QMessageBox::NoIcon, i18n::tr(TEST_MODE), i18n::tr("test mode enabled"));
    if (wasHidden)
        log_line(worker::LOG_FRIENDLY, Message(QString::fromUtf8(TEST_UNLOCKED)));
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Brought to the front, perhaps after FFmpeg was installed meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_ffmpegMissing)
        look_for_ffmpeg();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The first close during a run only asks; the event is ignored until the answer is Yes.
    if (is_running() && !m_closing) {
        event->ignore();
        ask_later(this, "QuitQuestion", i18n::tr("Quit Vazud Uduzedar?"),
                  i18n::tr("A video is still being glonched. Quit anyway?"), [this] {
                      // The window goes at once; the stopped encode removes its
                      // partial output, and the close ends when the run has.
                      m_closing = true;
                      // No sleep or shutdown follows a run that was quit.
                      m_afterRun.set_action(run::PowerAction::None);
                      m_afterRun.cancel();
                      m_session.stop();
                      m_log->hide();
                      hide();
                      // If the run has not ended within CLOSE_WAIT_MS, the timer calls close, and
                      // the branch below no longer holds it back.
                      m_closeTimer.start(CLOSE_WAIT_MS);
                      // If the run has already ended, the window closes now.
                      if (!is_running())
                          close();
                  });
        return;
    }
    // While quitting, any further close waits, either for on_run_finished or for the timer.
    if (m_closing && is_running() && m_closeTimer.isActive()) {
        event->ignore();
        return;
    }
    // Every close that gets through stops the timer and the countdown and hides the log window.
    m_closeTimer.stop();
    m_afterRun.set_action(run::PowerAction::None);
    m_afterRun.cancel();
    m_log->hide();
    event->accept();
}

// ------------------------------------------------------------------------ file list

void MainWindow::add_paths_as_dropped(const QStringList &paths)
{
    // Treated exactly like files dropped on the window: no PICKED tag, so files that are not
    // videos are reported.
    add_files(paths);
}

void MainWindow::add_files(const QStringList &paths)
{
    // Folders are searched and unknown files probed on a pool thread; the
    // videos come back to add_found as they are found.
    m_classifier->classify(paths, QString());
}

void MainWindow::on_looking(int files)
{
    // Once the classifier is idle, the note hides whatever count arrives.
    if (!m_classifier->busy()) {
        m_lookingNote->hide();
        return;
    }
    const QString many = files == 1 ? i18n::tr("Looking into {count} file…") : i18n::tr("Looking into {count} files…");
    // Zero or fewer files gives the general text; 3 files gives "Looking into 3 files…".
    m_lookingNote->setText(files <= 0 ? i18n::tr("Looking for videos…")
                                      : fill(many, {{"count", QString::number(files)}}));
    m_lookingNote->show();
}

void MainWindow::on_classified(const drop_classifier::Summary &summary, const QString &tag)
{
    // Called with 0 so the note hides, or shows the general text if another classification is
    // still going.
    on_looking(0);
    // What the user handed over and what became of it.
    if (summary.had_folder) {
        const int n = summary.folder_video_count;
        if (n > 0)
            widgets::open_notice(
                this, QStringLiteral("FolderReport"), i18n::tr("Videos added"),
                fill(i18n::tr("Found {n} video files and added them to queue!"), {{"n", QString::number(n)}}));
        else
            widgets::open_notice(this, QStringLiteral("FolderReport"), i18n::tr("No videos found"),
                                 i18n::tr("No video files found in that folder."));
    }
    // Files chosen in the picker are never reported as "not a video".
    if (!summary.rejected.isEmpty() && tag != PICKED)
        widgets::open_notice(this, QStringLiteral("NotVideoWarning"), i18n::tr("That's not a video file"),
                             widgets::not_video_text(summary.rejected));
}

void MainWindow::add_found(const QList<drop_classifier::FoundVideo> &videos, const QString &watch_root)
{
    Q_UNUSED(watch_root);
    m_session.add_found(videos);
}

void MainWindow::on_jobs_added(const QList<qint64> &ids)
{
    // Files added while the done view shows start a new list.
    if (!is_running() && m_doneBanner->isVisible()) {
        clear_finished();
        restore_settings_view();
    }
    // The rows are the session's already; only their pictures are asked for.
    QList<std::pair<qint64, QString>> thumbs;
    // Pictures are asked for only for the ids just added; the thumbnail helper is created on the
    // first need.
    for (const jobs::FileJob &job : m_session.copies_of(ids))
        thumbs.append({job.id, job.path});
    if (!thumbs.isEmpty() && !m_thumbnails)
        m_thumbnails = new thumbnails::QueueThumbnails(m_queue, this);
    if (!thumbs.isEmpty())
        m_thumbnails->request(thumbs);
    // The queue shows as soon as the session holds any job, and the drop zone shrinks beside it.
    if (!m_session.jobs().isEmpty()) {
        m_queue->show();
        m_drop->set_compact(true);
    }
    refresh_start();
    grow_to_content();
}

void MainWindow::remove_requested(qint64 job_id)
{
    // An id the session no longer knows is ignored.
    const std::optional<FileStatus> status = m_session.status_of(job_id);
    if (!status)
        return;
    // A file at work now asks first; any other file leaves at once.
    if (is_running() && jobs::is_working(*status)) {
        const worker::JobPtr job = m_session.find(job_id);
        ask_later(this, "StopThisVideoQuestion", i18n::tr("Stop this video?"),
                  fill(i18n::tr("“{name}” is being glonched right now. Stop it and move on to the next video?"),
                       {{"name", job ? job->name() : QString()}}),
                  [this, job_id] {
                      // Only if it is still at work: it may have ended meanwhile.
                      const std::optional<FileStatus> now = m_session.status_of(job_id);
                      if (now && jobs::is_working(*now))
                          m_session.remove(job_id);
                  });
        return;
    }
    // Out of the list at once: the row that stays only shows it leaving. A
    // file waiting in a run stays listed, "Removed", and has no fade.
    m_session.remove(job_id, true);
    m_queue->fade_out(job_id);
    refresh_start();
}

void MainWindow::fade_removed(qint64 job_id)
{
    // Released only after the fade, so the row has been on screen until then.
    m_session.release(job_id);
    // An empty list hands the room back to the full-size drop zone.
    if (m_session.model()->rowCount() == 0) {
        m_queue->hide();
        m_drop->set_compact(false);
    }
    refresh_start();
}

void MainWindow::refresh_start()
{
    // Enabled while FFmpeg is missing too: pressing it looks again.
    m_startButton->setEnabled(m_session.has_pending() && !is_running());
}

void MainWindow::pick_folder(int index)
{
    // Only the "choose folder" item opens the picker; it is recognised by its translated text.
    if (m_outputList->itemText(index) != i18n::tr(CHOOSE_FOLDER))
        return;
    auto *dialog = new QFileDialog(this, i18n::tr("Choose output folder"));
    dialog->setObjectName(QStringLiteral("OutputFolderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        const QString folder = chosen.isEmpty() ? QString() : chosen.first();
        if (!folder.isEmpty()) {
            // Three items mean a custom folder already sits at index 1; it is replaced, so at most
            // one is listed.
            if (m_outputList->count() == 3)
                m_outputList->removeItem(1);
            // The path is kept as item data, which output_dir returns.
            m_outputList->insertItem(1, QStringLiteral("📁 ") + QDir::toNativeSeparators(folder), folder);
            m_outputList->setCurrentIndex(1);
            return;
        }
        // A cancel goes back to "same folder", and a tip says so once the window is active again.
        m_outputList->setCurrentIndex(0);
        show_tip_once_active(m_outputList, i18n::tr("No folder chosen — kept “Same folder as original”."));
    });
    dialog->open();
}

QString MainWindow::output_dir() const
{
    return m_outputList->currentData().toString();
}

void MainWindow::open_output()
{
    QString folder;
    // The first job that has an output gives the folder; without one, the folder remembered when
    // the run started.
    for (const jobs::FileJob &job : m_session.snapshot()) {
        if (!job.output_path.isEmpty()) {
            folder = QFileInfo(job.output_path).absolutePath();
            break;
        }
    }
    if (folder.isEmpty())
        folder = m_lastOutputDir;
    if (folder.isEmpty())
        return;
    bool opened = false;
    // A path that is not an existing folder counts as not opened.
    if (QFileInfo(folder).isDir()) {
        switch (tools::current_os()) {
        case tools::Os::Windows: opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); break;
        case tools::Os::MacOS: opened = QProcess::startDetached(QStringLiteral("open"), {folder}); break;
        case tools::Os::Other: opened = QProcess::startDetached(QStringLiteral("xdg-open"), {folder}); break;
        }
    }
    // The results stay listed when the folder did not open: they are the
    // only way left to see where the files went.
    if (!opened) {
        widgets::open_notice(this, QStringLiteral("OpenOutputFailed"), i18n::tr("Couldn't open the folder"),
                             fill(i18n::tr("The output folder couldn't be opened:\n{path}"),
                                  {{"path", QDir::toNativeSeparators(folder)}}));
        return;
    }
    // Only a folder that opened clears the finished list; otherwise the results stay listed.
    reset_for_more();
}

void MainWindow::clear_finished()
{
    m_session.clear_finished();
    m_doneBanner->hide();
    // With no jobs left, the drop zone takes the room again.
    if (m_session.jobs().isEmpty()) {
        m_queue->hide();
        m_drop->set_compact(false);
    }
}

QList<compare_window::ComparePair> MainWindow::compare_pairs() const
{
    QList<compare_window::ComparePair> pairs;
    for (const jobs::FileJob &job : m_session.snapshot()) {
        // Only jobs that the queue marked comparable in on_file_done.
        if (!m_queue->is_comparable(job.id))
            continue;
        pairs.append({job.id, job.name(), job.path, job.output_path, job.level, job.metric, job.score,
                      job.original_size, job.new_size, job.score_windows});
    }
    return pairs;
}

compare_window::CompareWindow *MainWindow::compareWindow() const
{
    return m_compare;
}

void MainWindow::open_compare(qint64 job_id)
{
    const QList<compare_window::ComparePair> pairs = compare_pairs();
    // With nothing to compare, nothing opens.
    if (pairs.isEmpty())
        return;
    // Closing only hides it: its frame source may still be decoding, and
    // waiting for that is no job for the window thread.
    if (!m_compare)
        m_compare = new compare_window::CompareWindow(this);
    // `job_id` picks the pair to show first.
    m_compare->set_pairs(pairs, job_id);
    m_compare->show();
    m_compare->raise();
    m_compare->activateWindow();
}

void MainWindow::reset_for_more()
{
    clear_finished();
    restore_settings_view();
    refresh_start();
}

// ------------------------------------------------------------------------ run control

jobs::JobSettings MainWindow::gather_settings()
{
    run_setup::RunChoices choices;
    choices.slider = m_quality->value();
    choices.extra_effort = m_extraEffort->isChecked();
    choices.replace_original = m_replace->isChecked();
    choices.output_dir = output_dir();
    choices.output_format = m_format->output_format();
    choices.size_target = m_sizeTarget;
    choices.target_size_bytes = m_sizeSection->target_bytes();
    choices.smallest_possible = m_sizeSection->smallest_possible();
    const bool advanced = is_advanced_shown();
    // An empty AdvancedChoices tells run_setup the advanced panel is in use.
    if (advanced)
        choices.advanced = run_setup::AdvancedChoices{};
    // The window's choices are combined with the stored ones.
    jobs::JobSettings settings = run_setup::gather_settings(choices, run_setup::stored_choices(*m_settings), {});
    // The panel applies its own values last, over what run_setup produced.
    if (advanced && m_advancedApply)
        m_advancedApply(settings);
    return settings;
}

void MainWindow::start_clicked()
{
    // Guards against a click while a run is going or with nothing pending.
    if (is_running() || !m_session.has_pending())
        return;
    // A missing FFmpeg is looked for once more before the box appears.
    if (m_ffmpegMissing && !look_for_ffmpeg()) {
        show_ffmpeg_missing_box();
        return;
    }
    // Replace mode asks first; the run starts only after Yes.
    if (m_replace->isChecked()) {
        ask_later(this, "ReplaceOriginalsQuestion", i18n::tr("Replace originals?"),
                  i18n::tr("After each video is glonched and verified, the original will be moved to the Recycle Bin. "
                           "Continue?"),
                  [this] { start_run(); });
        return;
    }
    start_run();
}

void MainWindow::start_run()
{
    // Test mode counts only when it was unlocked and ticked.
    const bool test = !m_testMode->isHidden() && m_testMode->isChecked();
    m_session.start(run::RunRequest{gather_settings(), test});
}

std::optional<run::RunRequest> MainWindow::watch_request()
{
    // No watch run starts while FFmpeg is missing or the window is quitting.
    if (m_ffmpegMissing || m_closing)
        return std::nullopt;
    run::RunRequest request{gather_settings(), !m_testMode->isHidden() && m_testMode->isChecked()};
    // Nobody was asked "Replace originals?": the watch folder files the
    // originals in "Done" instead.
    request.settings.replace_original = false;
    return request;
}

void MainWindow::on_run_started()
{
    const jobs::JobSettings &settings = m_session.settings();
    // Remembered for open_output. With no output folder, the first queued file's folder stands for
    // it.
    m_lastOutputDir = settings.output_dir;
    if (m_lastOutputDir.isEmpty()) {
        for (const jobs::FileJob &job : m_session.snapshot()) {
            if (job.status == FileStatus::QUEUED) {
                m_lastOutputDir = QFileInfo(job.path).absolutePath();
                break;
            }
        }
    }
    m_testRun = m_session.test_mode();
    if (m_testRun)
        log_line(worker::LOG_FRIENDLY,
                 Message(QStringLiteral("Test mode is ON — every quality level will be rendered with and without "
                                        "extra effort, and a testmode_log.txt will be written.")));
    m_advancedRun = settings.advanced;
    if (m_advancedRun)
        log_line(worker::LOG_FRIENDLY,
                 Message(QStringLiteral("Settings: {summary}"),
                         {{"summary", run_summary::advanced_line(run_summary::advanced_pieces(settings))}}));
    // This run's figures start from nothing.
    m_lastDisposition = Message();
    m_runSaved = 0;
    m_runDone = m_runSkipped = m_runErrored = 0;
    m_runIds.clear();
    m_lastFraction = 0.0;
    set_running(true);
}

void MainWindow::set_running(bool running)
{
    if (running) {
        // Remembered before the panel hides, so restore_settings_view can reopen it.
        m_advancedWasOpen = is_advanced_shown();
        m_simpleBox->hide();
        if (m_advancedPanel)
            m_advancedPanel->hide();
        m_outputBox->hide();
        m_startRow->hide();
        m_howRow->show();
        m_compressionRow->hide();
        // The after-run choice stays available during a run.
        m_afterRow->show();
        m_afterList->setEnabled(true);
        m_progress->set_pause_supported(true);
        m_progress->show();
        m_progress->reset();
        m_progress->start_spinner();
        m_doneBanner->hide();
        update_run_title(0.0);
    } else {
        m_progress->stop_spinner();
        m_progress->hide();
        restore_settings_view();
        restore_title();
    }
    // Reordering stays on in both states.
    m_queue->set_reorder_enabled(true);
    m_howButton->setEnabled(true);
    refresh_start();
    grow_to_content();
    emit runningChanged(running);
}

void MainWindow::update_run_title(double fraction)
{
    m_lastFraction = fraction;
    int total = 0;
    int position = 0;
    for (const jobs::FileJob &job : m_session.snapshot()) {
        // A job counts as part of this run when it is queued or at work, or when its status
        // changed during the run and it is neither READY nor CANCELLED.
        const bool inRun =
            job.status == FileStatus::QUEUED || jobs::is_working(job.status)
            || (job.status != FileStatus::READY && job.status != FileStatus::CANCELLED && m_runIds.contains(job.id));
        if (!inRun)
            continue;
        ++total;
        // The active job's place among the counted ones: with 4 counted and the active one third,
        // the title shows (3/4).
        if (job.id == m_activeJobId)
            position = total;
    }
    // The session works the batch's time left out; here it is only shown.
    const std::optional<double> left = m_session.seconds_left();
    const QString leftText = left ? i18n::shown(batch_eta::batch_time_text(*left)) : QString();
    m_progress->set_batch_time(leftText);
    // The position is at least 1, so a run whose active job was not counted still shows a sensible
    // count.
    setWindowTitle(run_title(std::max(0.0, fraction), std::max(position, 1), total, appinfo::APP_TITLE, leftText));
}

void MainWindow::restore_title()
{
    setWindowTitle(appinfo::APP_TITLE);
}

void MainWindow::on_phase(qint64, const Message &text)
{
    // The phase text is adjusted for advanced runs, then translated.
    m_progress->set_phase(i18n::shown(run_setup::shown_phase(text, m_advancedRun)));
}

void MainWindow::on_progress(qint64, double fraction, const Message &eta, const Message &size)
{
    m_progress->set_progress(fraction, i18n::shown(eta), i18n::shown(size));
    // A negative fraction updates the panel but leaves the title as it was.
    if (fraction >= 0.0)
        update_run_title(fraction);
}

void MainWindow::on_status(qint64 job_id, FileStatus status)
{
    // Every job that changes status during the run is recorded for update_run_title.
    m_runIds.insert(job_id);
    // ANALYZING marks a new active file; the panel starts over for it.
    if (status == FileStatus::ANALYZING) {
        m_activeJobId = job_id;
        m_progress->set_spinner_mode(QStringLiteral("search"));
        m_progress->clear_size();
        m_progress->begin_analyze();
        update_run_title(0.0);
    } else if (status == FileStatus::GLONCHING) {
        m_progress->set_spinner_mode(QStringLiteral("glonch"));
        m_progress->begin_glonch();
        update_run_title(0.0);
    } else if (is_running()) {
        update_run_title(m_lastFraction);
    }
    // The question about a file that has ended waits for nobody.
    if (m_question && m_question->property("job").toLongLong() == job_id && !jobs::is_working(status))
        m_question->close();
}

void MainWindow::on_decision(qint64 job_id, const Message &question)
{
    auto *box = new QMessageBox(QMessageBox::Question, i18n::tr("Not worth compressing?"), i18n::shown(question),
                                QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("SmallSavingQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The job id is stored on the box, so on_status can close the question once that file has
    // ended.
    box->setProperty("job", job_id);
    QPushButton *skip = box->addButton(i18n::tr("Skip this file"), QMessageBox::RejectRole);
    QPushButton *anyway = box->addButton(i18n::tr("Glonch anyway"), QMessageBox::AcceptRole);
    // Escape and Enter both mean "skip".
    box->setEscapeButton(skip);
    box->setDefaultButton(skip);
    // The session ignores an answer to a question it no longer asks.
    connect(box, &QMessageBox::finished, this,
            [this, box, anyway, job_id](int) { m_session.answer(job_id, box->clickedButton() == anyway); });
    // Kept so on_status and on_run_finished can close the question.
    m_question = box;
    box->open();
}

void MainWindow::on_file_done(qint64 job_id, qint64 saved, const QString &output_path, const Message &disposition)
{
    // A result can be set beside its original while both stay: not in Replace
    // mode (the original went to the bin), not from the watch folder (it was
    // filed away), not for the test mode's renders.
    const std::optional<jobs::FileJob> job = m_session.copy_of(job_id);
    if (job && !output_path.isEmpty() && !m_testRun && !m_session.settings().replace_original && !job->from_watch)
        m_queue->set_comparable(job_id, true);
    // The lifetime total grows after every file, not only at the end of the run.
    m_settings->add_savings(saved);
    refresh_savings();
    m_lastDisposition = disposition;
    // Shows the latest file's outcome while the run goes on.
    m_doneSub->setText(i18n::shown(disposition));
}

void MainWindow::render_done_texts()
{
    m_doneLabel->setText(
        i18n::shown(run_report::headline(run_report::Tally{m_runSaved, m_runDone, m_runSkipped, m_runErrored, 0})));
    QStringList parts;
    // The parts are joined with " · "; an outcome, 2 skipped and 1 error give three parts.
    if (!m_lastDisposition.isEmpty())
        parts.append(i18n::shown(m_lastDisposition));
    if (m_runSkipped > 0)
        parts.append(fill(i18n::tr("{n} skipped (not worth compressing)"), {{"n", QString::number(m_runSkipped)}}));
    if (m_runErrored > 0)
        parts.append(
            fill(i18n::tr("{n} had an error — hover the status for details"), {{"n", QString::number(m_runErrored)}}));
    m_doneSub->setText(parts.join(QStringLiteral(" · ")));
}

void MainWindow::on_run_finished(qint64 saved, int done, int skipped, int errored, bool stopped)
{
    m_runSaved = saved;
    m_runDone = done;
    m_runSkipped = skipped;
    m_runErrored = errored;
    // A question still open is closed, since its run has ended.
    if (m_question)
        m_question->close();
    // While quitting, the end of the run is what the close was waiting for.
    if (m_closing) {
        close();
        return;
    }

    set_running(false);
    const int ended = m_runDone + m_runSkipped + m_runErrored;
    // The sound plays only when at least one file was done, the sound is enabled and it was not a
    // test run.
    if (m_runDone > 0 && m_settings->play_finish_sound() && !m_testRun)
        sound::play_finish();
    // The done view appears only when some file ended; a run that ended nothing goes straight back
    // to the settings.
    if (ended > 0) {
        enter_done_view();
        render_done_texts();
        // Someone who turned to other work meanwhile hears it from the desktop.
        if (!isActiveWindow()) {
            if (!m_notifier)
                m_notifier = new notify::DesktopNotifier(this);
            const QString more = m_doneSub->text();
            m_notifier->notify(appinfo::APP_NAME,
                               m_doneLabel->text() + (more.isEmpty() ? QString() : QLatin1Char('\n') + more));
        }
    }
    m_doneBanner->setVisible(ended > 0);
    // Compare shows only when at least one result can be set beside its original.
    m_compareButton->setVisible(!compare_pairs().isEmpty());
    m_runIds.clear();
    // The countdown decides from the count of ended files and whether the run was stopped.
    m_afterRun.note_run_finished(ended, stopped);
}

void MainWindow::on_paused(bool paused)
{
    m_progress->set_paused(paused);
}

void MainWindow::set_power_action(std::function<void(run::PowerAction)> action)
{
    // Lets the caller supply the command that sleeps or shuts down.
    m_afterRun.set_power_command(std::move(action));
}

void MainWindow::show_countdown(run::PowerAction action, int seconds)
{
    // Any countdown box already open is closed first.
    close_countdown();
    // Not a modal loop: the window goes on answering (and a run that starts
    // meanwhile cancels the countdown).
    auto *box = new QMessageBox(QMessageBox::Information, i18n::tr("All done"), QString(), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("AfterRunCountdown"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *stay = box->addButton(i18n::tr("Stay awake"), QMessageBox::RejectRole);
    box->setEscapeButton(stay);
    // Any close of the box, "Stay awake" included, cancels the countdown.
    connect(box, &QMessageBox::finished, &m_afterRun, &run::AfterRunCountdown::cancel);
    m_countdown = box;
    // "go to sleep" for Sleep, "shut down" for every other action.
    m_countdownVerb = i18n::tr(action == run::PowerAction::Sleep ? "go to sleep" : "shut down");
    show_seconds_left(seconds);
    box->open();
}

void MainWindow::show_seconds_left(int seconds)
{
    if (m_countdown)
        m_countdown->setText(
            fill(i18n::tr(COUNTDOWN), {{"verb", m_countdownVerb}, {"seconds", QString::number(seconds)}}));
}

void MainWindow::close_countdown()
{
    if (m_countdown)
        m_countdown->close();
    m_countdown.clear(); // closed now, deleted later
}

void MainWindow::stop_clicked()
{
    if (!is_running())
        return;
    ask_later(this, "StopQuestion", i18n::tr("Stop glonching?"),
              i18n::tr("Stop everything? Progress on the current file will be lost."), [this] {
                  // The run may have ended while the question was open.
                  if (!is_running())
                      return;
                  m_progress->set_stopping();
                  m_session.stop();
              });
}

void MainWindow::pause_clicked()
{
    m_session.pause();
    // The panel changes at once; on_paused sets it again when the session reports.
    m_progress->set_paused(true);
}

void MainWindow::resume_clicked()
{
    m_session.resume();
    m_progress->set_paused(false);
}

void MainWindow::offer_restore()
{
    // Unfinished files of an earlier window that ended without finishing
    // them (a crash, a kill, a reboot), offered without holding anything up:
    // the file is read off the window's thread, and the session starts
    // saving over it only once it has been read.
    using Saved = std::optional<run::SavedQueue>;
    const QString path = run::window_queue_path();
    auto *watcher = new QFutureWatcher<Saved>(this);
    connect(watcher, &QFutureWatcher<Saved>::finished, this, [this, watcher, path] {
        const Saved saved = watcher->result();
        watcher->deleteLater();
        offer_saved_queue(path, saved);
    });
    watcher->setFuture(QtConcurrent::run([path] { return run::read_queue(path); }));
}

void MainWindow::offer_saved_queue(const QString &path, const std::optional<run::SavedQueue> &saved)
{
    // Only after the queue file is accepted does the session start saving over it.
    if (!m_session.set_queue_file(path))
        return; // another window of this user keeps its own
    // With nothing unfinished, the session saves the current queue now.
    if (!saved || saved->unfinished().isEmpty()) {
        m_session.save_queue();
        return;
    }
    const run::SavedQueue queue = *saved;
    const int count = static_cast<int>(queue.unfinished().size());
    auto *box = new QMessageBox(
        QMessageBox::Question, i18n::tr("Restore the unfinished videos?"),
        fill(count == 1 ? i18n::tr("{n} video was not finished last time. Put it back in the list?")
                        : i18n::tr("{n} videos were not finished last time. Put them back in the list?"),
             {{"n", QString::number(count)}}),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("RestoreQueueQuestion"));
    // Yes is the default, so Enter restores.
    box->setDefaultButton(QMessageBox::Yes);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, queue](int) {
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes)
            m_session.restore(queue);
        else
            m_session.save_queue(); // declined: not offered again
    });
    box->open();
}

// ------------------------------------------------------------------------ watch folder

void MainWindow::configure_watch_folder()
{
    // Files named like any output of a simple run are never taken.
    m_watch.set_output_suffixes(watch::simple_output_suffixes(m_settings->suffix_simple()));
    // The watch folder is configured from the stored settings, whatever the dialog's outcome.
    m_watch.configure(*m_settings);
    // The status bar is brought in line with the new state at once.
    on_watch_state(m_watch.state());
}

void MainWindow::on_watch_state(watch::WatchFolder::State state)
{
    using State = watch::WatchFolder::State;
    // A failure's message stays until the state changes, with no timeout.
    if (state == State::SetupFailed || state == State::Lost) {
        statusBar()->showMessage(
            i18n::tr(state == State::SetupFailed ? watch::SETUP_FAILED_MESSAGE : watch::FOLDER_LOST_MESSAGE));
        m_watchMessageShown = true;
    } else if (m_watchMessageShown) {
        statusBar()->clearMessage();
        m_watchMessageShown = false;
    }
}

void MainWindow::clear_watch_folder_tracking()
{
    m_watch.clear_tracking();
    // The status bar follows the state as it stands after the tracking is cleared.
    on_watch_state(m_watch.state());
}

} // namespace duvudado::main_window
