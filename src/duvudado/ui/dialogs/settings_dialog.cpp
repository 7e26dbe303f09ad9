/*
 * Builds the modal settings dialog from the AppSettings store it holds by reference, and writes
 * the store only when Save is pressed. The constructor stacks four group boxes (general,
 * compression, watch folder, finished file names), each filled from the stored values. The
 * appearance and text-size switches call the theme callback as soon as they flip, so the user can
 * try a look before saving. reject puts back the look the dialog opened with, and save writes
 * every control back before accepting. Folder picking goes through a replaceable callback, and the
 * caption widths and minimum height are measured again after style, font or size changes.
 */
#include "duvudado/ui/dialogs/settings_dialog.h"

#include "duvudado/engine/jobs.h"
#include "duvudado/i18n.h"
#include "duvudado/settings.h"
#include "duvudado/ui/widgets/small_controls.h"
#include "duvudado/ui/widgets/toggles.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace duvudado::widgets {

namespace {

// The smallest caption width before the two name fields; alignEndingCaptions widens both captions
// together when one of them needs more room.
constexpr int MIN_CAPTION_WIDTH = 110;

// English help behind the simple-mode info button; it is translated with i18n::tr where endingRow
// builds the button, not here.
const char SIMPLE_TOKEN_HELP[] =
    "<b>Simple-mode tokens</b><br><b>{Q}</b> — the quality number you picked (1–10)<br><b>{codec}</b> — the "
    "format used: av1 or hevc<br><br>Example: <i>_glonched-Q{Q}</i> → <i>myvideo_glonched-Q10.mp4</i><br><br>"
    "<b>Extra effort marker</b><br>If you tick “Extra effort”, a <b>+</b> is automatically added to the very "
    "end of the name (after your template, before the file extension) so you can tell which files used it:<br>"
    "Extra effort off → <i>myvideo_glonched-Q10.mp4</i><br>Extra effort on → <i>myvideo_glonched-Q10+.mp4</i>";

const char ADVANCED_TOKEN_HELP[] =
    "<b>Advanced-mode tokens</b><br><b>{codec}</b> — the codec family: av1 or hevc<br><b>{cq}</b> — the "
    "manual quality (CQ) value, if you set one<br><b>{br}</b> — the video bitrate, e.g. 4000k (VBR/CBR "
    "only)<br><b>{res}</b> — the height you capped to, e.g. 720p<br><b>{summary}</b> — a short auto summary "
    "of all your settings, e.g. hevc-cq28-720p<br><br>Example: <i>_glonched-{summary}</i> → "
    "<i>myvideo_glonched-hevc-cq28-720p.mp4</i>";

// Translated when the watch folder's info button is built.
const char WATCH_HELP[] =
    "Drop videos into this folder and they'll be glonched automatically. Finished videos go into a "
    "<b>Glonched</b> folder, and your originals move into a <b>Done</b> folder so they're never glonched twice.";

// The default for m_pickFolder: a directory-only file dialog that does not block its caller and
// reports one folder through `chosen`. That folder is an empty string when the dialog is cancelled
// or nothing was selected.
void systemFolderPicker(QWidget *parent, const QString &title, const QString &start,
                        SettingsDialog::FolderChosen chosen)
{
    auto *dialog = new QFileDialog(parent, title, start);
    dialog->setObjectName(QStringLiteral("WatchFolderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The dialog deletes itself once it closes, so each call leaves nothing behind.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the connection's context, so the callback can never run after the dialog is
    // gone; `chosen` is moved into the lambda, which then owns it.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        const QStringList picked = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        chosen(picked.isEmpty() ? QString() : picked.first());
    });
    // open() returns at once; the answer only arrives later, through finished.
    dialog->open();
}

} // namespace

// --- SettingsDialog --------------------------------------------------------------------

SettingsDialog::SettingsDialog(settings::AppSettings &store, ThemeCallback theme, LanguageCallback language,
                               QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_theme(std::move(theme))
    , m_languageChanged(std::move(language))
    , m_pickFolder(&systemFolderPicker)
    , m_openDark(store.dark_mode())
    , m_openBig(store.big_text())
{
    // The look stored at opening, m_openDark and m_openBig, is read in the initializer list before
    // any switch can be tried, so reject can still restore it after previews.
    setWindowTitle(i18n::tr("Settings"));
    setModal(true);
    setMinimumWidth(460);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 14);
    outer->setSpacing(14);
    // The groups stack top to bottom in this order, and each build function also stores its
    // controls in members that save reads later.
    outer->addWidget(buildGeneral());
    outer->addWidget(buildCompression());
    outer->addWidget(buildWatchFolder());
    outer->addWidget(buildNames());

    // The standard button box places Save and Cancel in the platform's usual order; only their
    // captions are replaced below.
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_save = m_buttons->button(QDialogButtonBox::Save);
    m_cancel = m_buttons->button(QDialogButtonBox::Cancel);
    // Qt's own captions follow Qt's language, not the program's.
    m_save->setText(i18n::tr("Save"));
    m_cancel->setText(i18n::tr("Cancel"));
    outer->addWidget(m_buttons);
    // accepted goes to save, which writes the store and only then accepts; rejected goes to the
    // overridden reject, which undoes any previewed look.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::save);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
}

// Returned untranslated; endingRow passes it through i18n::tr when it builds the info button.
QString SettingsDialog::simpleTokenHelp()
{
    return QString::fromUtf8(SIMPLE_TOKEN_HELP);
}

QString SettingsDialog::advancedTokenHelp()
{
    return QString::fromUtf8(ADVANCED_TOKEN_HELP);
}

QWidget *SettingsDialog::buildGeneral()
{
    auto *group = new QGroupBox(i18n::tr("General"), this);
    auto *form = new QFormLayout(group);
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Each item shows a language's name and carries its code as item data, which save reads back.
    m_language = new NoWheelComboBox(group);
    const auto languages = i18n::available_languages();
    for (const auto &[code, name] : languages)
        m_language->addItem(name, code);
    // The stored code selects its item; a code the list does not have falls back to the first
    // entry.
    const int at = m_language->findData(m_store.language());
    m_language->setCurrentIndex(at >= 0 ? at : 0);
    form->addRow(i18n::tr("Language:"), m_language);

    // Builds one labelled switch row: a translated label whose buddy is the switch, the switch's
    // starting state, the same translated caption on the switch, and a toggled connection to
    // themeTried so the look changes at once.
    const auto pillRow = [this, form, group](const char *caption, PillSwitch *pill, bool on) {
        auto *label = new QLabel(i18n::tr(caption), group);
        ensure_text_height(label);
        label->setBuddy(pill);
        pill->set_on(on);
        pill->set_caption(label->text());
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(pill);
        row->addStretch(1);
        form->addRow(label, row);
        connect(pill, &PillSwitch::toggled, this, &SettingsDialog::themeTried);
    };
    m_appearance = new PillSwitch("Light", "Dark", group);
    // The starting states come from m_openDark and m_openBig, the values stored when the dialog
    // opened.
    pillRow("Appearance:", m_appearance, m_openDark);
    m_textSize = new PillSwitch("Normal", "Bigger", group);
    pillRow("Text size:", m_textSize, m_openBig);

    m_finishSound = new CheckBox(i18n::tr("Play a sound when finished glonching"), group);
    // Shown as stored; it is written back only by save.
    m_finishSound->setChecked(m_store.play_finish_sound());
    form->addRow(m_finishSound);
    return group;
}

QWidget *SettingsDialog::buildCompression()
{
    auto *group = new QGroupBox(i18n::tr("Compression"), this);
    auto *row = new QHBoxLayout(group);
    row->setSpacing(6);
    auto *before = new QLabel(i18n::tr("If a file saves less than "), group);
    m_threshold = new StepperSpinBox(group);
    // A whole percentage from 0 to 99, shown with a "%" suffix.
    m_threshold->setRange(0, 99);
    m_threshold->setSuffix(QStringLiteral("%"));
    m_threshold->setMinimumWidth(70);
    m_threshold->setValue(m_store.small_saving_threshold());
    // The buddy is the stepper's inner spin box, so the label's mnemonic moves focus into the
    // editable field rather than onto the wrapper.
    before->setBuddy(m_threshold->spin());
    auto *after = new QLabel(i18n::tr("space:"), group);
    m_action = new NoWheelComboBox(group);
    // Each item carries the action's name as item data; save turns it back into the enum with
    // from_name.
    m_action->addItem(i18n::tr("Prompt me"), jobs::name_of(jobs::SmallSavingAction::PROMPT));
    m_action->addItem(i18n::tr("Skip it"), jobs::name_of(jobs::SmallSavingAction::SKIP));
    m_action->addItem(i18n::tr("Glonch anyway"), jobs::name_of(jobs::SmallSavingAction::KEEP));
    // The stored action's name picks the item; a name that matches nothing selects the first item,
    // "Prompt me".
    const int at = m_action->findData(jobs::name_of(m_store.small_saving_action()));
    m_action->setCurrentIndex(at >= 0 ? at : 0);
    after->setBuddy(m_action);
    row->addWidget(before);
    row->addWidget(m_threshold);
    row->addWidget(after);
    // The stretch factor of 1 gives the combo box whatever width the row has left.
    row->addWidget(m_action, 1);
    return group;
}

QWidget *SettingsDialog::buildWatchFolder()
{
    auto *group = new QGroupBox(i18n::tr("Watch folder"), this);
    auto *column = new QVBoxLayout(group);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    m_watch = new CheckBox(i18n::tr("Automatically glonch new videos added to a folder"), group);
    m_watch->setChecked(m_store.watch_folder_enabled());
    m_watchInfo = new InfoButton(i18n::tr("Watch folder"), i18n::tr(WATCH_HELP), group);
    top->addWidget(m_watch);
    top->addWidget(m_watchInfo);
    top->addStretch(1);
    column->addLayout(top);

    auto *pathRow = new QHBoxLayout;
    pathRow->setSpacing(6);
    m_watchPath = new QLineEdit(group);
    // Read-only, so the path only changes through the folder picker.
    m_watchPath->setReadOnly(true);
    // A long path shows its end, the folder's own name; the tip shows it all.
    connect(m_watchPath, &QLineEdit::textChanged, m_watchPath, &QWidget::setToolTip);
    m_watchPath->setText(m_store.watch_folder_path());
    // Shown while no folder is stored, that is, while the text is empty.
    m_watchPath->setPlaceholderText(i18n::tr("No folder chosen"));
    m_watchPath->setAccessibleName(i18n::tr("Watch folder"));
    m_chooseFolder = new QPushButton(i18n::tr("Choose folder…"), group);
    m_chooseFolder->setCursor(Qt::PointingHandCursor);
    // chooseFolder opens m_pickFolder starting at the current path.
    connect(m_chooseFolder, &QPushButton::clicked, this, &SettingsDialog::chooseFolder);
    pathRow->addWidget(m_watchPath, 1);
    pathRow->addWidget(m_chooseFolder);
    column->addLayout(pathRow);
    return group;
}

QWidget *SettingsDialog::buildNames()
{
    auto *group = new QGroupBox(i18n::tr("Finished file names"), this);
    auto *column = new QVBoxLayout(group);
    column->setSpacing(10);
    auto *intro = new QLabel(i18n::tr("Choose the text added to the end of each glonched file's name. You can include "
                                 "the tokens below in { } and they'll be filled in automatically for each file."),
                             group);
    intro->setWordWrap(true);
    column->addWidget(intro);

    // Builds one name row and hands its new widgets back through the reference parameters, so the
    // two calls below fill the simple-mode and advanced-mode members without repeating the code.
    const auto endingRow = [this, group, column](const char *label, const QString &value, const char *infoTitle,
                                                 const QString &help, const QString &fallback, QLineEdit *&edit,
                                                 InfoButton *&info, QPushButton *&reset) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *caption = new QLabel(i18n::tr(label), group);
        caption->setMinimumWidth(MIN_CAPTION_WIDTH);
        // Collected so alignEndingCaptions can give every caption the width of the widest.
        m_endingCaptions.append(caption);
        edit = new QLineEdit(value, group);
        caption->setBuddy(edit);
        info = new InfoButton(i18n::tr(infoTitle), i18n::tr(help), group);
        reset = new QPushButton(i18n::tr("Reset to default"), group);
        reset->setCursor(Qt::PointingHandCursor);
        // The lambda keeps the widget pointer itself, not the reference parameter, which only
        // names the member while the row is being built.
        QLineEdit *target = edit;
        // Reset only fills the field with the default; nothing reaches the store until Save.
        connect(reset, &QPushButton::clicked, this, [target, fallback] { target->setText(fallback); });
        row->addWidget(caption);
        row->addWidget(edit, 1);
        row->addWidget(info);
        row->addWidget(reset);
        column->addLayout(row);
    };
    // The simple row starts from the stored suffix and resets to jobs::DEFAULT_SIMPLE_SUFFIX; the
    // advanced row below does the same with its own values.
    endingRow("Simple mode:", m_store.suffix_simple(), "Simple-mode file names", simpleTokenHelp(),
              jobs::DEFAULT_SIMPLE_SUFFIX, m_simpleSuffix, m_simpleInfo, m_simpleReset);
    endingRow("Advanced mode:", m_store.suffix_advanced(), "Advanced-mode file names", advancedTokenHelp(),
              jobs::DEFAULT_ADVANCED_SUFFIX, m_advancedSuffix, m_advancedInfo, m_advancedReset);
    // Runs once both captions exist, so their widths can be compared.
    alignEndingCaptions();
    return group;
}

void SettingsDialog::alignEndingCaptions()
{
    // Both fields start at the same x, also when a caption outgrows the
    // usual width (bigger text, longer words).
    int width = MIN_CAPTION_WIDTH;
    for (QLabel *caption : std::as_const(m_endingCaptions)) {
        // Polished first, so sizeHint reflects the current style sheet's font. With hints of 95
        // and 130 px, both captions get 130; with both under 110, both get 110.
        caption->ensurePolished();
        width = std::max(width, caption->sizeHint().width());
    }
    for (QLabel *caption : std::as_const(m_endingCaptions))
        caption->setMinimumWidth(width);
}

void SettingsDialog::changeEvent(QEvent *event)
{
    // The base class handles the change first; the new measurement follows only for style and font
    // changes.
    QDialog::changeEvent(event);
    // The text size can change while the dialog is open; the captions are
    // measured again once the new sheet reached them.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        // The zero-delay timer defers the measuring until the event loop has delivered the new
        // style to the children.
        QTimer::singleShot(0, this, [this] {
            alignEndingCaptions();
            // Activated so the layout's height-for-width reflects the new caption widths before
            // fitHeight reads it.
            layout()->activate();
            fitHeight();
        });
    }
}

void SettingsDialog::themeTried()
{
    // Previews the two switches together through the callback; the store is not touched until
    // save.
    if (m_theme)
        m_theme(m_appearance->is_on(), m_textSize->is_on());
}

void SettingsDialog::chooseFolder()
{
    const QString current = m_watchPath->text().trimmed();
    // The picker starts at the current path, or at the home folder when the field is empty.
    const QString start = current.isEmpty() ? QDir::homePath() : current;
    // Without a picker, the button does nothing.
    if (!m_pickFolder)
        return;
    // The answer can come after the dialog has been closed and deleted, so the field is reached
    // through a QPointer. An empty answer, for instance a cancel, leaves the field as it was.
    m_pickFolder(this, i18n::tr("Choose a folder to watch"), start, [edit = QPointer<QLineEdit>(m_watchPath)](const QString &chosen) {
        if (edit && !chosen.isEmpty())
            edit->setText(QDir::toNativeSeparators(chosen));
    });
}

void SettingsDialog::save()
{
    // With no language selected, "en" is stored.
    const QString code = m_language->currentIndex() >= 0 ? m_language->currentData().toString()
                                                         : QStringLiteral("en");
    m_store.set_language(code);
    // The language callback, when one was given, applies the change; otherwise i18n is switched
    // directly.
    if (m_languageChanged)
        m_languageChanged(code);
    else
        i18n::set_language(code);

    // The final switch states are stored and applied once more, whatever was previewed before.
    const bool dark = m_appearance->is_on();
    const bool big = m_textSize->is_on();
    m_store.set_dark_mode(dark);
    m_store.set_big_text(big);
    if (m_theme)
        m_theme(dark, big);

    // A blank or all-space ending falls back to the default, so an empty suffix is never stored; "
    // " becomes jobs::DEFAULT_SIMPLE_SUFFIX.
    const auto ending = [](const QLineEdit *edit, const QString &fallback) {
        const QString text = edit->text().trimmed();
        return text.isEmpty() ? fallback : text;
    };
    m_store.set_suffix_simple(ending(m_simpleSuffix, jobs::DEFAULT_SIMPLE_SUFFIX));
    m_store.set_suffix_advanced(ending(m_advancedSuffix, jobs::DEFAULT_ADVANCED_SUFFIX));

    m_store.set_small_saving_threshold(m_threshold->value());
    // A name from_name does not recognise falls back to defaults::SMALL_SAVING_ACTION.
    m_store.set_small_saving_action(jobs::from_name<jobs::SmallSavingAction>(m_action->currentData().toString())
                                        .value_or(defaults::SMALL_SAVING_ACTION));
    m_store.set_play_finish_sound(m_finishSound->isChecked());
    // The path is stored trimmed, even while watching is switched off.
    m_store.set_watch_folder_path(m_watchPath->text().trimmed());
    m_store.set_watch_folder_enabled(m_watch->isChecked());
    // Accepted last, so anything listening to finished sees the values already stored.
    accept();
}

void SettingsDialog::fitHeight()
{
    // The wrapped introduction takes more lines as the dialog narrows (or
    // the text grows); a window's minimum height does not follow that by
    // itself, and the rows would be squeezed.
    const int needed = layout()->totalHeightForWidth(width());
    // A result of zero or less means the layout gives no height for that width; an equal value is
    // skipped so setting it does not start another layout pass.
    if (needed > 0 && needed != minimumHeight())
        setMinimumHeight(needed);
}

void SettingsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // A change of width changes how many lines the introduction wraps to, so the minimum height is
    // measured again after every resize.
    fitHeight();
}

void SettingsDialog::reject()
{
    // Nothing was stored, so the stored look is the one the dialog opened on.
    if (m_theme && (m_appearance->is_on() != m_openDark || m_textSize->is_on() != m_openBig))
        m_theme(m_openDark, m_openBig);
    // The base reject closes the dialog and emits finished with the rejected result.
    QDialog::reject();
}

} // namespace duvudado::widgets
