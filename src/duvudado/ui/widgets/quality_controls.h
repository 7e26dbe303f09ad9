#pragma once

#include "duvudado/ui/widgets/support.h"

#include <QSlider>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

// The simple settings' quality slider with its anchors and sentence, and the
// target-size section that replaces it in size mode.
namespace duvudado::widgets {

class CheckBox;
class InfoButton;
class NoWheelComboBox;
class StepperDoubleSpinBox;

// A slider that jumps to the pressed point instead of stepping a page.
class ClickToPositionSlider final : public QSlider
{
    Q_OBJECT
public:
    explicit ClickToPositionSlider(Qt::Orientation orientation, QWidget *parent = nullptr);
    // The value under a point of the widget, by the style's groove and handle.
    int valueAt(const QPointF &point) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_held = false;
};

// The numbers 1..10 under the slider, with words under the anchor levels.
class AnchorRail final : public QWidget
{
    Q_OBJECT
public:
    explicit AnchorRail(QWidget *parent = nullptr);
    // Level -> English source of its anchor word (1, 3, 5, 8, 10).
    static QString anchorSource(int level);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where a number or anchor word lands in a rail of this width (left edge
    // of its box), for the painting and for checking it stays inside.
    static int labelLeft(int level, int width, int boxWidth);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont numberFont(bool anchor) const;
    QFont labelFont() const;
};

class QualitySection final : public QWidget
{
    Q_OBJECT
public:
    explicit QualitySection(QWidget *parent = nullptr);
    int value() const;
    void setValue(int level);
    void retranslate();

    ClickToPositionSlider *slider() const { return m_slider; }
    QLabel *sentenceLabel() const { return m_sentence; }
    InfoButton *infoButton() const { return m_info; }
    AnchorRail *rail() const { return m_rail; }

    static QString helpText();

signals:
    void valueChanged(int level);

private:
    void updateSentence(int level);

    QLabel *m_heading;
    InfoButton *m_info;
    ClickToPositionSlider *m_slider;
    AnchorRail *m_rail;
    QLabel *m_sentence;
};

class SizeTargetSection final : public QWidget
{
    Q_OBJECT
public:
    explicit SizeTargetSection(QWidget *parent = nullptr);
    bool smallest_possible() const;
    // The entry in bytes: MB counts 1048576 bytes, GB 1073741824.
    qint64 target_bytes() const;
    void retranslate();
    // The help the "?" shows now (translated).
    QString currentHelp() const;

    StepperDoubleSpinBox *sizeField() const { return m_size; }
    NoWheelComboBox *unitBox() const { return m_unit; }
    CheckBox *smallestBox() const { return m_smallest; }
    QPushButton *infoButton() const { return m_info; }

    static QString normalHelpText();
    static QString smallestHelpText();

private:
    void applySmallest(bool on);

    QLabel *m_heading;
    QPushButton *m_info;
    StepperDoubleSpinBox *m_size;
    NoWheelComboBox *m_unit;
    CheckBox *m_smallest;
    QString m_normalHelp;
    QString m_smallestHelp;
};

} // namespace duvudado::widgets
