#pragma once

#include "duvudado/choices.h"
#include "duvudado/ui/widgets/support.h"

#include <QWidget>

class QHBoxLayout;
class QMessageBox;
class QLabel;
class QPushButton;

// The switch family that shares one painted pill: quality or size, simple or
// advanced settings, and the output format.
namespace duvudado::widgets {

class ModeTogglePill final : public QWidget
{
    Q_OBJECT
public:
    explicit ModeTogglePill(QWidget *parent = nullptr);
    // Stores the state and repaints; the pill never flips by itself.
    void set_on(bool on);
    bool is_on() const { return m_on; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_on = false;
};

// Caption, left label, pill, right label: the one switch of the window and
// its dialogs. A press on its own words changes it (the family's words flip
// it; the settings dialog's pick their side), and so do Space and Enter
// (Left and Right pick a side) while it has focus. A press beside it never
// does: a layout may stretch it wide.
class SwitchToggle : public QWidget, public AccessibleControl
{
    Q_OBJECT
public:
    // What a press on one of the words does.
    enum class WordPress { Flip, PickSide };

    bool isOn() const { return m_on; }
    // Restyles the side labels from the active palette and text size.
    void refresh_theme() { restyle(); }
    // Sets every text (and tool tip) again in the active language.
    virtual void retranslate();

    QLabel *captionLabel() const { return m_caption; }
    QLabel *leftLabel() const { return m_left; }
    QLabel *rightLabel() const { return m_right; }
    ModeTogglePill *pill() const { return m_pill; }

    QAccessible::Role accessible_role() const override { return QAccessible::CheckBox; }
    QString accessible_name() const override;
    void accessible_state(QAccessible::State &state) const override;
    QStringList accessible_actions() const override;
    void accessible_do(const QString &action) override;

signals:
    // The new state after a change by the user (never from a setter).
    void toggled(bool on);

protected:
    // English sources; no caption (nullptr) leaves its label hidden, for a
    // switch that a form's label names.
    SwitchToggle(const char *caption, const char *left, const char *right, const char *toolTip, QWidget *parent,
                 WordPress words = WordPress::Flip);
    void setState(bool on);
    void flip();
    // The user's choice of a side; nothing happens when it is already there.
    void choose(bool on);
    virtual QString leftSource() const { return QString::fromUtf8(m_leftSource); }
    // Restyles the side labels from the active palette and text size.
    void restyle();

    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

    QLabel *m_caption;
    QLabel *m_left;
    QLabel *m_right;
    ModeTogglePill *m_pill;
    QHBoxLayout *m_row;
    const char *m_captionSource;
    const char *m_leftSource;
    const char *m_rightSource;
    const char *m_toolTipSource;
    const WordPress m_words;
    // The family marks the chosen side's word in the accent colour; the
    // dialog's switch keeps the form's plain words.
    bool m_markSide = true;

private:
    bool m_on = false;
};

// The settings dialog's two-word switch (appearance, text size): the form's
// label names it, and a press on a word picks that side.
class PillSwitch final : public SwitchToggle
{
    Q_OBJECT
public:
    PillSwitch(const char *left, const char *right, QWidget *parent = nullptr);
    bool is_on() const { return isOn(); }
    // Sets the state without emitting toggled.
    void set_on(bool on) { setState(on); }
    // What a screen reader says before the side's word (already translated).
    void set_caption(const QString &caption);
};

// Glonch by: Quality | Size. toggled(true) means size mode.
class ModeToggle final : public SwitchToggle
{
    Q_OBJECT
public:
    explicit ModeToggle(QWidget *parent = nullptr);
    void set_size_mode(bool on) { setState(on); }
    bool is_size_mode() const { return isOn(); }

};

// Compression settings: Simple | Advanced. toggled(true) means advanced.
class CompressionModeToggle final : public SwitchToggle
{
    Q_OBJECT
public:
    explicit CompressionModeToggle(QWidget *parent = nullptr);
    void set_advanced(bool on) { setState(on); }
    bool is_advanced() const { return isOn(); }

};

// Output format: Smaller size (AV1) | More compatible (HEVC). toggled(true)
// means HEVC. Its caption and "?" explain the formats instead of flipping.
class OutputFormatToggle final : public SwitchToggle
{
    Q_OBJECT
public:
    explicit OutputFormatToggle(QWidget *parent = nullptr);
    void set_hevc(bool on) { setState(on); }
    bool is_hevc() const { return isOn(); }
    jobs::OutputFormat output_format() const;
    void set_output_format(jobs::OutputFormat format);
    // In size-target mode the AV1 side reads "Higher quality".
    void set_size_target_mode(bool on);
    bool is_size_target_mode() const { return m_sizeTargetMode; }
    void retranslate() override;
    QPushButton *infoButton() const { return m_info; }

    // The explanation box's texts (English sources; translated when shown).
    static QString explanationText();
    static QString explanationInformativeText();
    // The explanation box in the active language, not yet shown.
    static QMessageBox *makeExplanation(QWidget *parent);

protected:
    QString leftSource() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showExplanation();

    bool m_sizeTargetMode = false;
    QPushButton *m_info;
};

} // namespace duvudado::widgets
