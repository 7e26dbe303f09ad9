#pragma once

#include "duvudado/engine/jobs.h"
#include "duvudado/message.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QJsonObject>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

class QListView;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;

// The activity log: a plain-language account, the technical details and the
// history of processed files, with buttons that save or clear the current
// tab and ask the window for the maintenance actions it confirms and runs.
// Also the small button that opens it.
namespace duvudado::widgets {

class HistoryPlot;

// Lines kept per log for saving; the oldest go first beyond this.
inline constexpr int LOG_KEEP_LINES = 200000;
// Lines a log view shows; older ones leave the view but stay in the saved log.
inline constexpr int LOG_VIEW_LINES = 5000;
// How long new lines gather before they are shown together.
inline constexpr int LOG_FLUSH_MS = 120;

// One line of the history tab for a stored entry (translated).
QString history_line(const QJsonObject &entry);
// The history tab's whole text for these entries (newest first after
// sorting) and the totals' file count and saved bytes (a negative count means
// the totals lack one).
QStringList history_lines(QList<QJsonObject> entries, qint64 total_files, qint64 saved_bytes);
// "video_duvudado_log_%Y%m%d_%H%M%S.txt" for that local time.
QString proposed_log_name(const QDateTime &when);
// The chosen save path with ".txt" appended unless it already ends so (any case).
QString with_txt_extension(const QString &path);

// The history lines as a list model: thousands of entries cost one row each,
// not a widget each.
class HistoryModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    void set_lines(const QStringList &lines);
    const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
};

class LogButton final : public QPushButton
{
    Q_OBJECT
public:
    explicit LogButton(QWidget *parent = nullptr);
    void retranslate();
};

class LogWindow final : public QDialog
{
    Q_OBJECT
public:
    enum Tab { FriendlyTab = 0, TechnicalTab = 1, HistoryTab = 2 };

    explicit LogWindow(QWidget *parent = nullptr);

    // One line at a level (a friendly one goes to both logs, a technical one
    // to the technical log only), stamped with the local time. The plain-language
    // log shows it in the active language; the technical one keeps its English.
    void append(jobs::LogLevel level, const Message &line);
    // A line kept as it is in every language.
    void append(jobs::LogLevel level, const QString &text);
    // "Clear this log" for the current tab.
    void clear();
    void clear_all_logs();
    // Reads the history on a pool thread; the tab shows it when it is read.
    void refresh_history();
    // A reading of the history has not reached the tab yet.
    bool is_reading_history() const;
    void retranslate();
    // Re-reads the text size for the styles the log carries inline.
    void refresh_theme();
    // Shows the pending lines now instead of at the next batch.
    void flush();

    // The text a save of this tab writes: every kept line of a log (the
    // plain-language one as shown, in the active language), or the history.
    QString tab_text(int tab) const;
    // Writes the current tab's text; the error text, or empty on success.
    QString save_current_to(const QString &path);

    QTabWidget *tabs() const { return m_tabs; }
    QPlainTextEdit *friendlyView() const { return m_friendlyView; }
    QPlainTextEdit *technicalView() const { return m_technicalView; }
    QListView *historyView() const { return m_historyView; }
    HistoryModel *historyModel() const { return m_historyModel; }
    HistoryPlot *historyPlot() const { return m_historyPlot; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *resetStatsButton() const { return m_resetStats; }
    QPushButton *clearCacheButton() const { return m_clearCache; }
    QPushButton *clearWatchButton() const { return m_clearWatch; }
    QPushButton *resetAllButton() const { return m_resetAll; }
    QPushButton *openHistoryButton() const { return m_openHistory; }

signals:
    void resetStatsRequested();
    void clearCacheRequested();
    void factoryResetRequested();
    void clearWatchFolderRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Line
    {
        QString stamp;
        Message text;
    };

    bool m_sized = false;

    void save_log();
    // Writes a tab's text and says how that went: a line in the log, or a box.
    void save_tab_to(int tab, const QString &path);
    QString write_tab(int tab, const QString &path) const;
    void confirm_reset_everything();
    void open_history_file();
    void rebuild_friendly_view();
    QString friendly_shown(const Line &line) const;

    QTabWidget *m_tabs;
    QPlainTextEdit *m_friendlyView;
    QPlainTextEdit *m_technicalView;
    QListView *m_historyView;
    HistoryModel *m_historyModel;
    HistoryPlot *m_historyPlot;
    QPushButton *m_openHistory;
    QPushButton *m_resetStats;
    QPushButton *m_save;
    QPushButton *m_clear;
    QPushButton *m_close;
    QPushButton *m_clearCache;
    QPushButton *m_clearWatch;
    QPushButton *m_resetAll;

    QList<Line> m_friendly;
    QStringList m_technical;
    qsizetype m_friendlyPending = 0;
    qsizetype m_technicalPending = 0;
    QTimer m_flush;
    quint64 m_historyGeneration = 0;
    quint64 m_historyShown = 0;
};

} // namespace duvudado::widgets
