#pragma once

#include "duvudado/ui/widgets/support.h"

#include <QFrame>
#include <QMargins>
#include <QStringList>

class QLabel;

// The large dashed area where videos and folders are dropped, or clicked to
// browse for files. It reports paths by signal; the window decides the rest.
namespace duvudado::widgets {

// The not-a-video warning's text for these rejected files (translated).
QString not_video_text(const QStringList &rejected);

class DropZone final : public QFrame, public AccessibleControl
{
    Q_OBJECT
public:
    explicit DropZone(QWidget *parent = nullptr);

    void set_compact(bool compact);
    bool is_compact() const { return m_compact; }
    void refresh_theme();
    void retranslate();
    // The video test shared with the window: a known extension, else a probe
    // that finds a video stream.
    static bool _is_video(const QString &path);

    QLabel *arrowLabel() const { return m_arrow; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }

    QAccessible::Role accessible_role() const override { return QAccessible::Button; }
    QString accessible_name() const override;
    QStringList accessible_actions() const override;
    void accessible_do(const QString &action) override;

signals:
    // Dropped paths as they are: files and folders, videos or not.
    void filesDropped(const QStringList &paths);
    // Files chosen in the picker, as they are.
    void filesPicked(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void setHover(bool hover);
    void browse();
    void applyArrowStyle();
    void applyCompactHeight();

    QLabel *m_arrow;
    QLabel *m_title;
    QLabel *m_subtitle;
    bool m_compact = false;
    static constexpr QMargins FULL_MARGINS{16, 18, 16, 18};
    static constexpr QMargins COMPACT_MARGINS{16, 6, 16, 6};
};

} // namespace duvudado::widgets
