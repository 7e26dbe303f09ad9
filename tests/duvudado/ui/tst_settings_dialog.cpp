/*
 * Qt Test cases for the settings dialog, run against a fresh `AppSettings` that each test resets
 * to the factory defaults with English. `Calls` records every theme and language callback as a
 * line of text, so tests can check which callbacks fired and in what order. `stored` snapshots
 * every key the dialog edits, so a whole store can be compared at once. The tests cover the
 * following rules: look changes are previewed through the theme callback at once; nothing is
 * written until Save; cancelling restores the opening look; suffixes are trimmed or reset; the
 * folder picker, the pill switches, field alignment and the Chinese texts are checked too.
 */
#include "duvudado/ui/dialogs/settings_dialog.h"

#include "duvudado/engine/jobs.h"
#include "duvudado/settings.h"
#include "duvudado/ui/widgets/small_controls.h"
#include "duvudado/ui/widgets/toggles.h"

#include "testkit.h"
#include "ui_helpers.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QtTest>

#include <memory>

using namespace duvudado;
using settings::AppSettings;
using widgets::PillSwitch;
using widgets::SettingsDialog;

namespace {

// What the window's callbacks were asked to do, in order.
struct Calls
{
    // Each callback appends one line here. The lambdas capture `this`, so a `Calls` must be
    // declared before the dialog that holds its callbacks, so that it outlives it.
    QStringList log;
    SettingsDialog::ThemeCallback theme()
    {
        return [this](bool dark, bool big) {
            log.append(QStringLiteral("theme %1 %2").arg(dark ? "dark" : "light", big ? "bigger" : "normal"));
        };
    }
    SettingsDialog::LanguageCallback language()
    {
        return [this](const QString &code) { log.append(QStringLiteral("language ") + code); };
    }
};

// Every stored preference the dialog edits, by key.
QVariantMap stored(AppSettings &s)
{
    // The action is stored by its name, so the expected maps can say "skip" rather than an enum
    // value.
    return {{"language", s.language()},
            {"dark_mode", s.dark_mode()},
            {"big_text", s.big_text()},
            {"play_finish_sound", s.play_finish_sound()},
            {"small_saving_threshold", s.small_saving_threshold()},
            {"small_saving_action", jobs::name_of(s.small_saving_action())},
            {"watch_folder_enabled", s.watch_folder_enabled()},
            {"watch_folder_path", s.watch_folder_path()},
            {"suffix_simple", s.suffix_simple()},
            {"suffix_advanced", s.suffix_advanced()}};
}

// Only a press is sent, with no release. The tests expect the switches to change on the press
// alone.
void press(QWidget *w)
{
    QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
}

// The texts a user reads, in the order the dialog builds them.
QStringList readable(QWidget *root)
{
    // Walks the children in creation order and takes one main text per widget plus any tooltip.
    // Empty strings are dropped, so two dialogs built in the same order give lists whose indices
    // match text for text.
    QStringList out;
    for (QObject *o : root->findChildren<QObject *>()) {
        if (auto *group = qobject_cast<QGroupBox *>(o))
            out << group->title();
        else if (auto *label = qobject_cast<QLabel *>(o))
            out << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(o))
            out << button->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(o))
            out << edit->placeholderText();
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->toolTip().isEmpty())
            out << w->toolTip();
    }
    out.removeAll(QString());
    return out;
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private:
    // Recreated in `init` and destroyed in `cleanup`, so each test sees its own store.
    std::unique_ptr<AppSettings> m_store;

private slots:
    void initTestCase()
    {
        // Environment isolation, style and the light theme are set once for the whole run.
        testkit::isolateEnvironment();
        uitest::useFusion();
        uitest::applyTheme(false);
    }
    void init()
    {
        // The factory reset and English give every test the same starting values, whatever an
        // earlier test saved.
        m_store = std::make_unique<AppSettings>();
        m_store->factory_reset();
        m_store->set_language(QStringLiteral("en"));
    }
    void cleanup()
    {
        m_store.reset();
        i18n::set_language(QStringLiteral("en"));
    }

    // Nothing reaches the store until Save; Save writes every control, the
    // language first (with the window's callback), then the look.
    void storesOnlyOnSave()
    {
        Calls calls;
        SettingsDialog dialog(*m_store, calls.theme(), calls.language());
        const QVariantMap before = stored(*m_store);
        // The stored look starts light, so the first pill press previews dark.
        QCOMPARE(before.value("dark_mode").toBool(), false);

        dialog.languageBox()->setCurrentIndex(dialog.languageBox()->findData(QStringLiteral("zh")));
        // Each press calls the theme callback at once: first "dark normal", then "dark bigger".
        press(dialog.appearanceSwitch()->pill());
        press(dialog.textSizeSwitch()->pill());
        dialog.finishSoundBox()->setChecked(false);
        dialog.thresholdSpin()->setValue(12);
        dialog.actionBox()->setCurrentIndex(1);
        dialog.watchBox()->setChecked(true);
        // The injected picker answers straight away with a fixed folder, so no real file dialog
        // opens.
        dialog.setFolderPicker([](QWidget *, const QString &, const QString &, const SettingsDialog::FolderChosen &chosen) {
            chosen(QStringLiteral("/videos/in"));
        });
        QTest::mouseClick(dialog.chooseFolderButton(), Qt::LeftButton);
        dialog.simpleSuffixEdit()->setText(QStringLiteral("_s{Q}"));
        dialog.advancedSuffixEdit()->setText(QStringLiteral("_a-{codec}"));

        // Before Save the store is untouched and the language is still English, although the look
        // has already been previewed.
        QCOMPARE(stored(*m_store), before);
        QCOMPARE(calls.log, (QStringList{"theme dark normal", "theme dark bigger"}));
        QCOMPARE(i18n::current_language(), QStringLiteral("en"));

        QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QVariantMap after = stored(*m_store);
        // Action index 1 is stored as "skip", and the folder is stored with native separators.
        const QVariantMap expected{{"language", "zh"}, {"dark_mode", true}, {"big_text", true},
                                   {"play_finish_sound", false}, {"small_saving_threshold", 12},
                                   {"small_saving_action", "skip"}, {"watch_folder_enabled", true},
                                   {"watch_folder_path", QDir::toNativeSeparators("/videos/in")},
                                   {"suffix_simple", "_s{Q}"}, {"suffix_advanced", "_a-{codec}"}};
        QCOMPARE(after, expected);
        // The first two log lines are the previews. Save then calls the language callback first,
        // then the theme callback with the chosen look.
        QCOMPARE(calls.log.mid(2), (QStringList{"language zh", "theme dark bigger"}));
        // The window's callback switches the language, not the dialog.
        QCOMPARE(i18n::current_language(), QStringLiteral("en"));
    }

    // Without a language callback the dialog switches the language itself;
    // without a theme callback the switches still store.
    void saveWithoutCallbacks()
    {
        // Both callbacks are empty, so Save must switch the language itself and still store the
        // look.
        SettingsDialog dialog(*m_store, {}, {});
        dialog.languageBox()->setCurrentIndex(dialog.languageBox()->findData(QStringLiteral("zh")));
        press(dialog.appearanceSwitch()->pill());
        dialog.save();
        QCOMPARE(i18n::current_language(), QStringLiteral("zh"));
        QCOMPARE(m_store->language(), QStringLiteral("zh"));
        QVERIFY(m_store->dark_mode());
    }

    // Cancel, Escape and the window's close all put back the look that was
    // showing when the dialog opened, and store nothing.
    void cancelRestoresTheLook_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "cancel";
        QTest::newRow("escape key") << "escape";
        QTest::newRow("window closed") << "close";
    }
    void cancelRestoresTheLook()
    {
        QFETCH(QString, how);
        // The dialog opens on a dark, normal-size look, so the two presses preview light and then
        // bigger text.
        m_store->set_dark_mode(true);
        Calls calls;
        SettingsDialog dialog(*m_store, calls.theme(), calls.language());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.appearanceSwitch()->is_on());
        QVERIFY(!dialog.textSizeSwitch()->is_on());
        press(dialog.appearanceSwitch()->pill());
        press(dialog.textSizeSwitch()->pill());
        QCOMPARE(calls.log, (QStringList{"theme light normal", "theme light bigger"}));

        if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Closing adds exactly one callback, which puts back the opening "dark normal" look, and
        // the store keeps its dark, normal-size values.
        QCOMPARE(calls.log.size(), 3);
        QCOMPARE(calls.log.last(), QStringLiteral("theme dark normal"));
        QVERIFY(m_store->dark_mode());
        QVERIFY(!m_store->big_text());
    }

    // A look tried and then switched back, or never touched, needs no
    // restoring: the window is not restyled for nothing.
    void cancelWithoutChangeAppliesNothing()
    {
        // Toggled twice, the look ends where it began, so rejecting adds no third callback.
        Calls calls;
        SettingsDialog dialog(*m_store, calls.theme(), calls.language());
        press(dialog.appearanceSwitch()->pill());
        press(dialog.appearanceSwitch()->pill());
        dialog.reject();
        QCOMPARE(calls.log, (QStringList{"theme dark normal", "theme light normal"}));
    }

    // Endings are trimmed; empty or blank ones store the defaults.
    void endings_data()
    {
        QTest::addColumn<QString>("simple");
        QTest::addColumn<QString>("advanced");
        QTest::addColumn<QString>("storedSimple");
        QTest::addColumn<QString>("storedAdvanced");
        const QString ds = jobs::DEFAULT_SIMPLE_SUFFIX;
        const QString da = jobs::DEFAULT_ADVANCED_SUFFIX;
        // Empty or whitespace-only fields store the defaults, outer blanks are trimmed, and blanks
        // inside an ending are kept.
        QTest::newRow("cleared") << "" << "" << ds << da;
        QTest::newRow("only spaces") << "   " << " \t " << ds << da;
        QTest::newRow("trimmed") << "  _small-Q{Q} " << " _x{summary}" << "_small-Q{Q}" << "_x{summary}";
        QTest::newRow("inner blanks kept") << "_my clip" << "-{codec} {res}" << "_my clip" << "-{codec} {res}";
    }
    void endings()
    {
        QFETCH(QString, simple);
        QFETCH(QString, advanced);
        // The stored endings differ from every row's input, so the field must be filled from the
        // store before the row's text replaces it.
        m_store->set_suffix_simple(QStringLiteral("_before"));
        m_store->set_suffix_advanced(QStringLiteral("_before-adv"));
        SettingsDialog dialog(*m_store, {}, {});
        QCOMPARE(dialog.simpleSuffixEdit()->text(), QStringLiteral("_before"));
        dialog.simpleSuffixEdit()->setText(simple);
        dialog.advancedSuffixEdit()->setText(advanced);
        dialog.save();
        QTEST(m_store->suffix_simple(), "storedSimple");
        QTEST(m_store->suffix_advanced(), "storedAdvanced");
    }

    // "Reset to default" only fills the field: Cancel keeps the stored ending,
    // Save stores the default.
    void resetToDefault_data()
    {
        QTest::addColumn<bool>("advanced");
        QTest::addColumn<bool>("saved");
        QTest::newRow("simple, cancelled") << false << false;
        QTest::newRow("simple, saved") << false << true;
        QTest::newRow("advanced, cancelled") << true << false;
        QTest::newRow("advanced, saved") << true << true;
    }
    void resetToDefault()
    {
        QFETCH(bool, advanced);
        QFETCH(bool, saved);
        m_store->set_suffix_simple(QStringLiteral("_mine-{Q}"));
        m_store->set_suffix_advanced(QStringLiteral("_mine-{summary}"));
        SettingsDialog dialog(*m_store, {}, {});
        QLineEdit *edit = advanced ? dialog.advancedSuffixEdit() : dialog.simpleSuffixEdit();
        QLineEdit *other = advanced ? dialog.simpleSuffixEdit() : dialog.advancedSuffixEdit();
        const QString otherBefore = other->text();
        const QString fallback = advanced ? jobs::DEFAULT_ADVANCED_SUFFIX : jobs::DEFAULT_SIMPLE_SUFFIX;
        // The reset button changes only its own field; the other ending keeps its text.
        QTest::mouseClick(advanced ? dialog.advancedResetButton() : dialog.simpleResetButton(), Qt::LeftButton);
        QCOMPARE(edit->text(), fallback);
        QCOMPARE(other->text(), otherBefore);
        if (saved)
            QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
        else
            QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        const QString now = advanced ? m_store->suffix_advanced() : m_store->suffix_simple();
        // Cancel leaves the stored "_mine-" ending, and Save stores the default that the button
        // filled in.
        QCOMPARE(now, saved ? fallback : QStringLiteral("_mine-") + (advanced ? "{summary}" : "{Q}"));
    }

    // The stored small-saving action picks its item; saving unchanged
    // stores it again.
    void storedActionSelected_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("shown");
        QTest::newRow("keep") << "keep" << "Glonch anyway";
        QTest::newRow("skip") << "skip" << "Skip it";
        QTest::newRow("prompt") << "prompt" << "Prompt me";
    }
    void storedActionSelected()
    {
        QFETCH(QString, action);
        QFETCH(QString, shown);
        // The row's name sets the stored action, and the same string is compared after Save.
        m_store->set_small_saving_action(*jobs::from_name<jobs::SmallSavingAction>(action));
        m_store->set_small_saving_threshold(0);
        SettingsDialog dialog(*m_store, {}, {});
        QCOMPARE(dialog.actionBox()->currentText(), shown);
        QCOMPARE(dialog.thresholdSpin()->value(), 0);
        // The store is changed after the dialog opened. Save writes the dialog's controls back
        // over it, so the opening action and the threshold 0 return.
        m_store->set_small_saving_action(jobs::SmallSavingAction::PROMPT);
        m_store->set_small_saving_threshold(50);
        dialog.save();
        QCOMPARE(jobs::name_of(m_store->small_saving_action()), action);
        QCOMPARE(m_store->small_saving_threshold(), 0);
    }

    // A stored language that is not offered selects the first language, and
    // saving stores its code.
    void storedLanguage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("saved");
        // Matching is exact and case-sensitive: "fr" and "ZH" both select index 0 and save "en".
        // Even then the language callback runs first with the saved code.
        QTest::newRow("known") << "zh" << 1 << "zh";
        QTest::newRow("unknown") << "fr" << 0 << "en";
        QTest::newRow("wrong case") << "ZH" << 0 << "en";
    }
    void storedLanguage()
    {
        QFETCH(QString, stored);
        QFETCH(int, index);
        QFETCH(QString, saved);
        m_store->set_language(stored);
        Calls calls;
        SettingsDialog dialog(*m_store, calls.theme(), calls.language());
        QCOMPARE(dialog.languageBox()->count(), int(i18n::available_languages().size()));
        QCOMPARE(dialog.languageBox()->itemText(1), QStringLiteral("中文"));
        QCOMPARE(dialog.languageBox()->currentIndex(), index);
        dialog.save();
        QCOMPARE(m_store->language(), saved);
        QCOMPARE(calls.log.first(), QStringLiteral("language ") + saved);
    }

    // The folder picker starts at the field's folder (home when empty); a
    // cancelled pick leaves the field as it was.
    void watchFolderChooser()
    {
        // The path field is read-only, so the picker is the only way to set it.
        SettingsDialog dialog(*m_store, {}, {});
        QVERIFY(dialog.watchPathEdit()->isReadOnly());
        QCOMPARE(dialog.watchPathEdit()->placeholderText(), QStringLiteral("No folder chosen"));
        QStringList starts;
        QStringList titles;
        QString answer = QStringLiteral("/media/camera");
        dialog.setFolderPicker([&](QWidget *parent, const QString &title, const QString &start,
                                   const SettingsDialog::FolderChosen &chosen) {
            // A picker called with any parent other than the dialog answers with a bogus path,
            // which would make the later comparisons fail.
            if (parent != &dialog)
                return chosen(QStringLiteral("wrong parent"));
            starts << start;
            titles << title;
            chosen(answer);
        });
        QTest::mouseClick(dialog.chooseFolderButton(), Qt::LeftButton);
        // The second pick answers with an empty string. It must start at the first pick's folder
        // and leave the field as it was.
        answer.clear();
        QTest::mouseClick(dialog.chooseFolderButton(), Qt::LeftButton);
        QCOMPARE(starts, (QStringList{QDir::homePath(), QDir::toNativeSeparators("/media/camera")}));
        QCOMPARE(titles.first(), QStringLiteral("Choose a folder to watch"));
        QCOMPARE(dialog.watchPathEdit()->text(), QDir::toNativeSeparators("/media/camera"));
        dialog.save();
        QCOMPARE(m_store->watch_folder_path(), QDir::toNativeSeparators("/media/camera"));
        // The path is stored even though the watch box was never ticked, so watching stays off.
        QVERIFY(!m_store->watch_folder_enabled());
    }

    // The look switches answer the mouse on the pill and the words, and the
    // keyboard; each change is tried at once.
    void pillSwitchInput()
    {
        Calls calls;
        SettingsDialog dialog(*m_store, calls.theme(), calls.language());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        PillSwitch *look = dialog.appearanceSwitch();
        QSignalSpy toggled(look, &PillSwitch::toggled);

        // Pressing the words on the right turns the switch on and gives it focus. A second press
        // on the same side changes nothing.
        press(look->rightLabel());
        QVERIFY(look->is_on());
        QVERIFY(look->hasFocus());
        press(look->rightLabel());           // already dark: nothing happens
        QCOMPARE(toggled.count(), 1);
        // Left turns it off, Space toggles it back on and Right on an on switch does nothing:
        // three toggles, each previewed through the theme callback.
        QTest::keyClick(look, Qt::Key_Left);
        QVERIFY(!look->is_on());
        QTest::keyClick(look, Qt::Key_Space);
        QVERIFY(look->is_on());
        QTest::keyClick(look, Qt::Key_Right); // already on
        QCOMPARE(toggled.count(), 3);
        QCOMPARE(calls.log, (QStringList{"theme dark normal", "theme light normal", "theme dark normal"}));
        QVERIFY(look->pill()->is_on());

        // A screen reader hears the row and the side.
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(look);
        QVERIFY(acc);
        // The accessible name joins the row label and the current side. The store stays light
        // because nothing was saved.
        QCOMPARE(acc->text(QAccessible::Name), QStringLiteral("Appearance: Dark"));
        QVERIFY(acc->state().checked);
        QVERIFY(!m_store->dark_mode());
    }

    // The two ending fields line up, also when the bigger text makes a
    // caption outgrow its usual width, and when that happens while open.
    void endingFieldsAligned_data()
    {
        QTest::addColumn<bool>("switchWhileOpen");
        QTest::newRow("opened with bigger text") << false;
        QTest::newRow("bigger text while open") << true;
    }
    void endingFieldsAligned()
    {
        QFETCH(bool, switchWhileOpen);
        // Qt Test macros return from the function on failure, so the guard puts the normal text
        // size back on every path.
        const auto normalAgain = qScopeGuard([] { uitest::applyTheme(false); });
        if (!switchWhileOpen)
            uitest::applyTheme(false, theme::TEXT_SCALE_BIGGER);
        SettingsDialog dialog(*m_store, {}, {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (switchWhileOpen)
            uitest::applyTheme(false, theme::TEXT_SCALE_BIGGER);
        // Left edges are mapped into dialog coordinates. `QTRY_COMPARE` keeps the event loop
        // running until the relayout after a theme change has settled.
        const auto left = [&dialog](QWidget *w) { return w->mapTo(&dialog, QPoint(0, 0)).x(); };
        QTRY_COMPARE(left(dialog.simpleSuffixEdit()), left(dialog.advancedSuffixEdit()));
        // Nothing is cut: the wrapped introduction gets all its lines.
        QTRY_VERIFY(dialog.height() >= dialog.layout()->totalHeightForWidth(dialog.width()));
    }

    // Every text of the dialog has its Chinese row; the group "Compression"
    // deliberately reads the same in both languages.
    void chineseTexts()
    {
        // The English dialog is a temporary destroyed right after `readable` returns. The Chinese
        // one is built after the switch so that all its texts start translated.
        const QStringList english = readable(std::make_unique<SettingsDialog>(*m_store, nullptr, nullptr).get());
        i18n::set_language(QStringLiteral("zh"));
        auto dialog = std::make_unique<SettingsDialog>(*m_store, nullptr, nullptr);
        const QStringList chinese = readable(dialog.get());
        QCOMPARE(chinese.size(), english.size());
        for (qsizetype i = 0; i < english.size(); ++i) {
            const QString &text = english.at(i);
            // "?" and "Compression" read the same in both languages and are skipped. Every other
            // text at the same index must differ.
            if (text == QLatin1String("?") || text == QLatin1String("Compression"))
                continue;
            QVERIFY2(chinese.at(i) != text, qPrintable(text));
        }
        QCOMPARE(dialog->windowTitle(), QStringLiteral("设置"));
        QCOMPARE(dialog->simpleInfo()->body(), i18n::tr(SettingsDialog::simpleTokenHelp()));
        QVERIFY(dialog->simpleInfo()->body() != SettingsDialog::simpleTokenHelp());
        QVERIFY(dialog->advancedInfo()->body() != SettingsDialog::advancedTokenHelp());
        // The translated token help still names the `{Q}` token unchanged.
        QVERIFY(dialog->simpleInfo()->body().contains(QStringLiteral("{Q}")));
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
