/*
 * Drives AfterRunCountdown through Qt's test event loop, with a run-state lambda and a power
 * command that only records the action it receives. Each test sets seconds and action first, then
 * calls note_run_finished, which may start a count. QSignalSpy objects watch countdownStarted,
 * secondsLeftChanged and countdownEnded, while QTRY waits on the real timer. cancel or a stopped
 * batch ends the count early. A run reported as going on when time runs out ends the count without
 * calling the power command.
 */
#include "duvudado/engine/after_run.h"

#include <QSignalSpy>
#include <QtTest>

using namespace duvudado;
using run::AfterRunCountdown;
using run::PowerAction;

// The countdown after a batch: only a batch that ended by itself, with
// something in it, leads to the power action, and only when it runs out
// with no run going on.
class TestAfterRun : public QObject
{
    Q_OBJECT

private slots:
    void whoGetsACountdown_data()
    {
        QTest::addColumn<PowerAction>("action");
        QTest::addColumn<int>("ended");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("counts");
        QTest::newRow("sleep after a finished batch") << PowerAction::Sleep << 2 << false << true;
        QTest::newRow("shutdown after a finished batch") << PowerAction::Shutdown << 1 << false << true;
        // The last three rows are the cases that get no countdown: the user's own Stop, a batch
        // with zero ended runs, and PowerAction::None.
        QTest::newRow("the user's own Stop") << PowerAction::Sleep << 1 << true << false;
        QTest::newRow("nothing ended") << PowerAction::Sleep << 0 << false << false;
        QTest::newRow("nothing chosen") << PowerAction::None << 3 << false << false;
    }
    void whoGetsACountdown()
    {
        QFETCH(PowerAction, action);
        QFETCH(int, ended);
        QFETCH(bool, stopped);
        QFETCH(bool, counts);
        // The lambda never reports a run going on, so every count that runs out here reaches the
        // power command.
        AfterRunCountdown countdown([] { return false; });
        QList<PowerAction> done;
        countdown.set_power_command([&done](PowerAction a) { done.append(a); });
        countdown.set_seconds(2);
        countdown.set_action(action);
        QSignalSpy started(&countdown, &AfterRunCountdown::countdownStarted);
        QSignalSpy ticks(&countdown, &AfterRunCountdown::secondsLeftChanged);
        QSignalSpy ended_(&countdown, &AfterRunCountdown::countdownEnded);

        countdown.note_run_finished(ended, stopped);
        QCOMPARE(countdown.is_counting(), counts);
        QCOMPARE(started.size(), counts ? 1 : 0);
        if (!counts) {
            QCOMPARE(countdown.counting_action(), PowerAction::None);
            QVERIFY(done.isEmpty());
            return;
        }
        QCOMPARE(started.first().at(0).value<PowerAction>(), action);
        QCOMPARE(started.first().at(1).toInt(), 2);
        QCOMPARE(countdown.seconds_left(), 2);
        // With two seconds, exactly one tick to 1 comes before the command. The 5000 ms timeout
        // leaves room for the real timer to fire twice.
        QTRY_COMPARE_WITH_TIMEOUT(done, QList<PowerAction>{action}, 5000);
        QCOMPARE(ticks.size(), 1);
        QCOMPARE(ticks.first().at(0).toInt(), 1);
        QCOMPARE(ended_.size(), 1);
        QVERIFY(!countdown.is_counting());
    }

    // What ends a countdown early keeps the computer awake.
    void keptAwake_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stay awake") << "cancel";
        QTest::newRow("a run starts") << "run";
        QTest::newRow("a later batch that was stopped") << "stopped";
    }
    void keptAwake()
    {
        QFETCH(QString, how);
        AfterRunCountdown countdown([] { return false; });
        QList<PowerAction> done;
        countdown.set_power_command([&done](PowerAction a) { done.append(a); });
        countdown.set_seconds(1);
        countdown.set_action(PowerAction::Shutdown);
        QSignalSpy ended(&countdown, &AfterRunCountdown::countdownEnded);
        countdown.note_run_finished(1, false);
        QVERIFY(countdown.is_counting());
        if (how == QLatin1String("stopped"))
            countdown.note_run_finished(1, true);
        else
            countdown.cancel(); // the window wires a run's start to this
        QCOMPARE(ended.size(), 1);
        QVERIFY(!countdown.is_counting());
        // With the timer stopped nothing can fire any more; a second cancel
        // reports nothing.
        countdown.cancel();
        QCOMPARE(ended.size(), 1);
        QVERIFY(done.isEmpty());
    }

    // A run that is going on when the countdown runs out is never cut short.
    void neverDuringARun()
    {
        // running is captured by reference, so setting it after the count starts changes what the
        // countdown sees when it runs out.
        bool running = false;
        AfterRunCountdown countdown([&running] { return running; });
        QList<PowerAction> done;
        countdown.set_power_command([&done](PowerAction a) { done.append(a); });
        countdown.set_seconds(1);
        countdown.set_action(PowerAction::Sleep);
        QSignalSpy ended(&countdown, &AfterRunCountdown::countdownEnded);
        countdown.note_run_finished(1, false);
        running = true;
        // The count still ends and emits countdownEnded, but with a run going on the Sleep command
        // is withheld.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
        QVERIFY(done.isEmpty());

        running = false;
        // A newly finished batch starts a fresh count after the withheld one, so the same object
        // can count again.
        countdown.note_run_finished(1, false);
        QTRY_COMPARE_WITH_TIMEOUT(done, QList<PowerAction>{PowerAction::Sleep}, 5000);
    }
};

// QTEST_GUILESS_MAIN runs a core application event loop, which is all the timer needs.
QTEST_GUILESS_MAIN(TestAfterRun)
#include "tst_after_run.moc"
