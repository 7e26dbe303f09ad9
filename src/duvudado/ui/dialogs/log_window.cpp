/*
 * Builds the activity log window: a plain-language log and a technical log fed through append,
 * plus a history tab read from the history store. append keeps every line in memory lists capped
 * at LOG_KEEP_LINES and starts a single-shot timer. flush then hands at most LOG_VIEW_LINES new
 * lines to each view in one edit. History is read and formatted on a pool thread, with a
 * generation counter so that only the latest reading reaches the list and the plot. The free
 * functions history_line and history_lines turn stored entries into text. Clearing, saving and the
 * maintenance buttons either act here or emit signals for the window's owner.
 */
#include "duvudado/ui/dialogs/log_window.h"

#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/worker.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/history_plot.h"
#include "duvudado/ui/widgets/support.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace duvudado::widgets {

namespace {

const char TITLE[] = "Activity Log";
const char TAB_FRIENDLY[] = "What's happening";
const char TAB_TECHNICAL[] = "Technical details";
const char TAB_HISTORY[] = "History";
const char OPEN_HISTORY[] = "Open history file";
const char RESET_STATS[] = "Clear saved space counter";
const char RESET_STATS_TIP[] = "Set the lifetime 'Total space saved' counter back to zero.";
const char SAVE[] = "Save log to file";
const char EARLIER_LINES[] = "Earlier lines are not shown; “Save log to file” keeps them.";
const char SAVE_TIP[] = "Save the log shown on the current tab to a .txt file.";
const char CLEAR[] = "Clear this log";
const char CLOSE[] = "Close";
const char CLEAR_CACHE[] = "Clear analyzing cache";
const char CLEAR_CACHE_TIP[] =
    "Delete all saved analysis results so every video is fully re-analyzed from scratch on its next glonch.";
const char CLEAR_WATCH[] = "Clear watch folder";
const char CLEAR_WATCH_TIP[] =
    "Forget which files the watch folder has already handled so eligible videos are processed again. This "
    "deletes no files and does not touch your Glonched or Done folders — it only resets what the app remembers.";
const char RESET_ALL[] = "Clear and reset everything";
const char RESET_ALL_TIP[] =
    "Erase ALL logs, the saved-space counter, history and the analyzing cache, and reset every setting to its "
    "default. Cannot be undone.";

// A whole number with halves to the even neighbour.
QString whole_even(double value)
{
    // nearbyint follows the default rounding mode, to nearest with ties to even: 2.5 gives "2" and
    // 3.5 gives "4".
    return QString::number(static_cast<qint64>(std::nearbyint(value)));
}

// Adds lines at the end of a log view without moving the reader: the view
// follows new lines only while it is scrolled to the bottom, and never
// scrolls sideways to the end of a long line.
// A view that holds only the newest lines of its log says so in its first
// line, so the start of a long run is not taken for lost.
void mark_earlier_lines(QPlainTextEdit *view, qsizetype kept)
{
    // Nothing is marked while the log holds no more lines than the view can show.
    if (kept <= LOG_VIEW_LINES)
        return;
    const QString note = i18n::tr(EARLIER_LINES);
    const QTextBlock first = view->document()->firstBlock();
    // The note is written only once; but when the view's block limit later drops the oldest block,
    // a new first line appears and is overwritten with the note again.
    if (first.text() == note)
        return;
    // The cursor selects the whole first block and replaces its text, so the oldest line still
    // shown gives way to the note.
    QTextCursor cursor(first);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(note);
}

void append_lines(QPlainTextEdit *view, const QString &text)
{
    QScrollBar *vertical = view->verticalScrollBar();
    QScrollBar *horizontal = view->horizontalScrollBar();
    // Read before inserting, because the insertion raises the maximum.
    const bool following = vertical->value() >= vertical->maximum();
    const int across = horizontal->value();
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // No block break before the first text, so an empty or just-cleared view does not start with a
    // blank line.
    if (!view->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    if (following)
        vertical->setValue(vertical->maximum());
    // Restores the sideways position, which the insertion may have moved.
    horizontal->setValue(across);
}

QString stamp_of(const QJsonValue &ts)
{
    // A number is taken as seconds since the epoch and shown in local time; a string is cut to its
    // first 16 characters; anything else gives an empty stamp.
    if (ts.isDouble())
        return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(ts.toDouble()))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (ts.isString())
        return ts.toString().left(16);
    return {};
}

double ts_order(const QJsonObject &entry)
{
    const QJsonValue ts = entry.value(QStringLiteral("ts"));
    // Entries without a numeric stamp count as 0, so they sort after all stamped ones in the
    // newest-first order.
    return ts.isDouble() ? ts.toDouble() : 0.0;
}

qint64 bytes_of(const QJsonObject &entry, const char *key)
{
    const QJsonValue v = entry.value(QLatin1String(key));
    // Accepts a number or a numeric string; any other value, or a missing key, gives 0 through
    // toLongLong.
    return v.isDouble() ? static_cast<qint64>(v.toDouble()) : v.toString().toLongLong();
}

} // namespace

QString history_line(const QJsonObject &entry)
{
    const QString stamp = stamp_of(entry.value(QStringLiteral("ts")));
    const QString name = entry.value(QStringLiteral("name")).toString();
    const qint64 before = bytes_of(entry, "original_bytes");
    const qint64 after = bytes_of(entry, "final_bytes");
    // A missing status counts as done; any status other than "done" or "skipped" is shown as an
    // error.
    const QString status = entry.value(QStringLiteral("status")).toString(QStringLiteral("done"));
    const QString settings = entry.value(QStringLiteral("settings")).toString().trimmed();

    QString pct;
    const QJsonValue stored = entry.value(QStringLiteral("pct"));
    // A stored number is rounded, any other stored value is shown as it is, and only a missing or
    // null pct is computed: before 1000 and after 250 gives 100 × (1 − 0.25) = "75"; before 0
    // gives "0".
    if (stored.isDouble())
        pct = whole_even(stored.toDouble());
    else if (!stored.isUndefined() && !stored.isNull())
        pct = stored.toVariant().toString();
    else
        pct = whole_even(before > 0 ? 100.0 * (1.0 - double(after) / double(before)) : 0.0);

    const QString head = stamp + QStringLiteral(" — ") + name + QStringLiteral(" — ");
    QString line;
    if (status == QLatin1String("done")) {
        line = head + jobs::human_size(before) + QStringLiteral(" → ") + jobs::human_size(after) + QLatin1Char(' ')
               + fill(i18n::tr("(saved {pct}%)"), {{"pct", pct}});
        if (!settings.isEmpty())
            line += QStringLiteral(" — ") + settings;
    } else {
        line = head
               + fill(i18n::tr(status == QLatin1String("skipped") ? "skipped ({size})" : "error ({size})"),
                      {{"size", jobs::human_size(before)}});
        // The words are stored in English, each a whole text of the program,
        // and read in the active language; an entry written in another
        // language, or with values filled in, reads as stored.
        const QJsonArray messages = entry.value(QStringLiteral("messages")).toArray();
        // Only the first non-empty message is shown.
        for (const QJsonValue &m : messages) {
            const QString text = m.toString().trimmed();
            if (!text.isEmpty()) {
                line += QStringLiteral(" — ") + i18n::tr(text);
                break;
            }
        }
        if (!settings.isEmpty())
            line += QStringLiteral(" — ") + settings;
    }
    if (entry.value(QStringLiteral("from_watch")).toBool())
        line += QStringLiteral("  ") + i18n::tr("👁 Watch folder");
    return line;
}

QStringList history_lines(QList<QJsonObject> entries, qint64 total_files, qint64 saved_bytes)
{
    if (entries.isEmpty())
        return {i18n::tr("Nothing glonched yet — your history will appear here.")};
    // A negative total_files falls back to the number of entries listed.
    const qint64 count = total_files >= 0 ? total_files : entries.size();
    QStringList lines;
    lines.reserve(entries.size() + 2);
    // The singular wording is used only for a count of exactly 1.
    lines.append(fill(i18n::tr(count == 1 ? "Total space saved: {size} across {count} file"
                                          : "Total space saved: {size} across {count} files"),
                      {{"size", jobs::human_size(saved_bytes)}, {"count", QString::number(count)}}));
    // The blank line separates the total from the entries.
    lines.append(QString());
    // Newest first; stable_sort keeps entries with equal stamps in store order. The entries are
    // taken by value, so the caller's list is not reordered.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QJsonObject &a, const QJsonObject &b) { return ts_order(a) > ts_order(b); });
    for (const QJsonObject &entry : std::as_const(entries))
        lines.append(history_line(entry));
    return lines;
}

QString proposed_log_name(const QDateTime &when)
{
    // The quoted parts are literal, giving a name of the form
    // video_duvudado_log_<yyyyMMdd>_<HHmmss>.txt in local time.
    return when.toString(QStringLiteral("'video_duvudado_log_'yyyyMMdd_HHmmss'.txt'"));
}

QString with_txt_extension(const QString &path)
{
    // The test ignores case, so "log.TXT" is kept as is, "log" becomes "log.txt" and "log.text"
    // becomes "log.text.txt".
    return path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".txt");
}

// --- HistoryModel -------------------------------------------------------------------------

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    // The tooltip repeats the line so that a line cut by the view's width can still be read whole.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return m_lines.at(index.row());
    return {};
}

void HistoryModel::set_lines(const QStringList &lines)
{
    // The whole list is replaced, so the views are told to reset rather than told of single rows.
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

// --- LogButton ----------------------------------------------------------------------------

LogButton::LogButton(QWidget *parent)
    : QPushButton(QStringLiteral("≡"), parent)
{
    setObjectName(QStringLiteral("LogButton"));
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    retranslate();
}

void LogButton::retranslate()
{
    setShortcut(LOG_KEY);
    setToolTip(with_key(i18n::tr("View activity log"), LOG_KEY));
    setAccessibleName(i18n::tr("View activity log"));
}

// --- LogWindow ----------------------------------------------------------------------------

LogWindow::LogWindow(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LogWindow"));
    setMinimumSize(560, 420);
    setModal(false);

    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);

    m_friendlyView = new QPlainTextEdit;
    m_friendlyView->setReadOnly(true);
    // The view drops its oldest blocks beyond LOG_VIEW_LINES, while m_friendly and m_technical
    // keep up to LOG_KEEP_LINES for saving and for rebuilding.
    m_friendlyView->setMaximumBlockCount(LOG_VIEW_LINES);
    m_technicalView = new QPlainTextEdit;
    m_technicalView->setReadOnly(true);
    m_technicalView->setMaximumBlockCount(LOG_VIEW_LINES);
    // Technical lines never wrap; append_lines keeps the sideways scroll position across
    // additions.
    m_technicalView->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto *historyPage = new QWidget;
    auto *historyLayout = new QVBoxLayout(historyPage);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    m_historyModel = new HistoryModel(this);
    m_historyView = new QListView;
    m_historyView->setModel(m_historyModel);
    // Every row is one line of text, so uniform sizes let the list lay out thousands of entries
    // without measuring each one.
    m_historyView->setUniformItemSizes(true);
    m_historyView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_historyView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_historyView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The picture above, the lines below; the divider between them moves.
    m_historyPlot = new HistoryPlot;
    auto *plotBox = new QWidget;
    auto *plotLayout = new QVBoxLayout(plotBox);
    plotLayout->setContentsMargins(10, 8, 10, 6);
    plotLayout->addWidget(m_historyPlot);
    auto *historySplit = new QSplitter(Qt::Vertical);
    // Neither the plot nor the list can be dragged down to nothing.
    historySplit->setChildrenCollapsible(false);
    historySplit->addWidget(plotBox);
    historySplit->addWidget(m_historyView);
    // Extra height is shared 3 to 2 between the plot and the list.
    historySplit->setStretchFactor(0, 3);
    historySplit->setStretchFactor(1, 2);
    historyLayout->addWidget(historySplit, 1);
    auto *historyRow = new QHBoxLayout;
    m_openHistory = new QPushButton;
    m_openHistory->setObjectName(QStringLiteral("LinkButton"));
    m_openHistory->setCursor(Qt::PointingHandCursor);
    connect(m_openHistory, &QPushButton::clicked, this, &LogWindow::open_history_file);
    historyRow->addWidget(m_openHistory);
    historyRow->addStretch(1);
    historyLayout->addLayout(historyRow);

    m_tabs->addTab(m_friendlyView, QString());
    m_tabs->addTab(m_technicalView, QString());
    m_tabs->addTab(historyPage, QString());
    // History is read only when its tab becomes current, and again on each retranslate.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == HistoryTab)
            refresh_history();
    });
    layout->addWidget(m_tabs, 1);

    auto *buttons = new QHBoxLayout;
    m_resetStats = new QPushButton;
    // The counter is not touched here; the owner receiving the signal resets it.
    connect(m_resetStats, &QPushButton::clicked, this, &LogWindow::resetStatsRequested);
    m_save = new QPushButton;
    connect(m_save, &QPushButton::clicked, this, &LogWindow::save_log);
    m_clear = new QPushButton;
    connect(m_clear, &QPushButton::clicked, this, &LogWindow::clear);
    m_close = new QPushButton;
    m_close->setObjectName(QStringLiteral("Primary"));
    // Close only hides the window, so the kept logs and the size the user gave it remain for the
    // next showing.
    connect(m_close, &QPushButton::clicked, this, &QDialog::hide);
    buttons->addWidget(m_resetStats);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);

    auto *utility = new QHBoxLayout;
    utility->setSpacing(6);
    m_clearCache = new QPushButton;
    connect(m_clearCache, &QPushButton::clicked, this, &LogWindow::clearCacheRequested);
    m_clearWatch = new QPushButton;
    connect(m_clearWatch, &QPushButton::clicked, this, &LogWindow::clearWatchFolderRequested);
    m_resetAll = new QPushButton;
    connect(m_resetAll, &QPushButton::clicked, this, &LogWindow::confirm_reset_everything);
    utility->addWidget(m_clearCache);
    utility->addWidget(m_clearWatch);
    utility->addWidget(m_resetAll);
    utility->addStretch(1);
    layout->addLayout(utility);

    for (QPushButton *b : {m_resetStats, m_clearCache, m_clearWatch, m_resetAll}) {
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
    }
    // Return in the dialog must not press a maintenance button.
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setAutoDefault(false);

    // Single-shot, and append starts it only when idle, so lines arriving within LOG_FLUSH_MS
    // reach the views in one flush.
    m_flush.setSingleShot(true);
    m_flush.setInterval(LOG_FLUSH_MS);
    connect(&m_flush, &QTimer::timeout, this, &LogWindow::flush);

    refresh_theme();
    // retranslate also fills the friendly view and starts the first history reading.
    retranslate();
}

void LogWindow::showEvent(QShowEvent *event)
{
    // Never larger than the screen's free area, also with bigger text on a
    // small screen: the logs scroll instead. The size the user gave it on an
    // earlier showing stays, as far as it fits.
    std::optional<QSize> room;
    if (const QScreen *shown_on = screen())
        room = shown_on->availableGeometry().size();
    // The room is left empty when the window has no screen yet; fit_to_room then decides the sizes
    // without it.
    const WindowSizing sizing = fit_to_room(QSize(560, 420), sizeHint(), room);
    setMinimumSize(sizing.minimum);
    // The first showing takes the fitted size; later showings keep the current size, shrunk only
    // when the screen's free area is smaller, and kept whole when there is no screen.
    resize(m_sized ? size().boundedTo(room.value_or(size())) : sizing.size);
    m_sized = true;
    QDialog::showEvent(event);
}

void LogWindow::refresh_theme()
{
    // The pixel sizes come from theme::scaled_px when this runs, so they follow a new text size
    // only when refresh_theme is called again.
    m_technicalView->setStyleSheet(
        QStringLiteral("font-family: Consolas, Menlo, monospace; font-size: %1px;").arg(theme::scaled_px(13)));
    const QString utility =
        QStringLiteral("QPushButton { font-size: %1px; padding: 2px 8px; }").arg(theme::scaled_px(11));
    for (QPushButton *b : {m_resetStats, m_clearCache, m_clearWatch, m_resetAll})
        b->setStyleSheet(utility);
}

void LogWindow::retranslate()
{
    setWindowTitle(i18n::tr(TITLE));
    m_tabs->setTabText(FriendlyTab, i18n::tr(TAB_FRIENDLY));
    m_tabs->setTabText(TechnicalTab, i18n::tr(TAB_TECHNICAL));
    m_tabs->setTabText(HistoryTab, i18n::tr(TAB_HISTORY));
    m_openHistory->setText(i18n::tr(OPEN_HISTORY));
    m_resetStats->setText(QStringLiteral("📊 ") + i18n::tr(RESET_STATS));
    m_resetStats->setToolTip(i18n::tr(RESET_STATS_TIP));
    m_save->setText(i18n::tr(SAVE));
    m_save->setToolTip(i18n::tr(SAVE_TIP));
    m_clear->setText(QStringLiteral("📄 ") + i18n::tr(CLEAR));
    m_close->setText(i18n::tr(CLOSE));
    m_clearCache->setText(QStringLiteral("🧹 ") + i18n::tr(CLEAR_CACHE));
    m_clearCache->setToolTip(i18n::tr(CLEAR_CACHE_TIP));
    m_clearWatch->setText(QStringLiteral("👁 ") + i18n::tr(CLEAR_WATCH));
    m_clearWatch->setToolTip(i18n::tr(CLEAR_WATCH_TIP));
    m_resetAll->setText(QStringLiteral("⚠️ ") + i18n::tr(RESET_ALL));
    m_resetAll->setToolTip(i18n::tr(RESET_ALL_TIP));
    m_historyPlot->retranslate();
    // Only the friendly view is rebuilt in the new language; the technical lines stay in English
    // as recorded.
    rebuild_friendly_view();
    refresh_history();
}

QString LogWindow::friendly_shown(const Line &line) const
{
    // The stamp is kept as recorded and the message is shown in the active language.
    return line.stamp + i18n::shown(line.text);
}

void LogWindow::append(jobs::LogLevel level, const QString &text)
{
    // Plain text is wrapped as verbatim and is shown as given in every language.
    append(level, Message::verbatim(text));
}

void LogWindow::append(jobs::LogLevel level, const Message &text)
{
    // The time is taken when the line arrives, not when it is flushed to the view.
    const QString stamp = QStringLiteral("[%1] ").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    // Friendly lines go to both logs; lines of every level go to the technical log, in English.
    if (level == worker::LOG_FRIENDLY) {
        m_friendly.append({stamp, text});
        ++m_friendlyPending;
        // Beyond the cap the oldest lines are dropped; the pending count is clamped so flush never
        // reads before the start of the list.
        if (m_friendly.size() > LOG_KEEP_LINES) {
            m_friendly.remove(0, m_friendly.size() - LOG_KEEP_LINES);
            m_friendlyPending = std::min<qsizetype>(m_friendlyPending, m_friendly.size());
        }
    }
    m_technical.append(stamp + text.english());
    ++m_technicalPending;
    if (m_technical.size() > LOG_KEEP_LINES) {
        m_technical.remove(0, m_technical.size() - LOG_KEEP_LINES);
        m_technicalPending = std::min<qsizetype>(m_technicalPending, m_technical.size());
    }
    // A running timer is not restarted, so a steady stream of lines still reaches the views every
    // LOG_FLUSH_MS instead of waiting for a pause.
    if (!m_flush.isActive())
        m_flush.start();
}

void LogWindow::flush()
{
    // flush is also called directly by rebuild_friendly_view; stopping the timer avoids a second,
    // empty flush.
    m_flush.stop();
    // Only what the view can hold is handed to it: a flood of ffmpeg lines
    // costs one append, not thousands.
    if (m_friendlyPending > 0) {
        // When more lines are pending than LOG_VIEW_LINES, only the newest LOG_VIEW_LINES are
        // built, since the view's block limit would push the older ones out anyway.
        const qsizetype n = std::min<qsizetype>(m_friendlyPending, LOG_VIEW_LINES);
        QStringList shown;
        shown.reserve(n);
        for (qsizetype i = m_friendly.size() - n; i < m_friendly.size(); ++i)
            shown.append(friendly_shown(m_friendly.at(i)));
        append_lines(m_friendlyView, shown.join(QLatin1Char('\n')));
        // Marked after the append, against the full count of kept lines, so the note sits above
        // the newest shown lines.
        mark_earlier_lines(m_friendlyView, m_friendly.size());
        m_friendlyPending = 0;
    }
    if (m_technicalPending > 0) {
        const qsizetype n = std::min<qsizetype>(m_technicalPending, LOG_VIEW_LINES);
        append_lines(m_technicalView, m_technical.mid(m_technical.size() - n).join(QLatin1Char('\n')));
        mark_earlier_lines(m_technicalView, m_technical.size());
        m_technicalPending = 0;
    }
}

void LogWindow::rebuild_friendly_view()
{
    // The plain-language lines follow the language; the technical ones are a
    // record and stay as they were made.
    m_friendlyView->clear();
    // Marks every kept line as pending, so flush shows the newest LOG_VIEW_LINES of them in the
    // current language.
    m_friendlyPending = m_friendly.size();
    flush();
}

QString LogWindow::tab_text(int tab) const
{
    switch (tab) {
    case FriendlyTab: {
        QStringList lines;
        lines.reserve(m_friendly.size());
        for (const Line &line : m_friendly)
            lines.append(friendly_shown(line));
        // A save takes every kept line in the current language, not only the lines the view shows.
        return lines.join(QLatin1Char('\n'));
    }
    case TechnicalTab: return m_technical.join(QLatin1Char('\n'));
    // The history text is the last reading shown in the list, not a fresh read of the store.
    case HistoryTab: return m_historyModel->lines().join(QLatin1Char('\n'));
    default: return {};
    }
}

void LogWindow::clear()
{
    // Only the tab on show is cleared; the friendly and technical tabs are cleared at once without
    // asking.
    switch (m_tabs->currentIndex()) {
    case FriendlyTab:
        m_friendly.clear();
        m_friendlyPending = 0;
        m_friendlyView->clear();
        return;
    case TechnicalTab:
        m_technical.clear();
        m_technicalPending = 0;
        m_technicalView->clear();
        return;
    case HistoryTab: {
        // The question is non-modal through open() and deletes itself when closed.
        auto *box = new QMessageBox(QMessageBox::Question, i18n::tr("Clear history?"),
                                    i18n::tr("Erase your saved glonch history?\nThis can't be undone."),
                                    QMessageBox::Yes | QMessageBox::No, this);
        box->setObjectName(QStringLiteral("ClearHistoryQuestion"));
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this, box] {
            // No, Escape or closing the box leaves the history as it is.
            if (box->standardButton(box->clickedButton()) != QMessageBox::Yes)
                return;
            // The store may be held by another process for seconds: emptied
            // on a pool thread, read again when done.
            auto *watcher = new QFutureWatcher<void>(this);
            connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
                watcher->deleteLater();
                // Reads the history again once the store has been emptied, so the tab shows the
                // empty-history line.
                refresh_history();
            });
            watcher->setFuture(QtConcurrent::run([] { history::clear(); }));
        });
        box->open();
        return;
    }
    default: return;
    }
}

// Empties both logs and their views; the history store is left to whoever handles the factory
// reset.
void LogWindow::clear_all_logs()
{
    m_friendly.clear();
    m_technical.clear();
    m_friendlyPending = 0;
    m_technicalPending = 0;
    m_friendlyView->clear();
    m_technicalView->clear();
}

void LogWindow::refresh_history()
{
    // Thousands of entries, and a store another process may hold locked for
    // seconds: read and written out on a pool thread, shown when ready. Only
    // the latest reading is shown.
    const quint64 generation = ++m_historyGeneration;
    struct Reading
    {
        QStringList lines;
        QList<HistoryPoint> points;
        qint64 earlier_bytes = 0;
    };
    auto *watcher = new QFutureWatcher<Reading>(this);
    connect(watcher, &QFutureWatcher<Reading>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_historyGeneration)
            return;
        const Reading reading = watcher->result();
        m_historyModel->set_lines(reading.lines);
        m_historyPlot->set_points(reading.points, reading.earlier_bytes);
        m_historyShown = generation;
    });
    watcher->setFuture(QtConcurrent::run([] {
        QList<QJsonObject> entries;
        history::Totals totals;
        // Any failure to read counts as an empty history, which shows the "Nothing glonched yet"
        // line.
        try {
            entries = history::entries();
            totals = history::totals();
        } catch (...) {
            entries.clear();
        }
        Reading reading;
        reading.lines = history_lines(entries, totals.files, totals.saved_bytes);
        reading.points = HistoryPlot::points_from_entries(entries);
        // The log keeps only its latest entries; what the files before them
        // saved is the rest of the lifetime total, so the line ends there.
        qint64 listed = 0;
        for (const HistoryPoint &point : std::as_const(reading.points))
            listed += point.saved_bytes;
        // With a lifetime total of 10 MB and listed entries saving 7 MB, the plot starts from 3
        // MB; when the listed entries exceed the total, it starts from 0.
        reading.earlier_bytes = std::max<qint64>(0, totals.saved_bytes - listed);
        return reading;
    }));
}

bool LogWindow::is_reading_history() const
{
    // The two numbers are equal only after the latest reading has been shown, because stale
    // readings never set m_historyShown.
    return m_historyShown != m_historyGeneration;
}

QString LogWindow::save_current_to(const QString &path)
{
    return write_tab(m_tabs->currentIndex(), path);
}

QString LogWindow::write_tab(int tab, const QString &path) const
{
    QString text = tab_text(tab);
#ifdef Q_OS_WIN
    // On Windows, lines are saved with CR LF endings.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#endif
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(text.toUtf8());
    if (!file.commit())
        return file.errorString();
    // An empty string means success; callers test it with isEmpty.
    return {};
}

void LogWindow::save_log()
{
    auto *dialog = new QFileDialog(this, i18n::tr(SAVE), proposed_log_name(QDateTime::currentDateTime()),
                                   QStringLiteral("Text files (*.txt)"));
    dialog->setObjectName(QStringLiteral("SaveLogDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The tab shown when Save was pressed is the one saved, whatever is
    // shown by the time a name is chosen.
    const int tab = m_tabs->currentIndex();
    connect(dialog, &QFileDialog::finished, this, [this, dialog, tab](int result) {
        // A cancelled dialog, or one with no file chosen, saves nothing.
        const QStringList picked = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        if (!picked.isEmpty())
            save_tab_to(tab, with_txt_extension(picked.first()));
    });
    dialog->open();
}

void LogWindow::save_tab_to(int tab, const QString &path)
{
    const QString error = write_tab(tab, path);
    if (!error.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Warning, i18n::tr("Couldn't save log"),
                                    fill(i18n::tr("The log couldn't be saved:\n{err}"), {{"err", error}}),
                                    QMessageBox::Ok, this);
        // The error names the chosen file: shown as typed, never as markup.
        box->setTextFormat(Qt::PlainText);
        box->setObjectName(QStringLiteral("SaveLogFailed"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    // A successful save is reported as a friendly line; the message is kept in English with the
    // path filled in when it is shown.
    append(worker::LOG_FRIENDLY, Message(QStringLiteral("Log saved to {path}"), {{"path", path}}));
}

void LogWindow::confirm_reset_everything()
{
    auto *box = new QMessageBox(
        QMessageBox::Warning, i18n::tr("Clear and reset everything?"),
        i18n::tr("This erases ALL logs, the total-space-saved counter, your glonch history and the analyzing "
                 "cache, and resets every setting (theme, language, text size and all others) back to its "
                 "default.")
            + QStringLiteral("\n\n") + i18n::tr("This cannot be undone. Continue?"),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("ResetEverythingQuestion"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->standardButton(box->clickedButton()) != QMessageBox::Yes)
            return;
        // Only the logs are cleared here; the rest of the reset is left to the receiver of
        // factoryResetRequested.
        clear_all_logs();
        emit factoryResetRequested();
    });
    box->open();
}

void LogWindow::open_history_file()
{
    QString path;
    try {
        // A failure to find the history file quietly does nothing, and so does an empty path.
        path = history::history_txt_path();
    } catch (...) {
        return;
    }
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace duvudado::widgets
