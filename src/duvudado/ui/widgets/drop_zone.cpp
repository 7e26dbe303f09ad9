/*
 * A clickable, droppable area for adding videos. Dropped URLs become local paths, emitted through
 * filesDropped on a later event-loop turn. A click, Space, Return or Enter, the accessibility
 * press action and a shortcut all open a multi-select file dialog whose choice is emitted through
 * filesPicked. Compact mode hides the arrow and subtitle, shortens the title and fixes the height
 * to one line; full mode restores a free height of at least 120 px. A dynamic "hover" property,
 * re-polished on change, lets the style sheet highlight a drag in progress, and not_video_text
 * words the message for rejected paths.
 */
#include "duvudado/ui/widgets/drop_zone.h"

#include "duvudado/engine/media_files.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace duvudado::widgets {

namespace {

// English sources: retranslate passes them through i18n::tr each time, so a language change shows
// at once.
const char FULL_TITLE[] = "Drop your video files or directories here or click here to browse.";
const char COMPACT_TITLE[] = "＋ Add more videos";
const char SUBTITLE[] = "MP4 · MKV · MOV · AVI · M4V and more";

QStringList local_paths(const QMimeData *mime)
{
    QStringList out;
    // A null mime gives an empty list; URLs with no local file (toLocalFile empty) are skipped.
    if (!mime)
        return out;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            out.append(path);
    }
    return out;
}

} // namespace

QString not_video_text(const QStringList &rejected)
{
    QStringList names;
    // At most three names are listed and the rest counted: five rejected paths read "a, b, c, and
    // 2 more". One path gets the singular sentence, any other count the plural.
    for (qsizetype i = 0; i < rejected.size() && i < 3; ++i)
        names.append(QFileInfo(rejected.at(i)).fileName());
    QString shown = names.join(QStringLiteral(", "));
    if (rejected.size() > 3)
        shown +=
            fill(i18n::tr(QStringLiteral(", and {count} more")), {{"count", QString::number(rejected.size() - 3)}});
    if (rejected.size() == 1)
        return fill(i18n::tr(QStringLiteral(
                        "“{name}” doesn't look like a video file we can read, so Vazud Uduzedar can't open it.")),
                    {{"name", shown}});
    return fill(i18n::tr(QStringLiteral(
                    "These don't look like video files we can read, so Vazud Uduzedar can't open them: {names}.")),
                {{"names", shown}});
}

DropZone::DropZone(QWidget *parent)
    : QFrame(parent)
    , m_arrow(new QLabel(QStringLiteral("⬇"), this))
    , m_title(new QLabel(this))
    , m_subtitle(new QLabel(this))
{
    ensure_accessibility();
    setObjectName(QStringLiteral("DropZone"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Starts false so setHover's comparison has a value to compare against.
    setProperty("hover", false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(FULL_MARGINS);
    m_title->setObjectName(QStringLiteral("DropTitle"));
    m_subtitle->setObjectName(QStringLiteral("DropSub"));
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignCenter);
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_arrow->setAlignment(Qt::AlignCenter);
    // Full width, centred text: a wrapped title then gets the height it needs.
    layout->addWidget(m_arrow);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);

    // The zone is in every view of the window, so its key always adds files.
    auto *add = new QShortcut(ADD_FILES_KEY, this);
    connect(add, &QShortcut::activated, this, &DropZone::browse);

    applyArrowStyle();
    retranslate();
    // The same height bounds that set_compact restores when leaving compact mode.
    setMinimumHeight(120);
    setMaximumHeight(QWIDGETSIZE_MAX);
}

bool DropZone::_is_video(const QString &path)
{
    return media_files::_is_video(path);
}

QString DropZone::accessible_name() const
{
    return m_title->text();
}

QStringList DropZone::accessible_actions() const
{
    return {QAccessibleActionInterface::pressAction()};
}

void DropZone::accessible_do(const QString &)
{
    // Any accessibility action opens the dialog; the action name is not looked at.
    browse();
}

void DropZone::applyArrowStyle()
{
    // Size and colour come from the active theme, so refresh_theme re-applies them.
    m_arrow->setStyleSheet(
        QStringLiteral("font-size: %1px; color: %2;").arg(theme::scaled_px(26)).arg(theme::current().ACCENT));
}

void DropZone::applyCompactHeight()
{
    m_title->ensurePolished();
    // One title line plus the compact top and bottom margins plus 4 px; polishing first makes the
    // font the one the style sheet gives the title.
    const int line = QFontMetrics(m_title->font()).height();
    setFixedHeight(line + COMPACT_MARGINS.top() + COMPACT_MARGINS.bottom() + 4);
}

void DropZone::set_compact(bool compact)
{
    // Same mode: nothing to rebuild.
    if (compact == m_compact)
        return;
    m_compact = compact;
    m_arrow->setVisible(!compact);
    m_subtitle->setVisible(!compact);
    layout()->setContentsMargins(compact ? COMPACT_MARGINS : FULL_MARGINS);
    // The title text changes with the mode, so it is set before the compact height is measured.
    retranslate();
    if (compact) {
        applyCompactHeight();
    } else {
        setMinimumHeight(120);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

void DropZone::refresh_theme()
{
    applyArrowStyle();
    if (m_compact)
        applyCompactHeight();
    update();
}

void DropZone::retranslate()
{
    m_subtitle->setText(i18n::tr(QString::fromUtf8(SUBTITLE)));
    m_title->setText(i18n::tr(QString::fromUtf8(m_compact ? COMPACT_TITLE : FULL_TITLE)));
    setToolTip(with_key(i18n::tr(QStringLiteral("Add videos")), ADD_FILES_KEY));
    // The subtitle describes the zone only while it is visible.
    setAccessibleDescription(m_compact ? QString() : m_subtitle->text());
    notify_accessible_state(this);
}

void DropZone::setHover(bool hover)
{
    // Returns early when unchanged, so the repeated drag events do not re-polish each time.
    if (property("hover").toBool() == hover)
        return;
    setProperty("hover", hover);
    // The shared sheet matches the property only after a re-polish.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void DropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag carrying URLs is accepted; whether they are local files or videos is not checked
    // here.
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setHover(true);
    } else {
        event->ignore();
    }
}

void DropZone::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    setHover(false);
    QFrame::dragLeaveEvent(event);
}

void DropZone::dropEvent(QDropEvent *event)
{
    setHover(false);
    const QStringList paths = local_paths(event->mimeData());
    // The drop is accepted even when no local path was found; then nothing is emitted.
    event->acceptProposedAction();
    // Handed on after the drop event has returned, so the dragging
    // application is released first; what the paths hold is looked into by
    // the window, off its thread.
    if (!paths.isEmpty())
        QTimer::singleShot(0, this, [this, paths] { emit filesDropped(paths); });
}

void DropZone::browse()
{
    // Opened without blocking; the dialog deletes itself on close, and the selection is read in
    // finished, before that. Cancelling, or choosing nothing, emits no signal.
    auto *dialog =
        new QFileDialog(this, i18n::tr(QStringLiteral("Choose videos")), QString(), media_files::video_file_filter());
    dialog->setObjectName(QStringLiteral("ChooseVideosDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        const QStringList paths = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        if (!paths.isEmpty())
            emit filesPicked(paths);
    });
    dialog->open();
}

void DropZone::mousePressEvent(QMouseEvent *event)
{
    // Any mouse button opens the dialog.
    event->accept();
    browse();
}

void DropZone::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: browse(); return;
    default: QFrame::keyPressEvent(event);
    }
}

void DropZone::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    // The ring, inset 5 px, is drawn only while focused; the focus events repaint to add or remove
    // it.
    if (!hasFocus())
        return;
    QPainter p(this);
    draw_focus_ring(p, QRectF(rect()).adjusted(5, 5, -5, -5), 10);
}

void DropZone::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void DropZone::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

} // namespace duvudado::widgets
