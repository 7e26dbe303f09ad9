#pragma once

// Shared by the main-window tests: answering the boxes the window opens (as
// a person would, from outside the box's own event loop), the window's log
// lines, and fake tools that slow the final encode down.

#include "duvudado/engine/run_session.h"
#include "duvudado/engine/tools.h"
#include "duvudado/ui/main_window.h"
#include "duvudado/ui/dialogs/log_window.h"
#include "duvudado/ui/dialogs/settings_dialog.h"

#include "testkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace wintest {

// What an answered box showed.
struct Seen
{
    QString objectName;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    int count = 0;
};

// A visible message box (optionally of this object name) that is not yet
// being closed.
inline QMessageBox *visibleBox(const QString &objectName = QString())
{
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible() && (objectName.isEmpty() || box->objectName() == objectName))
            return box;
    }
    return nullptr;
}

// Answers the next box of that object name, whenever it opens (also inside a
// box's own event loop), by pressing the button `pick` chooses; an empty pick
// (nullptr) presses Escape. The timer lives as long as the returned record
// is waited on and removes itself once it has answered.
inline std::shared_ptr<Seen> answer(const QString &objectName,
                                    std::function<QAbstractButton *(QMessageBox *)> pick)
{
    auto seen = std::make_shared<Seen>();
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, objectName, pick] {
        QMessageBox *box = visibleBox(objectName);
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        seen->objectName = box->objectName();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        ++seen->count;
        if (QAbstractButton *button = pick ? pick(box) : nullptr) {
            button->click();
        } else {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &escape);
        }
    });
    timer->start();
    return seen;
}

// Each test's window starts without the queue an earlier one left behind.
inline void forgetSavedQueue()
{
    QFile::remove(duvudado::run::window_queue_path());
}

inline std::function<QAbstractButton *(QMessageBox *)> press(QMessageBox::StandardButton which)
{
    return [which](QMessageBox *box) { return box->button(which); };
}

inline std::function<QAbstractButton *(QMessageBox *)> pressText(const QString &text)
{
    return [text](QMessageBox *box) -> QAbstractButton * {
        const auto buttons = box->buttons();
        for (QAbstractButton *b : buttons)
            if (b->text() == text)
                return b;
        return nullptr;
    };
}

// Closes the next settings dialog that opens with Save or with Cancel, as a
// person would, from outside the dialog's own event loop.
inline void answerSettings(bool save)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, save] {
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget *w : tops) {
            auto *dialog = qobject_cast<duvudado::widgets::SettingsDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            timer->stop();
            timer->deleteLater();
            (save ? dialog->saveButton() : dialog->cancelButton())->click();
            return;
        }
    });
    timer->start();
}

// Answers the next file dialog: with a path it is chosen, without the dialog
// is cancelled. The dialog loads folders in the background and may put its
// own name back meanwhile, so the choice is made again until it holds.
inline void answerFileDialog(const QString &path)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path, tries] {
        QFileDialog *dialog = nullptr;
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget *w : tops)
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                dialog = d;
        if (!dialog)
            return;
        // A choice the dialog never takes is given up, so the test fails on
        // its result instead of waiting for ever.
        if (path.isEmpty() || ++*tries > 250) {
            timer->stop();
            timer->deleteLater();
            dialog->reject();
            return;
        }
        const QStringList chosen = dialog->selectedFiles();
        if (chosen.size() != 1 || QDir::cleanPath(chosen.first()) != QDir::cleanPath(path)) {
            if (dialog->fileMode() == QFileDialog::Directory) {
                // Inside the folder with nothing selected: the folder itself.
                dialog->setDirectory(path);
            } else if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
                // Typed in full, as a person may: also a name the filter
                // does not show, or a folder that does not exist.
                name->setText(path);
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start();
}

// The plain-language log as it stands.
inline QStringList friendlyLines(duvudado::main_window::MainWindow &window)
{
    return window.logWindow()->tab_text(duvudado::widgets::LogWindow::FriendlyTab).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A folder of its own under the test's work folder.
inline QString freshDir(const QString &name)
{
    static int n = 0;
    const QString dir = testkit::workDir() + QStringLiteral("/%1_%2").arg(name).arg(++n);
    QDir().mkpath(dir);
    return dir;
}

// A copy of a clip in a folder of its own, so outputs land beside it.
inline QString clipIn(const QString &dir, const QString &clip, const QString &name = QString())
{
    const QString target = QDir(dir).filePath(name.isEmpty() ? QFileInfo(clip).fileName() : name);
    QFile::copy(clip, target);
    return target;
}

// Lossless sources: every encode of them is far smaller.
inline QString losslessClip(const QString &rate)
{
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.rate = rate;
    spec.videoCodec = QStringLiteral("ffv1");
    return testkit::makeClip(spec);
}

// Fake ffmpeg that hands every call to the real one, except that the final
// encode (the only call that copies metadata) reads its input at a fifth of
// real time and writes its process id to "encode.pids" (exec keeps the id).
class SlowEncode
{
public:
    SlowEncode() : m_tools(std::make_unique<testkit::FakeTools>())
    {
        m_tools->setScript(QStringLiteral("ffprobe"), QStringLiteral("real_tool \"$@\""));
        m_tools->setScript(QStringLiteral("ffmpeg"), QStringLiteral(R"(case " $* " in
  *" -map_metadata "*) echo $$ >> "$FAKE_STATE_DIR/encode.pids"; exec "$FAKE_REAL_FFMPEG" -readrate 0.2 "$@" ;;
esac
real_tool "$@")"));
        duvudado::tools::forget_cached_answers();
    }
    ~SlowEncode()
    {
        m_tools.reset();
        duvudado::tools::forget_cached_answers();
    }
    // The final encode's process id once it has started, else 0.
    qint64 encodePid() const
    {
        QFile file(m_tools->stateDir() + QStringLiteral("/encode.pids"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        return lines.last().toLongLong();
    }
    int encodeCount() const
    {
        QFile file(m_tools->stateDir() + QStringLiteral("/encode.pids"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return static_cast<int>(file.readAll().trimmed().split('\n').size());
    }

private:
    std::unique_ptr<testkit::FakeTools> m_tools;
};

} // namespace wintest
