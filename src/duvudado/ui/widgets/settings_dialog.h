#pragma once

#include "duvudado/ui/widgets/support.h"

#include <QDialog>
#include <QList>
#include <QWidget>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace duvudado::settings {
class AppSettings;
}

// The preferences dialog behind the window's gear button, and the two-word
// switch its appearance and text-size rows are made of.
namespace duvudado::widgets {

class CheckBox;
class InfoButton;
class ModeTogglePill;
class PillSwitch;
class NoWheelComboBox;
class StepperSpinBox;

class SettingsDialog final : public QDialog
{
    Q_OBJECT
public:
    // Applies a look to the whole application at once (dark, bigger text).
    using ThemeCallback = std::function<void(bool dark, bool big)>;
    // Makes a language active and re-translates the window.
    using LanguageCallback = std::function<void(const QString &code)>;
    // Asks for a folder (dialog title, folder to start in) and hands the
    // answer to `chosen` once the user has picked, empty when they cancel. It
    // must not hold up the caller. Tests replace the system picker with their
    // own.
    using FolderChosen = std::function<void(const QString &folder)>;
    using FolderPicker =
        std::function<void(QWidget *parent, const QString &title, const QString &start, FolderChosen chosen)>;

    // Either callback may be empty. The controls start from the stored
    // values; nothing is written before Save.
    SettingsDialog(settings::AppSettings &store, ThemeCallback theme, LanguageCallback language,
                   QWidget *parent = nullptr);

    void setFolderPicker(FolderPicker picker) { m_pickFolder = std::move(picker); }

    // Stores every setting, also the unchanged ones, then closes as accepted.
    void save();
    // Closes without storing; a look tried with the switches is put back.
    void reject() override;

    // English sources of the two token explanations.
    static QString simpleTokenHelp();
    static QString advancedTokenHelp();

    NoWheelComboBox *languageBox() const { return m_language; }
    PillSwitch *appearanceSwitch() const { return m_appearance; }
    PillSwitch *textSizeSwitch() const { return m_textSize; }
    CheckBox *finishSoundBox() const { return m_finishSound; }
    StepperSpinBox *thresholdSpin() const { return m_threshold; }
    NoWheelComboBox *actionBox() const { return m_action; }
    CheckBox *watchBox() const { return m_watch; }
    InfoButton *watchInfo() const { return m_watchInfo; }
    QLineEdit *watchPathEdit() const { return m_watchPath; }
    QPushButton *chooseFolderButton() const { return m_chooseFolder; }
    QLineEdit *simpleSuffixEdit() const { return m_simpleSuffix; }
    QLineEdit *advancedSuffixEdit() const { return m_advancedSuffix; }
    QPushButton *simpleResetButton() const { return m_simpleReset; }
    QPushButton *advancedResetButton() const { return m_advancedReset; }
    InfoButton *simpleInfo() const { return m_simpleInfo; }
    InfoButton *advancedInfo() const { return m_advancedInfo; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildGeneral();
    QWidget *buildCompression();
    QWidget *buildWatchFolder();
    QWidget *buildNames();
    void chooseFolder();
    void alignEndingCaptions();
    void fitHeight();
    void themeTried();

    settings::AppSettings &m_store;
    ThemeCallback m_theme;
    LanguageCallback m_languageChanged;
    FolderPicker m_pickFolder;
    // The look that was showing when the dialog opened.
    bool m_openDark;
    bool m_openBig;

    NoWheelComboBox *m_language = nullptr;
    PillSwitch *m_appearance = nullptr;
    PillSwitch *m_textSize = nullptr;
    CheckBox *m_finishSound = nullptr;
    StepperSpinBox *m_threshold = nullptr;
    NoWheelComboBox *m_action = nullptr;
    CheckBox *m_watch = nullptr;
    InfoButton *m_watchInfo = nullptr;
    QLineEdit *m_watchPath = nullptr;
    QPushButton *m_chooseFolder = nullptr;
    QLineEdit *m_simpleSuffix = nullptr;
    QLineEdit *m_advancedSuffix = nullptr;
    QPushButton *m_simpleReset = nullptr;
    QPushButton *m_advancedReset = nullptr;
    InfoButton *m_simpleInfo = nullptr;
    InfoButton *m_advancedInfo = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    QList<QLabel *> m_endingCaptions;
};

} // namespace duvudado::widgets
