// The window driving the engine: a whole run of the ORNIX4 sample file into a private PostgreSQL
// database, a run cancelled from the progress window, a failed connection test, and closing.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/frmMainU.h"
#include "core/conversions.h"
#include "db/language_texts.h"
#include "fake_dialogs.h"
#include "support/test_support.h"

using kaven::app::TfrmMain;
using kaven::test::FakeDialogs;

namespace {

// The window on a private destination database, registered under a data source of its own.
struct WindowOnTestDatabase {
    // The members are built before this body runs, so destination.name() already names an existing
    // database here. Only the window is made last, by hand, because it needs both that name and
    // the fake dialogs.
    WindowOnTestDatabase() {
        // The window takes ownership of the fake, which leaves `fake` empty after the move. The
        // raw pointer is therefore saved first; it is valid only as long as the window keeps its
        // dialogs.
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        window = std::make_unique<TfrmMain>(
            std::move(fake),
            kaven::db::DataSourceTarget{
                .name = "KAVEN_WINDOW_TEST", .server = "127.0.0.1", .port = "5432", .database = destination.name()});
        // Shown for real, since several tests ask isVisible(), isMinimized() or the focus state.
        // Source path and password are filled in here, so a test that wants other values
        // overwrites them afterwards.
        window->show();
        window->edAccessPath01->setText(QString::fromStdString(kaven::test::fixture("ornix4_sample.mdb")));
        window->edtWEB_PWD->setText(QString::fromStdString(kaven::test::pgPassword()));
    }

    // Gives the count as text, just as scalar() returns it; callers pass it through trimmed()
    // before comparing. The table name goes into the SQL unquoted, so pass plain literals.
    std::string count(const char* table) const {
        return destination.scalar(std::string("SELECT count(*) FROM ") + table);
    }

    // The order matters: members are destroyed in reverse, so the window goes first, then the
    // database, then the ODBC settings. Putting the window higher up would leave it alive after
    // its database object is gone.
    kaven::test::TempOdbcIni odbcIni;
    kaven::test::PgTestDatabase destination;
    FakeDialogs* dialogs = nullptr;
    std::unique_ptr<TfrmMain> window;
};

// Cuts newlines and spaces from the end only: "13\n" becomes "13", an empty string stays empty,
// and leading blanks or a trailing tab remain.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// QtTest calls each private slot as a test, apart from initTestCase, cleanupTestCase and cleanup.
// A click() on a button returns when its handler is done, so whatever is true only during a run
// has to be observed from inside it: by a zero-interval QTimer that fires whenever the run lets
// events through, or by the fake dialogs' onMessage callback. Both store what they see in locals,
// which are checked after the click.
class WindowRunTest : public QObject {
    Q_OBJECT

private slots:
    // A QSKIP in initTestCase skips the whole class, and it also returns at once, so the clock is
    // not touched when there are no fixtures.
    void initTestCase() {
        if (kaven::test::fixturesDir().empty()) QSKIP("shared fixtures not found");
        // Holidays are read from the current month on: the sample file was made for this day.
        kaven::data::Clock::set(kaven::data::DateTime::fromParts(2026, 12, 15, 9, 30, 5));
    }
    // Takes back the fixed time set in initTestCase.
    void cleanupTestCase() { kaven::data::Clock::set(std::nullopt); }
    // The language buttons change a global, not something inside the window, so it would carry
    // over into the next test. QtTest calls this after each test function, even a failed one, but
    // not between the cases of a loop inside a function.
    void cleanup() { kaven::db::LanguageIndex = 1; }

    // Full run with one clean end message. The checks fall into three moments: during the run
    // (timer), while the message is up (callback), and after the click has returned.
    void aRunThroughTheWindowEndsWithOkAndFillsTheDestination() {
        WindowOnTestDatabase t;
        TfrmMain& w = *t.window;
        // Every kind but the cards and their groups: the sample holds a card number the
        // destination refuses on purpose.
        w.cdsTable->setMark(2, "0");
        // Row 2 is the cards and row 4 their groups; this is why carddata and card_appset are
        // expected to hold 0 rows below.
        w.cdsTable->setMark(4, "0");
        // What the window looks like while the run goes on, seen from its event loop.
        bool progressSeen = false;
        // Unlike progressSeen, which stays true once set, this is overwritten on each tick with a
        // visible progress window. The last such tick decides, so panels unlocked too early would
        // be noticed.
        bool lockedDuringRun = false;
        QTimer watch;
        // With interval 0 the timer fires as soon as pending events are handled, which gives it a
        // chance at each point where the run processes events.
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, [&] {
            if (kaven::app::TfrmProcess* progress = w.progressWindow(); progress != nullptr && progress->isVisible()) {
                progressSeen = progressSeen || progress->windowTitle() == "Data Process";
                lockedDuringRun = !w.Panel1->isEnabled() && !w.Panel2->isEnabled();
            }
        });
        watch.start();
        QString statusAtTheEnd;
        bool lockedAtTheEnd = false;
        // Status text and lock have to be read here: by the time click() returns, the text is
        // empty and the panels are enabled again, as the checks at the end of this test require.
        t.dialogs->onMessage = [&](const kaven::app::MessageRequest&) {
            statusAtTheEnd = w.statusPanel()->text();
            lockedAtTheEnd = !w.Panel1->isEnabled();
        };

        w.btnExchang->click();
        watch.stop();

        // The number of messages is checked before messages[0] is read. QCOMPARE leaves the
        // function on a mismatch, so an empty list is not indexed.
        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        QCOMPARE(t.dialogs->messages[0].text, QString("OK!!"));
        QCOMPARE(t.dialogs->messages[0].caption, QString("System Message"));
        QVERIFY(t.dialogs->messages[0].icon == kaven::db::MessageIcon::Information);
        QVERIFY(!t.dialogs->messages[0].offerSaveRejects);
        // Nothing to show behind a details button.
        QCOMPARE(t.dialogs->messages[0].detail, QString());
        QVERIFY(progressSeen);
        QVERIFY(lockedDuringRun);
        // The last converter's progress text stays up while "OK!!" is shown.
        QCOMPARE(statusAtTheEnd, QString::fromUtf8("流程控制 7 / 7"));
        QVERIFY(lockedAtTheEnd);

        struct Count {
            const char* table;
            const char* rows;
        };
        // Rows expected in each table after the run. They belong to the sample file and to the day
        // set in initTestCase, so a change to either can change them.
        const Count counts[] = {
            {"depdata", "10"},       {"users", "12"},        {"carddata", "0"},     {"card_appset", "0"},
            {"controllers", "6"},    {"doors", "24"},        {"period", "9"},       {"timezone", "6"},
            {"exception_list", "9"}, {"kx480_app_set", "7"}, {"kx480_di_set", "4"}, {"kx480_do_set", "4"},
            {"kx480_flow", "7"},
        };
        // The table name is the failure text; the loop ends at the first table that does not
        // match.
        for (const Count& c : counts)
            QVERIFY2(trimmed(t.count(c.table)) == c.rows, c.table);

        // Everything is given back.
        QVERIFY(w.progressWindow() == nullptr);
        QVERIFY(w.Panel1->isEnabled() && w.Panel2->isEnabled());
        QCOMPARE(w.statusPanel()->text(), QString());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!w.workspace().adoSource().connected());
        QVERIFY(!w.workspace().adoDestination1().connected());
        // The run must leave the user's marks alone: row 2 was unmarked above and stays "0", row 3
        // was not touched and is still "1". The cursor of the list is back on the first row.
        QCOMPARE(w.cdsTable->rows()[2].CheckSelect, std::string("0"));
        QCOMPARE(w.cdsTable->rows()[3].CheckSelect, std::string("1"));
        QCOMPARE(w.cdsTable->currentRow(), 0);
    }

    // No marks are changed here, so the cards are included and the refused card makes the run end
    // with an error and an offer to save. The fake accepts the offer and names a file in the
    // temporary folder.
    void aRunWithFailedRecordsOffersToSaveThem() {
        WindowOnTestDatabase t;
        kaven::test::TempDir dir;
        t.dialogs->answerToSaveOffer = kaven::app::MessageAnswer::SaveRejects;
        t.dialogs->saveAnswer = QString::fromStdString(dir.file("rejected.tsv"));
        // The expected text below is English, so the language is switched before the run starts.
        t.window->btnEng->click();

        t.window->btnExchang->click();

        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        const kaven::app::MessageRequest& end = t.dialogs->messages[0];
        QCOMPARE(end.caption, QString("System Message"));
        QVERIFY(end.icon == kaven::db::MessageIcon::Error);
        // Only the beginning is compared, because the text of the first error follows it. On a
        // mismatch the whole message is printed.
        QVERIFY2(end.text.startsWith("Finished, but not everything was written:\nCardData: 1 failed, first error: "),
                 qPrintable(end.text));
        QVERIFY(end.offerSaveRejects);
        QCOMPARE(end.detail, QString());
        // One refused card does not stop the others: 13 cards are written beside the 1 reported as
        // failed, and the card groups still follow with 55 rows.
        QCOMPARE(trimmed(t.count("carddata")), std::string("13"));
        QCOMPARE(trimmed(t.count("card_appset")), std::string("55"));
        std::ifstream file(dir.file("rejected.tsv"));
        std::stringstream saved;
        saved << file.rdbuf();
        // After the header line, the refused card.
        QVERIFY2(saved.str().rfind("# table key\t", 0) == 0, saved.str().c_str());
        // The newline in front makes sure that CardData begins a line of its own and is not just
        // found somewhere in the header or in an error text.
        QVERIFY2(saved.str().find("\nCardData\t") != std::string::npos, saved.str().c_str());
        QVERIFY2(saved.str().find("ABC17") != std::string::npos, saved.str().c_str());
        // The holder's password stands masked, as in the file of the command line.
        QVERIFY2(saved.str().find("\tABC17\t4242\t0012\t***\t") != std::string::npos, saved.str().c_str());
        // Searches the whole file, so the value may not slip through in another column or inside
        // an error text either.
        QVERIFY2(saved.str().find("9999") == std::string::npos, saved.str().c_str());
    }

    void theEndMessageOfAFailedRunSpeaksTheInterfaceLanguage() {
        struct Case {
            // A pointer to member, so the table can be written before any window exists; each case
            // applies it to its own new window with `w.*c.language`.
            QPushButton* TfrmMain::*language;
            const char* start;
        };
        const Case cases[] = {
            {&TfrmMain::btnBIG5, "已完成，但有資料未寫入：\n卡片資料：1 筆失敗，第一個錯誤："},
            {&TfrmMain::btnGB, "已完成，但有资料未写入：\n卡片资料：1 笔失败，第一个错误："},
        };
        for (const Case& c : cases) {
            // A new window and database for each case, so neither rows nor messages of the
            // previous language are left over.
            WindowOnTestDatabase t;
            TfrmMain& w = *t.window;
            (w.*c.language)->click();
            // The cards alone: the sample's bad card number fails.
            for (int row = 0; row < 13; ++row)
                w.cdsTable->setMark(row, row == 2 ? "1" : "0");

            w.btnExchang->click();

            QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
            const kaven::app::MessageRequest& end = t.dialogs->messages[0];
            QVERIFY2(end.text.startsWith(QString::fromUtf8(c.start)), qPrintable(end.text));
            QVERIFY(end.offerSaveRejects);
            QCOMPARE(end.detail, QString());
        }
    }

    // Each case focuses a button, presses it and asks the accessibility interface where the focus
    // is afterwards, as a screen reader would. Success, failure and a full run are covered
    // separately, since each may lock and unlock the window on its own path.
    void theKeyboardIsBackOnThePressedButtonAfterEveryTestAndRun() {
        struct Case {
            const char* name;
            QPushButton* TfrmMain::*button;
            const char* destinationPassword;  // empty: the right one
            const char* message;
        };
        const Case cases[] = {
            {"connection test", &TfrmMain::btnTestMSSQL, "", "資料庫連線正確!!"},
            {"failed connection test", &TfrmMain::btnTestMSSQL, "not-the-Password-7", "KAVEN 資料庫連線錯誤!!"},
            {"run", &TfrmMain::btnExchang, "", "OK!!"},
        };
        for (const Case& c : cases) {
            WindowOnTestDatabase t;
            TfrmMain& w = *t.window;
            // Qt gives the keyboard focus only to a widget in the active window; without this the
            // focused state could not become true.
            QApplication::setActiveWindow(&w);
            // The right password is already in the field from the constructor, so an empty entry
            // means leave it alone.
            if (*c.destinationPassword != '\0') w.edtWEB_PWD->setText(c.destinationPassword);
            // The departments only.
            for (int row = 0; row < 13; ++row)
                w.cdsTable->setMark(row, row == 0 ? "1" : "0");
            QPushButton* button = w.*c.button;
            // click() from code does not move the focus the way a mouse press can, so the starting
            // point has to be set explicitly.
            button->setFocus();

            button->click();

            QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
            QVERIFY2(t.dialogs->messages[0].text == QString::fromUtf8(c.message),
                     qPrintable(t.dialogs->messages[0].text));
            QAccessibleInterface* pressed = QAccessible::queryAccessibleInterface(button);
            // On failure the text names the widget that has the focus instead, or "nothing" if
            // there is none.
            QVERIFY2(pressed->state().focused,
                     qPrintable(QString("%1: the focus is on %2")
                                    .arg(c.name, QApplication::focusWidget() != nullptr
                                                     ? QApplication::focusWidget()->objectName()
                                                     : QString("nothing"))));
            QVERIFY2(!QAccessible::queryAccessibleInterface(w.btnEng)->state().focused, c.name);
            // The marks and the language are as they were.
            QCOMPARE(w.cdsTable->rows()[3].CheckSelect, std::string("0"));
            QCOMPARE(kaven::db::LanguageIndex, 1);
        }
    }

    void theMainWindowIsShownAgainBeforeTheEndMessageOfARun() {
        WindowOnTestDatabase t;
        TfrmMain& w = *t.window;
        // Departments, holders and controllers: a run that ends with "OK!!".
        for (int row = 0; row < 13; ++row)
            w.cdsTable->setMark(row, row == 0 || row == 1 || row == 3 ? "1" : "0");
        // The main window is minimised while the progress window shows, as a window manager does
        // with a dialog's whole family.
        bool minimisedDuringRun = false;
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, [&] {
            // Minimises once and then keeps out of the way. Without the second condition the timer
            // could minimise the window again after the run has restored it, and the test would
            // fail for its own doing.
            if (w.progressWindow() == nullptr || minimisedDuringRun) return;
            w.showMinimized();
            // Set from the real window state, so the next tick tries again if the request has not
            // taken effect yet.
            minimisedDuringRun = w.isMinimized();
        });
        watch.start();
        // Both start with the failing value: if the callback were not called, the checks below
        // would fail instead of passing unnoticed.
        bool minimisedAtTheMessage = true;
        bool visibleAtTheMessage = false;
        t.dialogs->onMessage = [&](const kaven::app::MessageRequest&) {
            minimisedAtTheMessage = w.isMinimized();
            visibleAtTheMessage = w.isVisible();
        };

        w.btnExchang->click();
        watch.stop();

        QVERIFY(minimisedDuringRun);
        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        QCOMPARE(t.dialogs->messages[0].text, QString("OK!!"));
        QVERIFY(!minimisedAtTheMessage);
        QVERIFY(visibleAtTheMessage);
    }

    // Replays scripted answers. In "unwritable, then saved" the end message is accepted, the first
    // path fails, an error message appears, the end message returns and is accepted again, and the
    // second path works: 3 messages, 2 save dialogs, file present. A successful save brings no
    // further message.
    void aCancelledSaveDialogLeadsBackToTheEndMessage() {
        struct Case {
            const char* name;
            // Answers to the offers to save, in order. The error about an unwritable file makes no
            // such offer, so the last case has two answers here for its three messages.
            std::vector<kaven::app::MessageAnswer> offerAnswers;
            std::vector<const char*> files;  // answers of the save dialog: nullptr cancels, "" a file in the folder
            std::size_t messages;
            int saveDialogs;
            bool saved;
        };
        using kaven::app::MessageAnswer;
        const Case cases[] = {
            {"cancelled, then OK", {MessageAnswer::SaveRejects, MessageAnswer::Ok}, {nullptr}, 2, 1, false},
            {"cancelled, then saved",
             {MessageAnswer::SaveRejects, MessageAnswer::SaveRejects},
             {nullptr, ""},
             2,
             2,
             true},
            // A file that cannot be written says so, then the end message comes back.
            {"unwritable, then saved",
             {MessageAnswer::SaveRejects, MessageAnswer::SaveRejects},
             {"/nonexistent-folder/rejected.tsv", ""},
             3,
             2,
             true},
        };
        for (const Case& c : cases) {
            WindowOnTestDatabase t;
            TfrmMain& w = *t.window;
            kaven::test::TempDir dir;
            for (int row = 0; row < 13; ++row)
                w.cdsTable->setMark(row, row == 2 ? "1" : "0");
            // Queues of answers replace the single answerToSaveOffer and saveAnswer used above,
            // because here the same question comes twice and must be answered differently.
            t.dialogs->saveOfferAnswers.assign(c.offerAnswers.begin(), c.offerAnswers.end());
            // Translates the table: nullptr becomes nullopt, the cancelled dialog; "" becomes
            // rejected.tsv in this case's folder, which is not known when the table is written;
            // other text is used as the path itself.
            for (const char* file : c.files)
                t.dialogs->saveAnswers.push_back(file == nullptr ? std::nullopt
                                                 : *file == '\0'
                                                     ? std::optional(QString::fromStdString(dir.file("rejected.tsv")))
                                                     : std::optional(QString(file)));

            w.btnExchang->click();

            QVERIFY2(t.dialogs->messages.size() == c.messages,
                     qPrintable(QString("%1: %2 messages").arg(c.name).arg(t.dialogs->messages.size())));
            QVERIFY2(t.dialogs->saveDialogs == c.saveDialogs, c.name);
            // The first and the last message are the end message with its offer to save.
            for (const kaven::app::MessageRequest* end : {&t.dialogs->messages.front(), &t.dialogs->messages.back()}) {
                QVERIFY2(end->offerSaveRejects, c.name);
                QVERIFY2(end->text.startsWith(QString::fromUtf8("已完成，但有資料未寫入：")), c.name);
            }
            // With three messages, the middle one is the write error. It must not offer to save,
            // or it could be mistaken for the end message.
            if (c.messages == 3)
                QVERIFY2(t.dialogs->messages[1].caption == "Wrong Message" && !t.dialogs->messages[1].offerSaveRejects,
                         c.name);
            // good() right after opening tells whether the file exists and can be read. The folder
            // is new for each case, so a file from an earlier case cannot make this true.
            std::ifstream file(dir.file("rejected.tsv"));
            QVERIFY2(file.good() == c.saved, c.name);
        }
    }

    // The attempt to close is made from the timer, while the run is still inside click(). The
    // refusal has to appear in the status bar, be available to a screen reader, and be gone after
    // the run.
    void closingTheWindowDuringARunIsRefusedAndSaysWhy() {
        struct Case {
            QPushButton* TfrmMain::*language;
            const char* refusal;
        };
        const Case cases[] = {
            {&TfrmMain::btnBIG5, "轉換進行中，無法關閉視窗。如要停止轉換，請按進度視窗中的「取消」。"},
            {&TfrmMain::btnEng,
             "The window cannot be closed while a conversion run goes on. To stop the run, press Cancel in the "
             "progress window."},
            {&TfrmMain::btnGB, "转换进行中，无法关闭窗口。如要停止转换，请按进度窗口中的“取消”。"},
        };
        for (const Case& c : cases) {
            WindowOnTestDatabase t;
            TfrmMain& w = *t.window;
            (w.*c.language)->click();
            for (int row = 0; row < 13; ++row)
                w.cdsTable->setMark(row, row <= 3 ? "1" : "0");
            bool tried = false;
            bool closed = false;
            QString said;
            QString readOut;
            QTimer watch;
            watch.setInterval(0);
            connect(&watch, &QTimer::timeout, [&] {
                // One attempt, as soon as there is a progress window. `tried` is set before
                // close(), so a tick arriving from inside close() does not start a second one.
                if (tried || w.progressWindow() == nullptr) return;
                tried = true;
                closed = w.close();
                // Text in a hidden label does not count as said: it is recorded as empty, and the
                // comparison below fails.
                said = w.sbNotice->isVisible() ? w.sbNotice->text() : QString();
                readOut = QAccessible::queryAccessibleInterface(w.sbNotice)->text(QAccessible::Name);
            });
            watch.start();

            w.btnExchang->click();
            watch.stop();

            QVERIFY(tried);
            QVERIFY(!closed);
            QCOMPARE(said, QString::fromUtf8(c.refusal));
            QCOMPARE(readOut, QString::fromUtf8(c.refusal));
            QVERIFY(w.isVisible());
            // The single message is the run's end message; the refusal itself must not open a
            // dialog.
            QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
            // Once the run has ended the window closes, and the status bar no longer says it does not.
            QVERIFY(!w.sbNotice->isVisible());
            QCOMPARE(w.sbNotice->text(), QString());
            // close() returns true only if the window accepts it, so the refusal was tied to the
            // run and has not stuck.
            QVERIFY(w.close());
        }
    }

    void aTrimmedUserNameLogsInAndIsWrittenBackTrimmed() {
        WindowOnTestDatabase t;
        TfrmMain& w = *t.window;
        // Blanks on both sides and a tab, so trimming only one end or only spaces would not be
        // enough. The path is padded the same way after its clean form has been kept for
        // comparison.
        w.edtWEB_User->setText(" postgres\t ");
        const QString path = w.edAccessPath01->text();
        w.edAccessPath01->setText("  " + path + " ");
        const QString password = w.edtWEB_PWD->text();

        w.btnTestMSSQL->click();

        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        QCOMPARE(t.dialogs->messages[0].text, QString::fromUtf8("資料庫連線正確!!"));
        QCOMPARE(t.dialogs->messages[0].detail, QString());
        QVERIFY(w.workspace().connections.ConnectionsReady);
        // The fields themselves must show the trimmed values, not just the login use them.
        QCOMPARE(w.edtWEB_User->text(), QString("postgres"));
        QCOMPARE(w.edAccessPath01->text(), path);
        // A password stays as typed.
        QCOMPARE(w.edtWEB_PWD->text(), password);
    }

    void cancelInTheProgressWindowStopsTheRunBeforeItsNextRecord() {
        WindowOnTestDatabase t;
        TfrmMain& w = *t.window;
        QTimer cancel;
        cancel.setInterval(0);
        connect(&cancel, &QTimer::timeout, [&] {
            // Cancels at the first tick with a progress window, early enough that no record is
            // written: the end message must say 0.
            if (kaven::app::TfrmProcess* progress = w.progressWindow()) {
                // The second click imitates an impatient user; it must neither fail nor lead to a
                // second message.
                progress->btnCancel->click();
                progress->btnCancel->click();
                // One cancel is enough, and stopping here keeps the timer from touching the
                // progress window again.
                cancel.stop();
            }
        });
        cancel.start();

        w.btnExchang->click();

        // The report outlives the run in the window's workspace, so it can still be asked after
        // the progress window is gone.
        QVERIFY(w.workspace().report.cancelled());
        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        // The end message says the run was cancelled, in the interface language, and how much it wrote.
        QCOMPARE(t.dialogs->messages[0].text, QString::fromUtf8("轉換已取消。取消前已寫入 0 筆資料。"));
        QVERIFY(t.dialogs->messages[0].icon == kaven::db::MessageIcon::Information);
        QVERIFY(!t.dialogs->messages[0].offerSaveRejects);
        for (const char* table : {"users", "carddata", "controllers", "period", "kx480_flow"})
            QVERIFY2(trimmed(t.count(table)) == "0", table);
        QVERIFY(w.progressWindow() == nullptr);
        QVERIFY(w.Panel1->isEnabled());
    }

    // A failed login must give one message, with the cause in its detail, and leave the window
    // usable. Run in two languages because the main text is translated.
    void aRefusedDestinationLoginShowsOneErrorWithItsDetailButNoPassword() {
        struct Case {
            QPushButton* TfrmMain::*language;
            const char* text;
        };
        const Case cases[] = {
            {&TfrmMain::btnBIG5, "KAVEN 資料庫連線錯誤!!"},
            {&TfrmMain::btnEng, "KAVEN DataBase Connect Error!!"},
        };
        for (const Case& c : cases) {
            WindowOnTestDatabase t;
            TfrmMain& w = *t.window;
            (w.*c.language)->click();
            w.edtWEB_PWD->setText("not-the-Password-7");

            w.btnTestMSSQL->click();

            QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
            const kaven::app::MessageRequest& shown = t.dialogs->messages[0];
            QCOMPARE(shown.text, QString::fromUtf8(c.text));
            QCOMPARE(shown.caption, QString("Wrong Message"));
            QVERIFY(shown.icon == kaven::db::MessageIcon::Error);
            QVERIFY(!shown.detail.isEmpty());
            // The detail may carry text from the driver or the connection settings, so the typed
            // password is searched for in it. The distinctive value makes a chance match unlikely.
            QVERIFY2(!shown.detail.contains("not-the-Password-7"), qPrintable(shown.detail));
            QVERIFY(!w.workspace().connections.ConnectionsReady);
            QVERIFY(w.gbOrnix4->isEnabled() && w.gbPelmor->isEnabled() && w.pnlFunc->isEnabled());
        }
    }

    void aFailedPreflightShowsItsOneMessageWritesNothingAndGivesTheWindowBack() {
        WindowOnTestDatabase t;
        TfrmMain& w = *t.window;
        t.window->btnEng->click();
        // Breaks the private database on purpose: the run expects period.start_time, which now has
        // another name. The expected message names that table and column.
        t.destination.exec("ALTER TABLE period RENAME COLUMN start_time TO starts_at");
        bool progressSeen = false;
        QTimer watch;
        watch.setInterval(0);
        // Stays true once set, so even a progress window that appeared for a single tick would be
        // noticed.
        connect(&watch, &QTimer::timeout, [&] { progressSeen = progressSeen || w.progressWindow() != nullptr; });
        watch.start();

        w.btnExchang->click();
        watch.stop();

        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        const kaven::app::MessageRequest& shown = t.dialogs->messages[0];
        QCOMPARE(shown.text, QString("Nothing was converted: the run would not find everything it needs. Put the "
                                     "following right, then start again.\nKAVEN database:\n"
                                     "  Timer: table period: column start_time: missing"));
        QCOMPARE(shown.caption, QString("Wrong Message"));
        QVERIFY(shown.icon == kaven::db::MessageIcon::Error);
        QVERIFY(!shown.offerSaveRejects);
        QVERIFY(w.workspace().report.preflightFailed());
        // Not even the closing user pass ran: no department, no user, no number taken.
        for (const char* table : {"depdata", "users", "usergroups", "controllers", "doors", "kx480_flow"})
            QVERIFY2(trimmed(t.count(table)) == "0", table);
        // In PostgreSQL, last_value is NULL until a sequence has handed out a number, and a
        // rollback does not take that number back. This therefore also catches inserts that were
        // tried and rolled back, which the empty tables above cannot show.
        QCOMPARE(trimmed(t.destination.scalar("SELECT count(*) FROM pg_sequences WHERE last_value IS NOT NULL")),
                 std::string("0"));
        QVERIFY(!progressSeen);
        QVERIFY(w.Panel1->isEnabled() && w.Panel2->isEnabled());
        QCOMPARE(w.statusPanel()->text(), QString());
        QVERIFY(!w.workspace().adoSource().connected());
        QVERIFY(!w.workspace().adoDestination1().connected());
    }

    void theConnectionTestSaysWhenTheSourceHasTheOtherProductsTables() {
        WindowOnTestDatabase t;
        TfrmMain& w = *t.window;
        w.rbtnPELMOR40->setChecked(true);
        // The second path field belongs to the PELMOR-40 choice. It gets the ORNIX4 sample, so the
        // file opens but holds the other product's tables.
        w.edAccessPath02->setText(QString::fromStdString(kaven::test::fixture("ornix4_sample.mdb")));

        w.btnTestMSSQL->click();

        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        const kaven::app::MessageRequest& shown = t.dialogs->messages[0];
        QCOMPARE(shown.text, QString::fromUtf8("資料庫連線正確!!"));
        QVERIFY(shown.icon == kaven::db::MessageIcon::None);
        // The mismatch is a hint and not an error: the main text still reports success, the icon
        // is None, and the connections count as ready.
        QCOMPARE(shown.detail,
                 QString::fromUtf8("來源資料庫的資料表屬於 ORNIX4，而不是 PELMOR-40：請選擇 ORNIX4 作為來源"
                                   "（視窗中的「ORNIX4 or ORNIX4-NET or W614.27」選項，命令列的 "
                                   "--source ornix4）。"));
        QVERIFY(w.workspace().connections.ConnectionsReady);
    }

    void aSuccessfulTestSaysSoAndClosingTheWindowClosesBothConnections() {
        WindowOnTestDatabase t;
        TfrmMain& w = *t.window;
        // Moved away from the first row, so that finding row 0 after the test really shows that
        // the list was reset.
        w.cdsTable->setCurrentRow(6);

        w.btnTestMSSQL->click();

        QCOMPARE(t.dialogs->messages.size(), std::size_t{1});
        QCOMPARE(t.dialogs->messages[0].text, QString::fromUtf8("資料庫連線正確!!"));
        QCOMPARE(t.dialogs->messages[0].caption, QString::fromUtf8("系統訊息"));
        QVERIFY(t.dialogs->messages[0].icon == kaven::db::MessageIcon::None);
        QCOMPARE(t.dialogs->messages[0].detail, QString());
        QVERIFY(w.workspace().connections.ConnectionsReady);
        QCOMPARE(w.cdsTable->currentRow(), 0);
        // A successful test leaves both connections open, unlike a run, which closes them at its
        // end. Closing the window is what must release them here.
        QVERIFY(w.workspace().adoSource().connected());
        QVERIFY(w.workspace().adoDestination1().connected());

        QVERIFY(w.close());

        // The window object still exists after close(), since the test structure owns it, so its
        // workspace can be asked about the connections.
        QVERIFY(!w.workspace().adoSource().connected());
        QVERIFY(!w.workspace().adoDestination1().connected());
    }
};

// Supplies main() with the application object that widgets need. The .moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header; without it the
// class's meta-object code would be missing at link time.
QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"
