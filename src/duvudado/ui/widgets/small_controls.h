#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

// The small reusable controls the window and its dialogs are built from. All
// of them paint from the active theme palette at paint time, with vector
// shapes only, so a theme change shows on the next repaint.
namespace duvudado::widgets {

// Raises the widget's minimum height to its font's line height + pad; never
// lowers it.
void ensure_text_height(QWidget *widget, int pad = 6);

class CheckBox : public QCheckBox
{
    Q_OBJECT
public:
    static constexpr int BOX = 18;

    explicit CheckBox(const QString &text = QString(), QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QFont paintFont() const;
};

// A square button with a painted triangle, the steppers' up and down button.
class TriangleStepButton final : public QPushButton
{
    Q_OBJECT
public:
    static constexpr int SIZE = 22;

    TriangleStepButton(bool up, QWidget *parent = nullptr);
    bool isUp() const { return m_up; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_up;
};

// Behaviour shared by both stepper spin boxes: the field with two step
// buttons beside it, enabled only while a step in their direction is possible.
class SteppedSpinMixin
{
public:
    TriangleStepButton *downButton() const { return m_down; }
    TriangleStepButton *upButton() const { return m_up; }

protected:
    void buildStepper(QWidget *self, QAbstractSpinBox *field);
    virtual bool atMinimum() const = 0;
    virtual bool atMaximum() const = 0;
    void refreshButtons();
    void retranslateButtons();
    virtual ~SteppedSpinMixin() = default;

    TriangleStepButton *m_down = nullptr;
    TriangleStepButton *m_up = nullptr;
};

class StepperSpinBox final : public QWidget, public SteppedSpinMixin
{
    Q_OBJECT
public:
    explicit StepperSpinBox(QWidget *parent = nullptr);

    QSpinBox *spin() const { return m_spin; }
    void setRange(int lo, int hi);
    void setMinimum(int lo);
    void setMaximum(int hi);
    void setValue(int v) { m_spin->setValue(v); }
    int value() const { return m_spin->value(); }
    void setSuffix(const QString &s) { m_spin->setSuffix(s); }
    void setPrefix(const QString &s) { m_spin->setPrefix(s); }
    void setSingleStep(int step) { m_spin->setSingleStep(step); }
    void retranslate() { retranslateButtons(); }

signals:
    void valueChanged(int value);

protected:
    bool atMinimum() const override { return m_spin->value() <= m_spin->minimum(); }
    bool atMaximum() const override { return m_spin->value() >= m_spin->maximum(); }

private:
    QSpinBox *m_spin;
};

class StepperDoubleSpinBox final : public QWidget, public SteppedSpinMixin
{
    Q_OBJECT
public:
    explicit StepperDoubleSpinBox(QWidget *parent = nullptr);

    QDoubleSpinBox *spin() const { return m_spin; }
    void setRange(double lo, double hi);
    void setMinimum(double lo);
    void setMaximum(double hi);
    void setValue(double v) { m_spin->setValue(v); }
    double value() const { return m_spin->value(); }
    void setSuffix(const QString &s) { m_spin->setSuffix(s); }
    void setPrefix(const QString &s) { m_spin->setPrefix(s); }
    void setSingleStep(double step) { m_spin->setSingleStep(step); }
    void setDecimals(int n) { m_spin->setDecimals(n); }
    void retranslate() { retranslateButtons(); }

signals:
    void valueChanged(double value);

protected:
    bool atMinimum() const override { return m_spin->value() <= m_spin->minimum(); }
    bool atMaximum() const override { return m_spin->value() >= m_spin->maximum(); }

private:
    QDoubleSpinBox *m_spin;
};

// The round "?" button that opens an explanation.
class InfoButton final : public QPushButton
{
    Q_OBJECT
public:
    // Both texts already translated by the caller.
    InfoButton(const QString &title, const QString &bodyHtml, QWidget *parent = nullptr);
    void set_body(const QString &title, const QString &bodyHtml);
    QString title() const { return m_title; }
    QString body() const { return m_body; }
    // The tool tip again in the active language.
    void retranslate();

private:
    QString m_title;
    QString m_body;
};

// A combo box the mouse wheel never changes: the wheel scrolls the page.
class NoWheelComboBox final : public QComboBox
{
    Q_OBJECT
public:
    explicit NoWheelComboBox(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
    // Qt's own arrow box clashes with the rounded field: the arrow is painted.
    void paintEvent(QPaintEvent *event) override;
};

} // namespace duvudado::widgets
