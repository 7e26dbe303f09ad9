#pragma once

#include "duvudado/engine/jobs.h"

#include <QFutureWatcher>
#include <QGroupBox>
#include <QHash>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QGridLayout;
class QLabel;
class QPushButton;

namespace duvudado::widgets {
class CheckBox;
class NoWheelComboBox;
class StepperSpinBox;
} // namespace duvudado::widgets

// The advanced settings box that takes the simple box's place: encoder, rate
// control, picture and audio chosen by hand. Its choices live only while the
// program runs; a run reads them through apply_to.
namespace duvudado::advanced {

// The encoders in the order the list shows them.
const QStringList &DISPLAY_ORDER();

class AdvancedPanel final : public QGroupBox
{
    Q_OBJECT
public:
    // Asks which encoders work on this machine; runs on a pool thread and may
    // take seconds. The default asks the encoder catalogue.
    using Detector = std::function<QStringList()>;

    explicit AdvancedPanel(QWidget *parent = nullptr, Detector detector = {});
    Q_DISABLE_COPY_MOVE(AdvancedPanel)

    // Every text again in the active language; every selection stays.
    void retranslate();
    // Every control back to its default, the encoder list included.
    void reset_defaults();
    // Writes the choices into a run's settings (advanced mode on).
    void apply_to(jobs::JobSettings &settings) const;

    // Delivery of detection's answer, on the window's thread. An answer
    // given before the first showing stands for the detection.
    void populate_encoders(const QStringList &keys);

    bool detection_started() const { return m_detectionStarted; }
    bool detection_answered() const { return m_detected.has_value(); }

    // The row names: encoder, rate_mode, crf, bitrate, two_pass, effort,
    // ten_bit, keyint, resolution, container, audio_mode, audio_codec,
    // audio_bitrate.
    static QStringList rowNames();
    QWidget *rowControl(const QString &name) const;
    QLabel *rowLabel(const QString &name) const;
    // Whether the row shows for the current choices (also while the panel
    // itself is hidden).
    bool rowShown(const QString &name) const;

    widgets::NoWheelComboBox *encoderBox() const { return m_encoder; }
    // "Checking hardware…" beside the list while detection runs.
    QLabel *checkingNote() const { return m_checkingNote; }
    widgets::NoWheelComboBox *rateBox() const { return m_rate; }
    widgets::StepperSpinBox *crfSpin() const { return m_crf; }
    widgets::StepperSpinBox *bitrateSpin() const { return m_bitrate; }
    widgets::CheckBox *twoPassBox() const { return m_twoPass; }
    widgets::NoWheelComboBox *effortBox() const { return m_effort; }
    widgets::CheckBox *tenBitBox() const { return m_tenBit; }
    widgets::StepperSpinBox *keyintSpin() const { return m_keyint; }
    widgets::NoWheelComboBox *resolutionBox() const { return m_resolution; }
    widgets::NoWheelComboBox *containerBox() const { return m_container; }
    widgets::NoWheelComboBox *audioModeBox() const { return m_audioMode; }
    widgets::NoWheelComboBox *audioCodecBox() const { return m_audioCodec; }
    widgets::NoWheelComboBox *audioBitrateBox() const { return m_audioBitrate; }
    QPushButton *resetButton() const { return m_reset; }
    QList<QLabel *> sectionHeadings() const { return m_headings; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Row
    {
        QLabel *label = nullptr; // none for the check boxes
        QWidget *control = nullptr;
        const char *labelSource = nullptr;
    };

    // A translatable list: English texts with their data, kept for rebuilding.
    struct ListSource
    {
        widgets::NoWheelComboBox *box;
        QList<std::pair<QString, QVariant>> items;
    };

    void addSection(const char *name);
    // `buddy` is what the label names for a screen reader (the control itself
    // when absent).
    void addRow(const QString &name, const char *label, QWidget *control, QWidget *buddy = nullptr);
    void addSpanningRow(const QString &name, QWidget *control);
    void fillList(const ListSource &list);
    void rebuildEncoderList();
    void startDetection();
    void _sync();
    QString selectedEncoderKey() const;
    // The CQ range the selection resolves to, never waiting for detection.
    std::optional<std::pair<int, int>> encoderRange(const QString &key) const;

    QGridLayout *m_grid;
    int m_nextRow = 0;
    QHash<QString, Row> m_rows;
    QList<QLabel *> m_headings;
    QList<const char *> m_headingSources;
    QList<ListSource> m_lists;

    widgets::NoWheelComboBox *m_encoder;
    QLabel *m_checkingNote;
    widgets::NoWheelComboBox *m_rate;
    widgets::StepperSpinBox *m_crf;
    widgets::StepperSpinBox *m_bitrate;
    widgets::CheckBox *m_twoPass;
    widgets::NoWheelComboBox *m_effort;
    widgets::CheckBox *m_tenBit;
    widgets::StepperSpinBox *m_keyint;
    widgets::NoWheelComboBox *m_resolution;
    widgets::NoWheelComboBox *m_container;
    widgets::NoWheelComboBox *m_audioMode;
    widgets::NoWheelComboBox *m_audioCodec;
    widgets::NoWheelComboBox *m_audioBitrate;
    QPushButton *m_reset;

    Detector m_detector;
    bool m_detectionStarted = false;
    // Detection's answer once it has come; the keys of the usable encoders.
    std::optional<QStringList> m_detected;
    // Brings the answer to the window's thread. A detection still running
    // when the panel goes touches nothing of it, so nobody waits for it.
    QFutureWatcher<QStringList> m_watcher;
};

} // namespace duvudado::advanced
