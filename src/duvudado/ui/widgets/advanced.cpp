/*
 * Builds the advanced encode settings panel as a two-column grid of labelled controls under
 * section headings. Each row is registered by name in m_rows, so visibility, tool tips and
 * translation can find it. Lists keep their English texts in m_lists and are refilled through
 * i18n::tr on every retranslate, keeping their selection by index. The encoder list offers only
 * Auto until hardware detection reports which encoders work. Detection starts the first time the
 * panel is shown and runs on a private thread pool. Then _sync shows the rows the rate and audio
 * modes call for and bounds CQ by the encoder's range, and apply_to copies every choice into job
 * settings.
 */
#include "duvudado/ui/widgets/advanced.h"

#include "duvudado/engine/codecs.h"
#include "duvudado/engine/run_setup.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/widgets/small_controls.h"
#include "duvudado/ui/widgets/support.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <span>
#include <type_traits>

namespace duvudado::advanced {

namespace {

// English source texts; each goes through i18n::tr when shown, so a language change retranslates
// it.
const char TITLE[] = "Advanced settings";
const char AUTO_ITEM[] = "Auto (recommended)";
const char CHECKING_ITEM[] = "Checking hardware…";
// {label} is filled with the encoder's translated label in rebuildEncoderList.
const char UNAVAILABLE[] = "{label}  (not available on this machine)";
const char SECONDS_SUFFIX[] = " s";
const char RESET_TEXT[] = "Reset settings";
const char RESET_TIP[] = "Put every advanced setting back to its default.";

// Tool tips by row; the rows without one are left out.
const QList<std::pair<QString, const char *>> &rowTips()
{
    // Keys are row names given to addRow; retranslate looks each one up in m_rows and uses its
    // control, so every key must name a registered row.
    static const QList<std::pair<QString, const char *>> tips = {
        {QStringLiteral("encoder"),
         "Which compression engine to use. Auto picks your graphics card if it can do the job, which is much "
         "faster. Hardware options that your machine can't use are greyed out."},
        {QStringLiteral("crf"),
         "Constant Quality value. Lower = better quality, bigger file. The valid range depends on the chosen "
         "encoder."},
        {QStringLiteral("effort"),
         "How hard the encoder works. Higher effort = smaller files at the same quality, but slower."},
        {QStringLiteral("keyint"), "Keyframe interval. Longer = smaller files, slower seeking."},
        {QStringLiteral("resolution"),
         "Scale the video down to at most this height. The width adjusts automatically to keep the shape. "
         "Videos already smaller than the chosen size are left as-is (never upscaled). 'Keep original' leaves "
         "the resolution untouched."},
    };
    return tips;
}

const char TWO_PASS_TEXT[] = "2-pass encoding (better bitrate accuracy)";
const char TEN_BIT_TEXT[] = "10-bit color (smoother gradients, less compatible)";

// Pairs English texts with the shared choice values, in the shared order.
template <typename T> QList<std::pair<QString, QVariant>> zipItems(const QStringList &texts, const QList<T> &values)
{
    // Texts and values must match one to one: item i shows texts[i] and carries values[i].
    Q_ASSERT(texts.size() == values.size());
    QList<std::pair<QString, QVariant>> items;
    for (qsizetype i = 0; i < texts.size(); ++i)
        items.append({texts.at(i), QVariant::fromValue(values.at(i))});
    return items;
}

// The value a list's current item carries, or `fallback`.
template <typename E>
E chosen(const QComboBox *box, std::type_identity_t<std::span<const enum_names::Entry<E>>> table, E fallback)
{
    // The item's data is read as a name and looked up in the table; an empty or unknown name gives
    // fallback. type_identity_t keeps the table out of deduction, so E comes from fallback or an
    // explicit template argument only.
    return enum_names::from_name<E>(table, box->currentData().toString()).value_or(fallback);
}

widgets::StepperSpinBox *makeStepper(int lo, int hi, int value)
{
    auto *spin = new widgets::StepperSpinBox;
    spin->setRange(lo, hi);
    spin->setValue(value);
    return spin;
}

} // namespace

const QStringList &DISPLAY_ORDER()
{
    // Encoder keys in the order the encoder list shows them after Auto; a key codecs::find_encoder
    // does not know is skipped.
    static const QStringList order = {
        QStringLiteral("svt_av1"),  QStringLiteral("av1_nvenc"),  QStringLiteral("av1_qsv"),
        QStringLiteral("av1_amf"),  QStringLiteral("hevc_nvenc"), QStringLiteral("hevc_qsv"),
        QStringLiteral("hevc_amf"), QStringLiteral("hevc_vt"),    QStringLiteral("hevc_x265"),
    };
    return order;
}

AdvancedPanel::AdvancedPanel(QWidget *parent, Detector detector)
    : QGroupBox(parent)
    , m_grid(new QGridLayout(this))
    , m_encoder(new widgets::NoWheelComboBox)
    , m_checkingNote(new QLabel)
    , m_rate(new widgets::NoWheelComboBox)
    , m_crf(makeStepper(run_setup::CQ_MIN, run_setup::CQ_MAX, defaults::CQ))
    , m_bitrate(makeStepper(run_setup::BITRATE_MIN, run_setup::BITRATE_MAX, defaults::VIDEO_BITRATE_KBPS))
    , m_twoPass(new widgets::CheckBox)
    , m_effort(new widgets::NoWheelComboBox)
    , m_tenBit(new widgets::CheckBox)
    , m_keyint(makeStepper(run_setup::KEYINT_MIN, run_setup::KEYINT_MAX, defaults::KEYINT_SECONDS))
    , m_resolution(new widgets::NoWheelComboBox)
    , m_container(new widgets::NoWheelComboBox)
    , m_audioMode(new widgets::NoWheelComboBox)
    , m_audioCodec(new widgets::NoWheelComboBox)
    , m_audioBitrate(new widgets::NoWheelComboBox)
    , m_reset(new QPushButton)
    , m_detector(std::move(detector))
{
    m_grid->setContentsMargins(14, 16, 14, 12);
    m_grid->setHorizontalSpacing(10);
    m_grid->setVerticalSpacing(8);
    // Column 1 holds the controls and takes all spare width; labels keep their natural width.
    m_grid->setColumnStretch(1, 1);

    // Typing a bitrate stays exact; the step buttons move in useful amounts.
    m_bitrate->setSingleStep(100);
    m_bitrate->setSuffix(QStringLiteral(" kbps"));

    // Each item carries a stored name as data, which chosen() reads back, except resolution, whose
    // items carry MAX_HEIGHT_CHOICES values and which apply_to reads by index. The English texts
    // must follow the order of their value lists.
    m_lists = {
        {m_rate,
         zipItems(QStringList{QStringLiteral("CQ — automatic (recommended)"), QStringLiteral("CQ — manual value"),
                              QStringLiteral("VBR (target bitrate)"), QStringLiteral("CBR (constant bitrate)")},
                  enum_names::names<jobs::RateMode>(run_setup::RATE_OPTION_NAMES))},
        {m_effort, zipItems(QStringList{QString::fromUtf8(AUTO_ITEM), QStringLiteral("Fast"),
                                        QStringLiteral("Balanced"), QStringLiteral("High"), QStringLiteral("Maximum")},
                            jobs::names_of<jobs::Effort>())},
        {m_resolution,
         zipItems(QStringList{QStringLiteral("Keep original"), QStringLiteral("2160p (4K)"),
                              QStringLiteral("1440p (2K)"), QStringLiteral("1080p (Full HD)"), QStringLiteral("900p"),
                              QStringLiteral("720p (HD)"), QStringLiteral("480p"), QStringLiteral("360p")},
                  run_setup::MAX_HEIGHT_CHOICES)},
        {m_container,
         zipItems(QStringList{QStringLiteral("mp4 (plays everywhere)"), QStringLiteral("mkv"), QStringLiteral("webm")},
                  jobs::names_of<jobs::Container>())},
        {m_audioMode, zipItems(QStringList{QString::fromUtf8(AUTO_ITEM), QStringLiteral("Copy original untouched"),
                                           QStringLiteral("Custom re-encode")},
                               jobs::names_of<jobs::AudioMode>())},
    };
    for (const ListSource &list : std::as_const(m_lists))
        fillList(list);

    // Codec names and bit rates read the same in every language.
    for (const QString &codec : jobs::names_of<jobs::AudioCodec>())
        m_audioCodec->addItem(codec, codec);
    for (int kbps : run_setup::AUDIO_BITRATE_CHOICES)
        m_audioBitrate->addItem(QStringLiteral("%1 kbps").arg(kbps), kbps);
    // If the default bitrate is not among the choices, findData gives -1 and no item is selected.
    m_audioBitrate->setCurrentIndex(m_audioBitrate->findData(defaults::AUDIO_BITRATE_KBPS));

    // Before detection this holds only Auto, and the list stays disabled until populate_encoders
    // enables it.
    rebuildEncoderList();
    m_encoder->setEnabled(false);
    // Auto is the choice from the start; the trial encodes that tell which
    // other encoders work only pass by beside it.
    m_checkingNote->setObjectName(QStringLiteral("EtaText")); // the soft look of a passing note
    // The encoder row pairs the list with the checking note; m_encoder is passed to addRow as
    // buddy so the label names the list, not this container.
    auto *encoderRow = new QWidget;
    auto *encoderLayout = new QHBoxLayout(encoderRow);
    encoderLayout->setContentsMargins(0, 0, 0, 0);
    encoderLayout->setSpacing(8);
    encoderLayout->addWidget(m_encoder, 1);
    encoderLayout->addWidget(m_checkingNote);

    // Grid order is the order of these calls; m_nextRow advances with every spacer, heading and
    // row.
    addSection("Video");
    addRow(QStringLiteral("encoder"), "Encoder", encoderRow, m_encoder);
    addRow(QStringLiteral("rate_mode"), "Rate control", m_rate);
    addRow(QStringLiteral("crf"), "CQ value", m_crf);
    addRow(QStringLiteral("bitrate"), "Video bitrate", m_bitrate);
    addSpanningRow(QStringLiteral("two_pass"), m_twoPass);
    addRow(QStringLiteral("effort"), "Effort", m_effort);
    addSpanningRow(QStringLiteral("ten_bit"), m_tenBit);
    addRow(QStringLiteral("keyint"), "Keyframes every", m_keyint);
    addRow(QStringLiteral("resolution"), "Resolution", m_resolution);
    addRow(QStringLiteral("container"), "Output format", m_container);
    addSection("Audio");
    addRow(QStringLiteral("audio_mode"), "Audio", m_audioMode);
    addRow(QStringLiteral("audio_codec"), "Audio codec", m_audioCodec);
    addRow(QStringLiteral("audio_bitrate"), "Audio bitrate", m_audioBitrate);

    auto *resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(0, 4, 0, 0);
    m_reset->setCursor(Qt::PointingHandCursor);
    resetRow->addWidget(m_reset);
    resetRow->addStretch(1);
    // The reset row spans both columns; the stretch on the empty row below pushes all rows to the
    // top.
    m_grid->addLayout(resetRow, m_nextRow++, 0, 1, 2);
    m_grid->setRowStretch(m_nextRow, 1);

    // All texts, list items included, are set before the signals below are connected, so the
    // filling never calls _sync.
    retranslate();

    connect(m_reset, &QPushButton::clicked, this, &AdvancedPanel::reset_defaults);
    connect(m_rate, &QComboBox::currentIndexChanged, this, &AdvancedPanel::_sync);
    connect(m_audioMode, &QComboBox::currentIndexChanged, this, &AdvancedPanel::_sync);
    connect(m_encoder, &QComboBox::currentIndexChanged, this, &AdvancedPanel::_sync);
    // The future is the detection run; finished is delivered on the window thread, where the
    // encoder list can be rebuilt.
    connect(&m_watcher, &QFutureWatcherBase::finished, this,
            [this] { populate_encoders(m_watcher.future().result()); });
    // Visibility for the starting choices; with no detection started the CQ range is left as it
    // is.
    _sync();
}

// The names addRow and addSpanningRow register, in grid order.
QStringList AdvancedPanel::rowNames()
{
    return {QStringLiteral("encoder"),      QStringLiteral("rate_mode"),  QStringLiteral("crf"),
            QStringLiteral("bitrate"),      QStringLiteral("two_pass"),   QStringLiteral("effort"),
            QStringLiteral("ten_bit"),      QStringLiteral("keyint"),     QStringLiteral("resolution"),
            QStringLiteral("container"),    QStringLiteral("audio_mode"), QStringLiteral("audio_codec"),
            QStringLiteral("audio_bitrate")};
}

QWidget *AdvancedPanel::rowControl(const QString &name) const
{
    return m_rows.value(name).control;
}

QLabel *AdvancedPanel::rowLabel(const QString &name) const
{
    return m_rows.value(name).label;
}

bool AdvancedPanel::rowShown(const QString &name) const
{
    const Row row = m_rows.value(name);
    // isVisibleTo(this) tells whether the control would show while the panel does, so it answers
    // even before the panel is on screen. A name with no control counts as not shown.
    return row.control && row.control->isVisibleTo(this);
}

void AdvancedPanel::addSection(const char *name)
{
    // A small fixed spacer sits between sections; the first heading needs none.
    if (m_nextRow > 0)
        m_grid->addItem(new QSpacerItem(0, 2, QSizePolicy::Minimum, QSizePolicy::Fixed), m_nextRow++, 0, 1, 2);
    auto *heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("SectionHeading"));
    m_grid->addWidget(heading, m_nextRow++, 0, 1, 2);
    m_headings.append(heading);
    // Headings and their English sources share an index, which retranslate relies on.
    m_headingSources.append(name);
}

void AdvancedPanel::addRow(const QString &name, const char *label, QWidget *control, QWidget *buddy)
{
    auto *text = new QLabel(this);
    auto *step = qobject_cast<widgets::StepperSpinBox *>(control);
    // A screen reader names the field by its label.
    text->setBuddy(buddy ? buddy : step ? static_cast<QWidget *>(step->spin()) : control);
    m_grid->addWidget(text, m_nextRow, 0);
    m_grid->addWidget(control, m_nextRow, 1);
    ++m_nextRow;
    // The English label is kept so retranslate can set its translation.
    m_rows.insert(name, Row{text, control, label});
}

void AdvancedPanel::addSpanningRow(const QString &name, QWidget *control)
{
    m_grid->addWidget(control, m_nextRow++, 0, 1, 2);
    // Spanning rows (the check boxes) have no label, which _sync and retranslate check before
    // touching it.
    m_rows.insert(name, Row{nullptr, control, nullptr});
}

void AdvancedPanel::fillList(const ListSource &list)
{
    // The index is kept across the refill because the texts change but their order does not; an
    // empty or out-of-range index falls back to the first item.
    const int at = list.box->currentIndex();
    // Blocking stops currentIndexChanged from reaching _sync while the list is cleared and
    // refilled.
    const QSignalBlocker quiet(list.box);
    list.box->clear();
    for (const auto &[text, data] : list.items)
        list.box->addItem(i18n::tr(text), data);
    list.box->setCurrentIndex(at >= 0 && at < list.box->count() ? at : 0);
}

QString AdvancedPanel::selectedEncoderKey() const
{
    // An empty key, as when the list has no item, counts as Auto.
    const QString key = m_encoder->currentData().toString();
    if (key.isEmpty())
        return QStringLiteral("auto");
    return key;
}

void AdvancedPanel::rebuildEncoderList()
{
    // Read before clear, which would lose the choice.
    const QString selected = selectedEncoderKey();
    const QSignalBlocker quiet(m_encoder);
    m_encoder->clear();
    m_encoder->addItem(i18n::tr(AUTO_ITEM), QStringLiteral("auto"));
    m_checkingNote->setText(i18n::tr(CHECKING_ITEM));
    // m_detected holds no value until populate_encoders; until then only Auto and the checking
    // note show.
    m_checkingNote->setVisible(!m_detected);
    if (!m_detected)
        return;
    auto *model = qobject_cast<QStandardItemModel *>(m_encoder->model());
    for (const QString &key : DISPLAY_ORDER()) {
        const codecs::EncoderSpecPtr spec = codecs::find_encoder(key);
        if (!spec)
            continue;
        const QString label = i18n::tr(spec->label);
        const bool usable = m_detected->contains(key);
        m_encoder->addItem(usable ? label : widgets::fill(i18n::tr(UNAVAILABLE), {{"label", label}}), key);
        // Disabling the model item greys it out and stops it from being picked.
        if (!usable && model)
            model->item(m_encoder->count() - 1)->setEnabled(false);
    }
    const int at = m_encoder->findData(selected);
    // The earlier choice is kept only if still listed and usable. For example, av1_nvenc chosen
    // but missing from the detected keys falls back to Auto at index 0.
    const bool allowed = selected == QLatin1String("auto") || m_detected->contains(selected);
    m_encoder->setCurrentIndex(at >= 0 && allowed ? at : 0);
}

void AdvancedPanel::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    // Detection starts once, the first time the panel is shown.
    if (!m_detectionStarted)
        startDetection();
}

void AdvancedPanel::startDetection()
{
    m_detectionStarted = true;
    // An injected detector takes the place of codecs::available_encoders.
    Detector detect = m_detector ? m_detector : Detector(&codecs::available_encoders);
    // Not the global pool: Qt's raster painting borrows its threads, so a
    // detection waiting there on trial encodes could stall the window's paint.
    static QThreadPool pool;
    // The static pool is shared by every panel and lives until the program exits.
    m_watcher.setFuture(QtConcurrent::run(&pool, [detect]() -> QStringList {
        try {
            return detect();
        } catch (...) {
            // A detection that fails leaves only Auto to choose.
            return {};
        }
    }));
}

void AdvancedPanel::populate_encoders(const QStringList &keys)
{
    // An answer counts as a detection made: showing the panel asks no more.
    m_detectionStarted = true;
    // An empty list still counts as detected: every known encoder is then listed greyed out and
    // Auto stays chosen.
    m_detected = keys;
    rebuildEncoderList();
    // The list is enabled only once an answer has come.
    m_encoder->setEnabled(true);
    _sync();
}

std::optional<std::pair<int, int>> AdvancedPanel::encoderRange(const QString &key) const
{
    // Before detection starts there is no range, so _sync leaves the CQ bounds as they are.
    if (!m_detectionStarted)
        return std::nullopt;
    // Resolving "auto" must not wait for the trial encodes on the window's
    // thread: until detection answers, it has no range.
    return run_setup::known_range(key, m_detected);
}

void AdvancedPanel::_sync()
{
    // Hides or shows a row's control and label together; the name must be a registered row.
    const auto show = [this](const char *name, bool on) {
        const Row row = m_rows.value(QString::fromLatin1(name));
        row.control->setVisible(on);
        if (row.label)
            row.label->setVisible(on);
    };
    // An unreadable rate choice counts as automatic CQ.
    const jobs::RateMode rate = chosen<jobs::RateMode>(m_rate, run_setup::RATE_OPTION_NAMES, jobs::RateMode::CRF);
    const bool bitrateMode = jobs::is_video_bitrate_mode(rate);
    // The CQ value shows only for manual CQ; bitrate and two-pass show only for the modes
    // is_video_bitrate_mode accepts.
    show("crf", rate == jobs::RateMode::CRF_MANUAL);
    show("bitrate", bitrateMode);
    show("two_pass", bitrateMode);
    // Codec and bitrate show only for Custom re-encode.
    const bool customAudio =
        chosen(m_audioMode, jobs::AUDIO_MODE_NAMES, defaults::AUDIO_MODE) == jobs::AudioMode::ENCODE;
    show("audio_codec", customAudio);
    show("audio_bitrate", customAudio);

    // Once the chosen encoder's range is known, the CQ stepper is bounded by it.
    if (const auto range = encoderRange(selectedEncoderKey()))
        m_crf->setRange(range->first, range->second);
}

void AdvancedPanel::retranslate()
{
    setTitle(i18n::tr(TITLE));
    // Headings are upper-cased after translation.
    for (qsizetype i = 0; i < m_headings.size(); ++i)
        m_headings.at(i)->setText(i18n::tr(m_headingSources.at(i)).toUpper());
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (it->label)
            it->label->setText(i18n::tr(it->labelSource));
    }
    // Lists are refilled with translated texts, and the encoder list is rebuilt because its items
    // carry translated labels.
    for (const ListSource &list : std::as_const(m_lists))
        fillList(list);
    rebuildEncoderList();

    for (const auto &[name, tip] : rowTips()) {
        const Row row = m_rows.value(name);
        row.control->setToolTip(i18n::tr(tip));
        // When the buddy differs from the control, as with the spin inside a stepper or the list
        // inside the encoder row, the buddy gets the tip too, so hovering the inner widget shows
        // it.
        if (row.label && row.label->buddy() && row.label->buddy() != row.control)
            row.label->buddy()->setToolTip(i18n::tr(tip));
        if (row.label)
            row.label->setToolTip(i18n::tr(tip));
    }
    m_twoPass->setText(i18n::tr(TWO_PASS_TEXT));
    m_tenBit->setText(i18n::tr(TEN_BIT_TEXT));
    m_keyint->setSuffix(i18n::tr(SECONDS_SUFFIX));
    for (widgets::StepperSpinBox *spin : {m_crf, m_bitrate, m_keyint})
        spin->retranslate();
    m_reset->setText(i18n::tr(RESET_TEXT));
    m_reset->setToolTip(i18n::tr(RESET_TIP));
}

void AdvancedPanel::reset_defaults()
{
    // The encoder first: its range decides what CQ value can be held.
    m_encoder->setCurrentIndex(0);
    // Index 0 is each list's first item as ordered in the constructor; each change reaches _sync
    // through the connected signals.
    m_rate->setCurrentIndex(0);
    m_crf->setValue(defaults::CQ);
    m_bitrate->setValue(defaults::VIDEO_BITRATE_KBPS);
    m_twoPass->setChecked(false);
    m_effort->setCurrentIndex(0);
    m_tenBit->setChecked(false);
    m_keyint->setValue(defaults::KEYINT_SECONDS);
    m_resolution->setCurrentIndex(0);
    m_container->setCurrentIndex(0);
    m_audioMode->setCurrentIndex(0);
    m_audioCodec->setCurrentIndex(0);
    // The audio bitrate default is found by its data, not by index.
    m_audioBitrate->setCurrentIndex(m_audioBitrate->findData(defaults::AUDIO_BITRATE_KBPS));
}

void AdvancedPanel::apply_to(jobs::JobSettings &settings) const
{
    // AdvancedChoices' own values serve as the fallback for any list whose data cannot be read.
    run_setup::AdvancedChoices choices;
    choices.encoder = selectedEncoderKey();
    choices.rate = chosen(m_rate, run_setup::RATE_OPTION_NAMES, choices.rate);
    choices.cq = m_crf->value();
    choices.bitrate_kbps = m_bitrate->value();
    choices.two_pass = m_twoPass->isChecked();
    choices.effort = chosen(m_effort, jobs::EFFORT_NAMES, choices.effort);
    choices.ten_bit = m_tenBit->isChecked();
    choices.keyint_seconds = m_keyint->value();
    // Resolution is read by index; an index out of range, such as -1 with no item, gives 0.
    choices.max_height = run_setup::MAX_HEIGHT_CHOICES.value(m_resolution->currentIndex(), 0);
    choices.container = chosen(m_container, jobs::CONTAINER_NAMES, choices.container);
    choices.audio = chosen(m_audioMode, jobs::AUDIO_MODE_NAMES, choices.audio);
    choices.audio_codec = chosen(m_audioCodec, jobs::AUDIO_CODEC_NAMES, choices.audio_codec);
    // Empty data reads as 0.
    choices.audio_bitrate_kbps = m_audioBitrate->currentData().toInt();
    // The callback lets run_setup ask for the CQ range of whatever encoder key it needs.
    run_setup::apply_to(choices, settings, [this](const QString &key) { return encoderRange(key); });
}

} // namespace duvudado::advanced
