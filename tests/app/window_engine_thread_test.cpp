// The window while the engine works on its own thread: Cancel in the progress window interrupts a
// delete that waits on a lock held by a web session, and the window keeps handling its events
// (timers, paints, a refused close) while the connection test loads the Access file.
#include <sys/stat.h>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/engine_thread.h"
#include "app/frmMainU.h"
#include "core/conversions.h"
#include "db/language_texts.h"
#include "fake_dialogs.h"
#include "odbc/odbc.h"
#include "support/test_support.h"

using kaven::app::TfrmMain;
using kaven::test::FakeDialogs;

namespace {

// The window on a private destination database with the ORNIX4 sample file as its source.
struct WindowOnOwnDatabase {
    WindowOnOwnDatabase() {
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        window =
            std::make_unique<TfrmMain>(std::move(fake), kaven::db::DataSourceTarget{.name = "KAVEN_ENGINE_THREAD_TEST",
                                                                                    .server = "127.0.0.1",
                                                                                    .port = "5432",
                                                                                    .database = destination.name()});
        window->show();
        window->edAccessPath01->setText(QString::fromStdString(kaven::test::fixture("ornix4_sample.mdb")));
        window->edtWEB_PWD->setText(QString::fromStdString(kaven::test::pgPassword()));
    }

    kaven::test::TempOdbcIni odbcIni;
    kaven::test::PgTestDatabase destination;
    FakeDialogs* dialogs = nullptr;
    std::unique_ptr<TfrmMain> window;
};

// A session of the live web system: it holds the doors table in a transaction of its own until
// it is released.
class WebSession {
public:
    explicit WebSession(const std::string& connectionString) : session_(connectionString, 5) {
        session_.setAutocommit(false);
        kaven::data::odbc::Statement lock(session_);
        lock.execute("LOCK TABLE doors IN ACCESS EXCLUSIVE MODE", {});
    }
    // Sessions of the database waiting for a lock, and statements running in other sessions.
    int waitingForLocks() {
        return count(
            "SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
            "WHERE NOT l.granted AND d.datname = current_database()");
    }
    int runningElsewhere() {
        return count(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' "
            "AND pid <> pg_backend_pid()");
    }
    void release() { session_.rollback(); }

private:
    int count(const char* sql) {
        kaven::data::odbc::Statement statement(session_);
        statement.execute(sql, {});
        auto rows = statement.fetchAll({{"count", kaven::data::FieldType::Integer}});
        return rows.empty() ? -1 : static_cast<int>(rows.front().front().rawInteger());
    }

    kaven::data::odbc::Session session_;
};

// Interrupts the statements in flight after 20 s unless stopped first, so that a Cancel that does
// not reach the waiting delete fails the test on its time instead of hanging it.
class LastResort {
public:
    explicit LastResort(std::shared_ptr<kaven::data::CancelToken> token)
        : thread_([this, token] {
              std::unique_lock lock(mutex_);
              if (!stopped_.wait_for(lock, std::chrono::seconds(20), [this] { return stop_; })) token->interrupt();
          }) {}
    ~LastResort() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

// A stand-in for the Access reader that waits `seconds` before it hands over to the real one.
class SlowReader {
public:
    explicit SlowReader(int seconds) {
        const char* real = std::getenv("KAVEN_MDB_READER");
        if (real != nullptr) previous_ = real;
        const std::string script = dir_.file("slow-reader");
        std::ofstream(script) << "#!/bin/sh\nsleep " << seconds << "\nexec " << kaven::test::shellQuote(previous_)
                              << " \"$@\"\n";
        ::chmod(script.c_str(), 0700);
        qputenv("KAVEN_MDB_READER", QByteArray::fromStdString(script));
    }
    ~SlowReader() { qputenv("KAVEN_MDB_READER", QByteArray::fromStdString(previous_)); }
    bool usable() const { return !previous_.empty(); }

private:
    kaven::test::TempDir dir_;
    std::string previous_;
};

}  // namespace

class WindowEngineThreadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (kaven::test::fixturesDir().empty()) QSKIP("shared fixtures not found");
        kaven::data::Clock::set(kaven::data::DateTime::fromParts(2026, 12, 15, 9, 30, 5));
    }
    void cleanupTestCase() { kaven::data::Clock::set(std::nullopt); }
    void cleanup() { kaven::db::LanguageIndex = 1; }

    void theEngineThreadCarriesCallsResultsAndErrorsAcross() {
        QObject window;
        kaven::app::EngineThread engine(window);
        QThread* windowThread = QThread::currentThread();
        bool calledOnWindowThread = false;
        int answer = 0;
        std::string engineError;
        bool workOnOwnThread = true;
        bool busyDuringWork = false;
        std::string order;
        engine.run([&] {
            workOnOwnThread = QThread::currentThread() == windowThread;
            // Tasks handed over without waiting run in their order, before the next waited call.
            engine.onWindowThreadLater([&] { order += "a"; });
            engine.onWindowThreadLater([&] { order += "b"; });
            busyDuringWork = engine.onWindowThread([&] {
                order += "c";
                return engine.busy();
            });
            answer = engine.onWindowThread([&] {
                calledOnWindowThread = QThread::currentThread() == windowThread;
                return 42;
            });
            try {
                engine.onWindowThread([] { throw std::runtime_error("the box broke"); });
            } catch (const std::runtime_error& error) {
                engineError = error.what();
            }
        });
        QVERIFY(!workOnOwnThread);
        QVERIFY(busyDuringWork);
        QCOMPARE(order, std::string("abc"));
        QVERIFY(calledOnWindowThread);
        QCOMPARE(answer, 42);
        QCOMPARE(engineError, std::string("the box broke"));
        QVERIFY(!engine.busy());

        // An error escaping the work comes out of run() on the window's thread.
        QString escaped;
        try {
            engine.run([] { throw std::runtime_error("the run broke"); });
        } catch (const std::runtime_error& error) {
            escaped = error.what();
        }
        QCOMPARE(escaped, QString("the run broke"));
        QVERIFY(!engine.busy());
    }

    void aCancelPressedBeforeTheRunClearsTheNewWindowStands() {
        struct Case {
            const char* name;
            bool pressed;
            bool afterFirstClear;
        };
        const Case cases[] = {
            {"pressed as soon as the window shows", true, true},
            {"not pressed", false, false},
        };
        for (const Case& c : cases) {
            TfrmMain w(std::make_unique<FakeDialogs>());
            w.show();
            kaven::run::Progress& progress = w.workspace().progress;
            progress.createWindow();
            QVERIFY(progress.windowExists());
            if (c.pressed) w.progressWindow()->btnCancel->click();

            progress.clearCancelRequested();
            QVERIFY2(progress.CancelRequested() == c.afterFirstClear, c.name);

            // Once the run has taken over the window, a clear drops an earlier press.
            w.progressWindow()->btnCancel->click();
            QVERIFY2(progress.CancelRequested(), c.name);
            progress.clearCancelRequested();
            QVERIFY2(!progress.CancelRequested(), c.name);
            progress.destroyWindow();
            QVERIFY(!progress.windowExists() && !progress.CancelRequested());
        }
    }

    void cancelInterruptsADeleteWaitingOnAWebSessionsLock() {
        kaven::db::LanguageIndex = 0;
        WindowOnOwnDatabase t;
        TfrmMain& w = *t.window;
        w.cbxDelete->setChecked(true);
        // The controllers, whose delete-first empties the doors first, and the time periods after
        // them, which a cancelled run never starts.
        for (int row = 0; row < 13; ++row)
            w.cdsTable->setMark(row, row == 3 || row == 5 ? "1" : "0");
        // The lock wait would last two minutes without the Cancel.
        w.setWaitLimits(120, 600);
        WebSession web(t.destination.odbcConnectionString());
        const std::uint64_t cancelledBefore = w.workspace().cancelToken->statementsInterrupted();

        // Cancel is pressed once the run's delete is seen waiting for the lock, and twice.
        QElapsedTimer sinceCancel;
        int waitingAtCancel = 0;
        QTimer cancel;
        cancel.setInterval(50);
        connect(&cancel, &QTimer::timeout, [&] {
            kaven::app::TfrmProcess* progress = w.progressWindow();
            if (progress == nullptr) return;
            waitingAtCancel = web.waitingForLocks();
            if (waitingAtCancel == 0) return;
            cancel.stop();
            sinceCancel.start();
            progress->btnCancel->click();
            progress->btnCancel->click();
        });
        cancel.start();
        LastResort lastResort(w.workspace().cancelToken);

        w.btnExchang->click();
        const qint64 cancelToEnd = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;

        QCOMPARE(waitingAtCancel, 1);
        QVERIFY2(cancelToEnd >= 0 && cancelToEnd < 5000, qPrintable(QString::number(cancelToEnd)));
        QCOMPARE(w.workspace().cancelToken->statementsInterrupted() - cancelledBefore, std::uint64_t{1});
        // Nothing of the run is left waiting or running while the web session still holds its lock.
        QCOMPARE(web.waitingForLocks(), 0);
        QCOMPARE(web.runningElsewhere(), 0);

        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        const kaven::app::MessageRequest& end = t.dialogs->messages[0];
        QCOMPARE(end.caption, QString("System Message"));
        // A cancelled run, not a failed one: the delete the cancel interrupted is no fault.
        QCOMPARE(end.text, QString("The run was cancelled. 0 record(s) had been written before that."));
        QVERIFY(end.icon == kaven::db::MessageIcon::Information);
        QVERIFY(!end.offerSaveRejects);
        QVERIFY(w.workspace().report.cancelled());

        // The window is given back.
        QVERIFY(!w.running() && !w.engineBusy());
        QVERIFY(w.progressWindow() == nullptr);
        QVERIFY(w.Panel1->isEnabled() && w.Panel2->isEnabled());
        QVERIFY(w.gbOrnix4->isEnabled() && w.pnlFunc->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!w.workspace().adoDestination1().connected());

        web.release();
        // No controller was written after the interrupted delete, and the periods never started.
        QCOMPARE(t.destination.scalar("SELECT count(*) FROM controllers"), std::string("0"));
        QCOMPARE(t.destination.scalar("SELECT count(*) FROM period"), std::string("0"));
    }

    void theWindowHandlesItsEventsWhileTheConnectionTestReadsTheSource() {
        struct Case {
            const char* name;
            const char* password;  // of the destination login; empty: the right one
            const char* message;
            bool ready;
        };
        const Case cases[] = {
            {"the test succeeds", "", "資料庫連線正確!!", true},
            {"the destination refuses the login", "not-the-Password-7", "KAVEN 資料庫連線錯誤!!", false},
        };
        for (const Case& c : cases) {
            SlowReader slow(1);
            if (!slow.usable()) QSKIP("KAVEN_MDB_READER is not set");
            WindowOnOwnDatabase t;
            TfrmMain& w = *t.window;
            if (*c.password != '\0') w.edtWEB_PWD->setText(c.password);
            // Where the engine's calls into the window land: the message box and the table list's
            // return to its first row.
            QThread* windowThread = QThread::currentThread();
            w.cdsTable->setCurrentRow(6);
            int callsElsewhere = 0;
            int callsHere = 0;
            const auto note = [&] { ++(QThread::currentThread() == windowThread ? callsHere : callsElsewhere); };
            connect(w.cdsTable, &kaven::app::CdsTable::currentRowChanged, &w, note, Qt::DirectConnection);
            t.dialogs->onMessage = [&](const kaven::app::MessageRequest&) { note(); };

            // Seen from the window's event loop while the test goes on (its settings disabled).
            int ticks = 0;
            int paints = 0;
            int closesAccepted = 0;
            // Every settings group, the table list and the buttons are disabled while the test runs.
            int regionsEnabledDuringTest = 0;
            struct PaintCounter : QObject {
                int* paints;
                bool eventFilter(QObject*, QEvent* event) override {
                    if (event->type() == QEvent::Paint) ++*paints;
                    return false;
                }
            } counter;
            counter.paints = &paints;
            QTimer watch;
            watch.setInterval(20);
            connect(&watch, &QTimer::timeout, [&] {
                if (w.gbOrnix4->isEnabled()) return;
                ++ticks;
                for (QWidget* region : std::initializer_list<QWidget*>{w.GroupBox1, w.gbPelmor, w.pnlDBG, w.pnlFunc,
                                                                       w.edtWEB_User, w.dgdTable, w.cbxDelete})
                    regionsEnabledDuringTest += region->isEnabled();
                w.sbPanel0->installEventFilter(&counter);
                w.sbPanel0->update();
                if (w.close()) ++closesAccepted;
            });
            watch.start();

            w.btnTestMSSQL->click();
            watch.stop();
            w.sbPanel0->removeEventFilter(&counter);

            // The reader waits a second: some fifty ticks, at least a few of them painted.
            QVERIFY2(ticks >= 10, qPrintable(QString("%1: %2 ticks").arg(c.name).arg(ticks)));
            QVERIFY2(paints >= 3, qPrintable(QString("%1: %2 paints").arg(c.name).arg(paints)));
            QCOMPARE(closesAccepted, 0);
            QCOMPARE(regionsEnabledDuringTest, 0);
            QCOMPARE(callsElsewhere, 0);
            QCOMPARE(callsHere, c.ready ? 2 : 1);
            QVERIFY(w.isVisible());
            QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
            QCOMPARE(t.dialogs->messages[0].text, QString::fromUtf8(c.message));
            QCOMPARE(w.workspace().connections.ConnectionsReady, c.ready);
            QCOMPARE(w.workspace().adoSource().connected(), c.ready);
            QVERIFY(!w.engineBusy());
            QVERIFY(w.gbOrnix4->isEnabled() && w.gbPelmor->isEnabled() && w.pnlFunc->isEnabled());
            QVERIFY(w.GroupBox1->isEnabled() && w.pnlDBG->isEnabled());
        }
    }
};

QTEST_MAIN(WindowEngineThreadTest)
#include "window_engine_thread_test.moc"
