#pragma once

#include "duvudado/engine/after_run.h"
#include "duvudado/engine/drop_classifier.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_session.h"
#include "duvudado/engine/watch_folder.h"
#include "duvudado/settings.h"
#include "duvudado/ui/widgets/support.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

namespace duvudado::notify {
class DesktopNotifier;
}
namespace duvudado::thumbnails {
class QueueThumbnails;
}
namespace duvudado::compare_window {
class CompareWindow;
struct ComparePair;
} // namespace duvudado::compare_window

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace duvudado::widgets {
class CheckBox;
class CompressionModeToggle;
class DropZone;
class FileQueue;
class LogButton;
class LogWindow;
class ModeToggle;
class NoWheelComboBox;
class OutputFormatToggle;
class ProgressPanel;
class QualitySection;
class SavingsBar;
class SizeTargetSection;
} // namespace duvudado::widgets

// The application's one window: it owns the run session (the job list, the
// worker, the watch folder's intake), the preferences and the log window. It
// lays out the controls, switches between its settings, progress and done
// views, turns the controls into a run, shows what the session reports and
// answers its questions, without ever waiting inside a slot.
namespace duvudado::main_window {

// The after-run choices: label (English source) and action.
struct AfterAction
{
    const char *label;
    run::PowerAction action;
};
inline constexpr std::array<AfterAction, 3> AFTER_ACTIONS{{
    {"Do nothing", run::PowerAction::None},
    {"Computer goes to sleep", run::PowerAction::Sleep},
    {"Computer shuts down", run::PowerAction::Shutdown},
}};
// How long a close during a run waits for the run to end before it goes anyway.
inline constexpr int CLOSE_WAIT_MS = 3000;
inline constexpr int TEST_MODE_CLICK_MS = 2000;
inline const QString TEST_MODE_CODE = QStringLiteral("dazar");

// The window title while a run is going: "42 % — {title}", with the place in
// the batch ("42 % (2/5) — {title}") when the run holds several files, and
// the batch's time left when there is one ("42 % · {time left} — {title}").
QString run_title(double fraction, int position, int total, const QString &title, const QString &time_left = QString());

// The window's minimum and opening size for the wanted height, the text-size
// factor and the screen's available area (none when there is no screen):
// 630 x factor wide, at least 560 x factor each way, yet never larger than
// the available area, and 80 px short of it where there is room.
using WindowSizing = widgets::WindowSizing;
WindowSizing window_sizing(int wanted_height, double factor, std::optional<QSize> room);

class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    // `system_locale` answers the first-start language detection; empty means
    // the system's own.
    explicit MainWindow(settings::AppSettings::LocaleSource system_locale = {}, QWidget *parent = nullptr);
    ~MainWindow() override;
    Q_DISABLE_COPY_MOVE(MainWindow)

    // Paths handed to the program ("Open with"), taken as if they had been
    // dropped: folders are searched, files that are not videos are reported.
    void add_paths_as_dropped(const QStringList &paths);

    // ---- Views, theme and language ----
    void apply_language(const QString &code);
    void open_settings();
    void set_advanced(bool adv);
    // The explanation box "How does this work?" opens, not yet shown.
    static QMessageBox *make_how_box(QWidget *parent);
    // A question with Yes and No, its text shown as typed (not yet shown).
    static QMessageBox *make_question_box(QWidget *parent, const QString &title, const QString &text);

    // ---- File list ----
    // The note under the list while paths handed over are looked into.
    void on_looking(int files);
    // Paths handed over are still being looked into.
    bool is_adding() const { return m_classifier->busy() > 0; }
    QString output_dir() const;
    void open_output();

    // ---- Run control ----
    // What the after-run countdown does when it runs out; the computer's
    // own power commands unless replaced.
    void set_power_action(std::function<void(run::PowerAction)> action);
    void set_countdown_seconds(int seconds) { m_afterRun.set_seconds(seconds); }
    bool is_countdown_shown() const { return !m_countdown.isNull(); }

    // The advanced panel takes its place in the layout here: `apply` writes
    // its choices into a run's settings and `retranslate` re-labels it.
    void install_advanced_panel(QGroupBox *panel, std::function<void(jobs::JobSettings &)> apply,
                                std::function<void()> retranslate);

    // ---- State, for the gallery and the tests ----
    bool is_running() const { return m_session.is_running(); }
    bool is_advanced_shown() const;
    bool is_test_run() const { return m_testRun; }
    settings::AppSettings &app_settings() { return *m_settings; }
    watch::WatchFolder &watch_folder() { return m_watch; }
    // A copy of the job list, under the lock.
    worker::JobList jobs_snapshot() const { return m_session.jobs(); }
    // The window's one run session: its list, its run, its questions.
    run::RunSession &session() { return m_session; }
    QString last_output_dir() const { return m_lastOutputDir; }
    qint64 active_job_id() const { return m_activeJobId; }

    widgets::DropZone *dropZone() const { return m_drop; }
    widgets::FileQueue *fileQueue() const { return m_queue; }
    QLabel *lookingNote() const { return m_lookingNote; }
    widgets::ProgressPanel *progressPanel() const { return m_progress; }
    widgets::LogWindow *logWindow() const { return m_log; }
    widgets::LogButton *logButton() const { return m_logButton; }
    widgets::SavingsBar *savingsBar() const { return m_savings; }
    widgets::QualitySection *qualitySection() const { return m_quality; }
    widgets::SizeTargetSection *sizeSection() const { return m_sizeSection; }
    widgets::ModeToggle *modeToggle() const { return m_modeToggle; }
    widgets::CompressionModeToggle *compressionToggle() const { return m_compression; }
    widgets::OutputFormatToggle *formatToggle() const { return m_format; }
    widgets::CheckBox *extraEffortBox() const { return m_extraEffort; }
    widgets::CheckBox *replaceBox() const { return m_replace; }
    widgets::CheckBox *testModeBox() const { return m_testMode; }
    QComboBox *outputList() const;
    QComboBox *afterList() const;
    QPushButton *startButton() const { return m_startButton; }
    QPushButton *settingsButton() const { return m_settingsButton; }
    QPushButton *howButton() const { return m_howButton; }
    QPushButton *openOutputButton() const { return m_openOutput; }
    QPushButton *moreButton() const { return m_more; }
    QPushButton *compareButton() const { return m_compareButton; }
    compare_window::CompareWindow *compareWindow() const;
    QLabel *titleLabel() const { return m_title; }
    QLabel *taglineLabel() const { return m_tagline; }
    QLabel *doneLabel() const { return m_doneLabel; }
    QLabel *doneSubLabel() const { return m_doneSub; }
    QFrame *av1Banner() const { return m_av1Banner; }
    QFrame *ffmpegBanner() const { return m_ffmpegBanner; }
    QWidget *howRow() const { return m_howRow; }
    QWidget *compressionRow() const { return m_compressionRow; }
    QGroupBox *simpleBox() const { return m_simpleBox; }
    QGroupBox *advancedPanel() const { return m_advancedPanel; }
    QGroupBox *outputBox() const { return m_outputBox; }
    QWidget *afterRow() const { return m_afterRow; }
    QWidget *startRow() const { return m_startRow; }
    QFrame *doneBanner() const { return m_doneBanner; }

signals:
    // The run's view changed (for anything that follows the window's state).
    void runningChanged(bool running);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // ---- Handlers: views, theme and language; the list; the run; the watch folder ----
    void size_to_content();
    void grow_to_content();
    void apply_theme(bool dark, std::optional<bool> big_text = std::nullopt);
    void retranslate_ui();
    void refresh_av1_banner();
    void dismiss_av1_banner_session();
    void dismiss_av1_banner_forever();
    void open_av1_extension_link();
    void refresh_savings();
    void reset_stats();
    void clear_analysis_cache();
    void clear_cache_elsewhere();
    void factory_reset();
    void toggle_size_target(std::optional<bool> on = std::nullopt);
    void show_how();
    void enter_done_view();
    void restore_settings_view();
    void enable_test_mode();
    // Hands the paths to the classifier; the videos join the list as they
    // are found (add_found), the report follows (on_classified).
    void add_files(const QStringList &paths);
    void add_found(const QList<drop_classifier::FoundVideo> &videos, const QString &watch_root);
    void on_classified(const drop_classifier::Summary &summary, const QString &tag);
    void refresh_start();
    void pick_folder(int index);
    void clear_finished();
    void reset_for_more();
    // Opens the compare window on the finished files whose original and
    // result both stay, `job_id`'s pair first (0: the first of them).
    void open_compare(qint64 job_id = 0);
    jobs::JobSettings gather_settings();
    void configure_watch_folder();
    void clear_watch_folder_tracking();

    void build();
    void build_header(QVBoxLayout *root);
    void build_simple_box(QVBoxLayout *root);
    void build_output_box(QVBoxLayout *root);
    void build_bottom_rows(QVBoxLayout *root);
    void place_log_button();
    // The application's style sheet and palette for this look.
    void apply_style(bool dark, bool big);
    void check_tools();
    // While FFmpeg is missing, looks again (a few file tests, no child
    // process); once found, Start, the watch folder and the tool facts
    // follow. True when FFmpeg is there.
    bool look_for_ffmpeg();
    void ask_tool_facts();
    void show_ffmpeg_missing_box();
    void show_tool_facts(bool svtav1, bool vmaf, bool av1_extension_missing);
    void on_output_format_changed(bool hevc);
    void on_watch_state(watch::WatchFolder::State state);
    void render_done_texts();

    // ---- Run control: the buttons, and what the session reports ----
    void start_clicked();
    void start_run();
    std::optional<run::RunRequest> watch_request();
    void stop_clicked();
    void pause_clicked();
    void resume_clicked();
    void remove_requested(qint64 job_id);
    void fade_removed(qint64 job_id);
    void on_jobs_added(const QList<qint64> &ids);
    void on_run_started();
    void on_phase(qint64 job_id, const Message &text);
    void on_progress(qint64 job_id, double fraction, const Message &eta, const Message &size);
    // The list shows the status from the session's model; this is the rest
    // of the window.
    void on_status(qint64 job_id, jobs::FileStatus status);
    void on_decision(qint64 job_id, const Message &question);
    void on_file_done(qint64 job_id, qint64 saved, const QString &output_path, const Message &disposition);
    void on_run_finished(qint64 saved, int done, int skipped, int errored, bool stopped);
    void on_paused(bool paused);
    void set_running(bool running);
    void show_countdown(run::PowerAction action, int seconds);
    void show_seconds_left(int seconds);
    void close_countdown();
    void offer_restore();
    void offer_saved_queue(const QString &path, const std::optional<run::SavedQueue> &saved);
    void log_line(jobs::LogLevel level, const Message &text);
    void refresh_done_label_style();
    void update_run_title(double fraction);
    QList<compare_window::ComparePair> compare_pairs() const;
    void restore_title();

    std::unique_ptr<settings::AppSettings> m_settings;
    run::RunSession m_session;
    QString m_lastOutputDir;
    qint64 m_activeJobId = -1;
    bool m_sizeTarget = false;
    bool m_advancedWasOpen = false;
    bool m_av1DismissedSession = false;
    bool m_av1ExtensionMissing = false;
    bool m_ffmpegMissing = false;
    QString m_ffmpegMissingText; // the engine's English words for it

    // The current run.
    jobs::JobSettings m_runSettings;
    bool m_testRun = false;
    bool m_advancedRun = false;
    Message m_lastDisposition;
    QSet<qint64> m_runIds; // jobs that reported a status in this run
    double m_lastFraction = 0.0;
    QPointer<QMessageBox> m_question;
    // Closing waits (without blocking) for the stopped run to end.
    bool m_closing = false;
    QTimer m_closeTimer;

    // The after-run countdown and the box that shows it.
    run::AfterRunCountdown m_afterRun;
    QPointer<QMessageBox> m_countdown;
    QString m_countdownVerb;
    qint64 m_runSaved = 0;
    int m_runDone = 0;
    int m_runSkipped = 0;
    int m_runErrored = 0;

    // The hidden test-mode switch.
    QString m_typed;
    int m_titleClicks = 0;
    QTimer m_titleClickTimer;

    watch::WatchFolder m_watch;
    bool m_watchMessageShown = false;

    // The advanced panel: none until it is installed.
    QGroupBox *m_advancedPanel = nullptr;
    std::function<void(jobs::JobSettings &)> m_advancedApply;
    std::function<void()> m_advancedRetranslate;
    QVBoxLayout *m_advancedSlot = nullptr;

    QWidget *m_central = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QFrame *m_av1Banner = nullptr;
    QFrame *m_ffmpegBanner = nullptr;
    QLabel *m_ffmpegText = nullptr;
    QPushButton *m_ffmpegLook = nullptr;
    QLabel *m_av1Text = nullptr;
    QPushButton *m_av1Never = nullptr;
    QPushButton *m_av1Close = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_tagline = nullptr;
    QPushButton *m_settingsButton = nullptr;
    widgets::DropZone *m_drop = nullptr;
    widgets::FileQueue *m_queue = nullptr;
    QLabel *m_lookingNote = nullptr;
    drop_classifier::DropClassifier *m_classifier = nullptr;
    QWidget *m_howRow = nullptr;
    QPushButton *m_howButton = nullptr;
    QWidget *m_compressionRow = nullptr;
    widgets::CompressionModeToggle *m_compression = nullptr;
    QGroupBox *m_simpleBox = nullptr;
    widgets::ModeToggle *m_modeToggle = nullptr;
    widgets::QualitySection *m_quality = nullptr;
    widgets::SizeTargetSection *m_sizeSection = nullptr;
    widgets::CheckBox *m_extraEffort = nullptr;
    QString m_extraCaptionQuality;
    QString m_extraCaptionSize;
    QGroupBox *m_outputBox = nullptr;
    QLabel *m_saveTo = nullptr;
    widgets::NoWheelComboBox *m_outputList = nullptr;
    widgets::CheckBox *m_replace = nullptr;
    widgets::OutputFormatToggle *m_format = nullptr;
    QWidget *m_afterRow = nullptr;
    QLabel *m_afterLabel = nullptr;
    widgets::NoWheelComboBox *m_afterList = nullptr;
    QWidget *m_startRow = nullptr;
    widgets::CheckBox *m_testMode = nullptr;
    QPushButton *m_startButton = nullptr;
    widgets::ProgressPanel *m_progress = nullptr;
    QFrame *m_doneBanner = nullptr;
    QLabel *m_doneLabel = nullptr;
    QLabel *m_doneSub = nullptr;
    QPushButton *m_openOutput = nullptr;
    QPushButton *m_more = nullptr;
    QPushButton *m_compareButton = nullptr;
    QPointer<compare_window::CompareWindow> m_compare;
    widgets::SavingsBar *m_savings = nullptr;
    widgets::LogButton *m_logButton = nullptr;
    widgets::LogWindow *m_log = nullptr;
    notify::DesktopNotifier *m_notifier = nullptr;
    thumbnails::QueueThumbnails *m_thumbnails = nullptr;
};

} // namespace duvudado::main_window
