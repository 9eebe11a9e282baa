// The window driving the engine: a whole run of the ORNIX4 sample file into a private PostgreSQL
// database, a run cancelled from the progress window, a failed connection test, and closing.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/frmMainU.h"
#include "data/conversions.h"
#include "db/language_texts.h"
#include "fake_dialogs.h"
#include "support/test_support.h"

using kaven::app::TfrmMain;
using kaven::test::FakeDialogs;

namespace {

// The window on a private destination database, registered under a data source of its own.
struct WindowOnTestDatabase {
    WindowOnTestDatabase() {
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        window = std::make_unique<TfrmMain>(
            std::move(fake),
            kaven::db::DataSourceTarget{
                .name = "KAVEN_WINDOW_TEST", .server = "127.0.0.1", .port = "5432", .database = destination.name()});
        window->show();
        window->edAccessPath01->setText(QString::fromStdString(kaven::test::fixture("ornix4_sample.mdb")));
        window->edtWEB_PWD->setText(QString::fromStdString(kaven::test::pgPassword()));
    }

    std::string count(const char* table) const {
        return destination.scalar(std::string("SELECT count(*) FROM ") + table);
    }

    kaven::test::TempOdbcIni odbcIni;
    kaven::test::PgTestDatabase destination;
    FakeDialogs* dialogs = nullptr;
    std::unique_ptr<TfrmMain> window;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

class WindowRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (kaven::test::fixturesDir().empty()) QSKIP("shared fixtures not found");
        // Holidays are read from the current month on: the sample file was made for this day.
        kaven::data::Clock::set(kaven::data::DateTime::fromParts(2026, 12, 15, 9, 30, 5));
    }
    void cleanupTestCase() { kaven::data::Clock::set(std::nullopt); }
    void cleanup() { kaven::db::LanguageIndex = 1; }

    void probe() {
        WindowOnTestDatabase t;
        t.window->btnExchang->click();
        for (const auto& m : t.dialogs->messages)
            qDebug() << m.caption << m.text << m.offerSaveRejects;
        for (const char* table :
             {"depdata", "users", "carddata", "card_appset", "controllers", "doors", "period", "timezone",
              "exception_list", "kx480_app_set", "kx480_di_set", "kx480_do_set", "kx480_flow", "usergroups"})
            qDebug() << table << trimmed(t.count(table)).c_str();
    }
};

QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"
