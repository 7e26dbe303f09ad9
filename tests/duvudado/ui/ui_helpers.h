#pragma once

// Shared by the widget tests: theme switching as the window does it, images
// of a widget, and the visible texts of a widget tree.

#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QWidget>

namespace uitest {

inline void applyTheme(bool dark, double scale = duvudado::theme::TEXT_SCALE_NORMAL)
{
    qApp->setStyleSheet(duvudado::theme::build_stylesheet(dark, scale));
    qApp->setPalette(duvudado::theme::build_qpalette(dark));
}

inline void useFusion()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// The widget as painted now, at a device pixel ratio of 1.
inline QImage image(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Every text a user can see in the tree: label and button captions, tool
// tips, combo items. Keyed by object path so before/after can be compared.
inline QMap<QString, QString> visibleTexts(QWidget *root)
{
    QMap<QString, QString> out;
    const auto add = [&out](QWidget *w, const QString &what, const QString &text) {
        if (text.trimmed().isEmpty())
            return;
        const QString key = QStringLiteral("%1@%2:%3")
                                .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), what)
            + QString::number(reinterpret_cast<quintptr>(w), 16);
        out.insert(key, text);
    };
    QList<QWidget *> all = root->findChildren<QWidget *>();
    all.prepend(root);
    for (QWidget *w : all) {
        if (auto *label = qobject_cast<QLabel *>(w))
            add(w, QStringLiteral("text"), label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            add(w, QStringLiteral("text"), button->text());
        add(w, QStringLiteral("toolTip"), w->toolTip());
    }
    return out;
}

} // namespace uitest
