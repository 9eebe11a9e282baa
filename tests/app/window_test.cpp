// The main window without databases: start state, modes, dialogs, layout arithmetic, languages,
// the table list's marks, cursor and pictures, and the progress window.
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QWheelEvent>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/frmMainU.h"
#include "app/frmProcessU.h"
#include "app/table_list.h"
#include "db/language_texts.h"
#include "fake_dialogs.h"

using kaven::app::CdsTable;
using kaven::app::TfrmMain;
using kaven::app::TfrmProcess;
using kaven::test::FakeDialogs;

namespace {

const QColor kSky(166, 202, 240);

QColor baseOf(const QLineEdit* box) { return box->palette().color(QPalette::Base); }

std::vector<std::string> marksOf(const CdsTable& table) {
    std::vector<std::string> marks;
    for (const CdsTable::Row& row : table.rows())
        marks.push_back(row.CheckSelect);
    return marks;
}

std::vector<std::string> marks(const char* pattern) {
    std::vector<std::string> result;
    for (const char* c = pattern; *c != '\0'; ++c)
        result.emplace_back(1, *c);
    return result;
}

void setMarks(CdsTable& table, const char* pattern) {
    for (int row = 0; pattern[row] != '\0'; ++row)
        table.setMark(row, std::string(1, pattern[row]));
}

QString captionOf(const QWidget* widget) {
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    return widget->property("text").toString();
}

void wheel(QWidget* target, int distance) {
    QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, distance),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private:
    FakeDialogs* dialogs = nullptr;
    std::unique_ptr<TfrmMain> window;

    TfrmMain& shown() {
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        window = std::make_unique<TfrmMain>(std::move(fake));
        window->show();
        QApplication::setActiveWindow(window.get());
        return *window;
    }

private slots:
    void initTestCase() { qunsetenv("KAVEN_DB_PASSWORD"); }

    void cleanup() {
        window.reset();
        kaven::db::LanguageIndex = 1;
    }

    void startsInTraditionalChineseWithItsFont() {
        TfrmMain& w = shown();
        QCOMPARE(kaven::db::LanguageIndex, 1);
        struct Case {
            const char* control;
            const char* caption;
        };
        const Case cases[] = {
            {"btnExchang", "確定(轉換)"},
            {"btnTestMSSQL", "資料庫連線測試"},
            {"btnClose", "離開"},
            {"btnEng", "English"},
            {"pnlTableName", "資料表清單"},
            {"rbutAccess01", "Microsoft Access 資料庫路徑設定"},
            {"rbutAccess02", "Microsoft Access 資料庫路徑設定"},
            {"rbutMSQL02", "Microsoft SQL 資料庫伺服器設定"},
            {"lblAccessPath01", "Microsoft Access 檔案路徑："},
            {"lblAccessPassword02", "資料庫密碼："},
            {"lblSQLIP02", "　　伺服器："},
            {"lblSQLID02", "　登入名稱："},
            {"lblSQLPassword02", "　　　密碼："},
            {"lblSQLDatabase02", "　　資料庫："},
            {"chkWinSec02", "使用Windows驗證："},
            {"cbxDelete", "轉換前先刪除 KAVEN DB(PostgreSQL) 內的資料"},
            {"rtnHolderNo", "員工工號依編號欄位轉換"},
            {"rtnJobTitle", "員工工號依工號欄位轉換"},
            // Not translated.
            {"rbtnORNIX4", "ORNIX4 or ORNIX4-NET or W614.27"},
            {"rbtnPELMOR40", "PELMOR-40"},
            {"gbOrnix4", "ORNIX4 or ORNIX4-NET or W614.27"},
            {"gbPelmor", "PELMOR-40"},
            {"Label1", "PostgreSQL User name ："},
            {"Label2", "PostgreSQL Password ："},
            {"btnOpenAccess01", "..."},
        };
        for (const Case& c : cases) {
            const auto* control = w.findChild<QWidget*>(c.control);
            QVERIFY2(control != nullptr, c.control);
            QVERIFY2(captionOf(control) == QString::fromUtf8(c.caption), c.control);
        }
        QCOMPARE(w.windowTitle(), QString("To KAVEN DataBase [2012-07-18] [V0101]"));
        QCOMPARE(w.cdsTable->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("資料表名稱"));
        QCOMPARE(w.cdsTable->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("選擇"));

        // The window's font is the stand-in for 細明體, size 12, and it is installed.
        QCOMPARE(w.font().family(), QString("AR PL UMing TW"));
        QCOMPARE(w.font().pointSize(), 12);
        QCOMPARE(QFontInfo(w.lblSQLIP02->font()).family(), QString("AR PL UMing TW"));
        QCOMPARE(w.palette().color(QPalette::WindowText), QColor(Qt::black));
        // Controls with a font of their own keep it.
        QCOMPARE(w.btnEng->font().family(), QString("DejaVu Sans"));
        QCOMPARE(w.btnEng->palette().color(QPalette::ButtonText), QColor(Qt::red));
        QCOMPARE(w.pnlTableName->font().pointSize(), 10);
        QCOMPARE(w.pnlTableName->palette().color(QPalette::Window), QColor(Qt::blue));
        QCOMPARE(w.pnlTableName->palette().color(QPalette::WindowText), QColor(Qt::white));
        for (QPushButton* picture : {w.btnGB, w.btnBIG5}) {
            QVERIFY(picture->text().isEmpty());
            QCOMPARE(picture->iconSize(), QSize(34, 16));
            QCOMPARE(picture->icon().pixmap(34, 16).size(), QSize(34, 16));
        }
    }

    void startsWithTheDefaultSettingsInAccessMode() {
        TfrmMain& w = shown();
        struct TextCase {
            QLineEdit* box;
            const char* text;
            int maxLength;
            bool password;
        };
        const TextCase boxes[] = {
            {w.edtWEB_User, "postgres", 40, false},
            {w.edtWEB_PWD, "quillmot", 40, true},
            {w.edAccessPath01, "C:\\Program Files\\ORNIX4-V3\\Roster9.mdb", 32767, false},
            {w.edAccessPassword01, "", 32767, true},
            {w.edAccessPath02, "C:\\Program Files\\PELMOR-40\\PELMOR.mdb", 32767, false},
            {w.edAccessPassword02, "", 32767, true},
            {w.edSQLIP02, "127.0.0.1", 80, false},
            {w.edSQLID02, "", 40, false},
            {w.edSQLPassword02, "", 40, true},
            {w.edSQLDatabase02, "PELMOR", 40, false},
        };
        for (const TextCase& c : boxes) {
            const QByteArray name = c.box->objectName().toUtf8();
            QVERIFY2(c.box->text() == QString::fromUtf8(c.text), name);
            QVERIFY2(c.box->maxLength() == c.maxLength, name);
            QVERIFY2((c.box->echoMode() == QLineEdit::Password) == c.password, name);
            if (c.password)
                QVERIFY2(c.box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, c.box) == '*', name);
        }
        QVERIFY(w.rbtnORNIX4->isChecked());
        QVERIFY(!w.rbtnPELMOR40->isChecked());
        QVERIFY(!w.cbxDelete->isChecked());
        QVERIFY(w.rbutAccess01->isChecked());
        QVERIFY(w.rtnHolderNo->isChecked());
        QVERIFY(w.rbutAccess02->isChecked());
        QVERIFY(!w.rbutMSQL02->isChecked());
        QVERIFY(w.chkWinSec02->isChecked());
        QVERIFY(!w.workspace().connections.ConnectionsReady);
        QVERIFY(w.workspace().connections.AnnounceConnectOk);

        // Access mode of group 02: the server controls are hidden, their boxes read-only in sky blue.
        struct ModeCase {
            QLineEdit* box;
            bool editable;
            bool visible;
        };
        const ModeCase modes[] = {
            {w.edAccessPath01, true, true},     {w.edAccessPassword01, true, true}, {w.edAccessPath02, true, true},
            {w.edAccessPassword02, true, true}, {w.edSQLIP02, false, false},        {w.edSQLID02, false, false},
            {w.edSQLPassword02, false, false},  {w.edSQLDatabase02, false, false},
        };
        const QColor window = QApplication::palette().color(QPalette::Base);
        QVERIFY(window != kSky);
        for (const ModeCase& c : modes) {
            const QByteArray name = c.box->objectName().toUtf8();
            QVERIFY2(c.box->isReadOnly() == !c.editable, name);
            QVERIFY2(baseOf(c.box) == (c.editable ? window : kSky), name);
            QVERIFY2(c.box->isVisible() == c.visible, name);
        }
        QVERIFY(!w.chkWinSec02->isVisible());
        QVERIFY(!w.lblSQLIP02->isVisible());
        QVERIFY(w.btnOpenAccess01->isEnabled() && w.btnOpenAccess02->isEnabled());

        // The table list: the thirteen keys, every row selected, labels in Traditional Chinese.
        const std::vector<std::pair<std::string, std::string>> rows = {
            {"DepartmentData", "部門"},  {"HolderData", "員工"},         {"CardData", "卡片資料"},
            {"DeviceUnit", "裝置"},      {"CardAppSet", "卡片應用群組"}, {"Timer", "時段"},
            {"TimeZone", "時區"},        {"HolidayDataType", "假日"},    {"KX480Door", "門區"},
            {"KX480AppSet", "應用群組"}, {"KX480DiSet", "警報群組"},     {"KX480DoSet", "控制群組"},
            {"KX480Flow", "流程控制"},
        };
        QCOMPARE(w.cdsTable->rows().size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(w.cdsTable->rows()[i].TableName, rows[i].first);
            QCOMPARE(w.cdsTable->rows()[i].Name, rows[i].second);
            QCOMPARE(w.cdsTable->rows()[i].CheckSelect, std::string("1"));
        }
        QCOMPARE(w.cdsTable->currentRow(), 0);
    }

    void layoutHasItsFixedSizes() {
        TfrmMain& w = shown();
        QCOMPARE(w.size(), QSize(800, 720));
        QCOMPARE(w.pnlFunc->height(), 36);
        QCOMPARE(w.pnlDBG->width(), 200);
        QCOMPARE(w.Splitter1->widget(0), w.pnlDBG);
        QCOMPARE(w.Splitter1->widget(1), w.Panel2);
        QCOMPARE(w.GroupBox1->geometry(), QRect(0, 0, w.Panel2->width(), 144));
        QCOMPARE(w.gbOrnix4->geometry(), QRect(0, 170, w.Panel2->width(), 167));
        QCOMPARE(w.gbPelmor->geometry(), QRect(0, 363, w.Panel2->width(), w.Panel2->height() - 363));
        QCOMPARE(w.sbMain->geometry().bottom(), w.rect().bottom());
        QCOMPARE(w.dgdTable->columnWidth(0), 104);
        QCOMPARE(w.dgdTable->columnWidth(1), 59);
        QCOMPARE(w.dgdTable->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(w.dgdTable->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(w.dgdTable->verticalHeader()->isVisible());
        QCOMPARE(w.cdsTable->data(w.cdsTable->index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(w.cdsTable->data(w.cdsTable->index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(w.cdsTable->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(w.btnOpenAccess01->toolTip(), QString::fromUtf8("選擇 ORNIX4 資料庫檔案路徑"));
        QCOMPARE(w.btnOpenAccess02->toolTip(), QString::fromUtf8("選擇 ORNIX4 資料庫檔案路徑"));
        QCOMPARE(w.btnExchang->toolTip(), QString::fromUtf8("確定"));
        QCOMPARE(w.btnClose->toolTip(), QString::fromUtf8("離開"));
    }

    void sourceProductButtonsPutGroup01BackInAccessModeOnly() {
        TfrmMain& w = shown();
        for (QRadioButton* product : {w.rbtnPELMOR40, w.rbtnORNIX4}) {
            // Group 01 knocked out of Access mode, group 02 in SQL Server mode.
            w.rbutMSQL02->click();
            w.rbutAccess01->setAutoExclusive(false);
            w.rbutAccess01->setChecked(false);
            w.rbutAccess01->setAutoExclusive(true);
            w.edAccessPath01->hide();
            w.lblAccessPassword01->hide();
            w.edAccessPassword01->setReadOnly(true);
            w.btnOpenAccess01->setEnabled(false);

            product->click();

            QVERIFY(product->isChecked());
            QVERIFY(w.rbutAccess01->isChecked());
            QVERIFY(w.edAccessPath01->isVisible());
            QVERIFY(w.lblAccessPassword01->isVisible());
            QVERIFY(!w.edAccessPassword01->isReadOnly());
            QVERIFY(w.btnOpenAccess01->isEnabled());
            // Group 02 is left alone.
            QVERIFY(w.rbutMSQL02->isChecked());
            QVERIFY(!w.edAccessPath02->isVisible());
            QVERIFY(w.edSQLIP02->isVisible());
        }
    }

    void sqlServerModeAndTheIntegratedSecurityRule() {
        struct Case {
            bool integrated;
            bool loginEditable;
            bool focusOnUser;
        };
        for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
            TfrmMain& w = shown();
            w.btnClose->setFocus();
            w.chkWinSec02->setChecked(c.integrated);

            w.rbutMSQL02->click();

            QVERIFY(!w.rbutAccess02->isChecked());
            QVERIFY(w.rbutMSQL02->isChecked());
            for (QWidget* hidden : std::initializer_list<QWidget*>{w.edAccessPath02, w.edAccessPassword02,
                                                                   w.lblAccessPath02, w.btnOpenAccess02})
                QVERIFY(!hidden->isVisible());
            for (QWidget* visible : std::initializer_list<QWidget*>{w.edSQLIP02, w.chkWinSec02, w.edSQLID02,
                                                                    w.lblSQLDatabase02, w.edSQLDatabase02})
                QVERIFY(visible->isVisible());
            QVERIFY(w.edAccessPath02->isReadOnly());
            QCOMPARE(baseOf(w.edAccessPassword02), kSky);
            QVERIFY(!w.btnOpenAccess02->isEnabled());
            QVERIFY(!w.edSQLIP02->isReadOnly());
            QVERIFY(!w.edSQLDatabase02->isReadOnly());
            QVERIFY(baseOf(w.edSQLDatabase02) != kSky);
            for (QLineEdit* login : {w.edSQLID02, w.edSQLPassword02}) {
                QCOMPARE(!login->isReadOnly(), c.loginEditable);
                QCOMPARE(baseOf(login) == kSky, !c.loginEditable);
            }
            QCOMPARE(w.focusWidget() == w.edSQLID02, c.focusOnUser);

            // Ticking the box by hand applies the rule the other way round.
            w.btnClose->setFocus();
            w.chkWinSec02->click();
            for (QLineEdit* login : {w.edSQLID02, w.edSQLPassword02})
                QCOMPARE(!login->isReadOnly(), !c.loginEditable);
            QCOMPARE(w.focusWidget() == w.edSQLID02, !c.focusOnUser);

            // Back to Access mode: every server box read-only in sky blue again.
            w.rbutAccess02->click();
            for (QLineEdit* box : {w.edSQLIP02, w.edSQLID02, w.edSQLPassword02, w.edSQLDatabase02}) {
                QVERIFY(box->isReadOnly());
                QCOMPARE(baseOf(box), kSky);
            }
            QVERIFY(w.edAccessPath02->isVisible() && !w.edAccessPath02->isReadOnly());
            cleanup();
        }
    }

    void openFileDialogsStartFromTheTypedFileThenTheDefaultThenTheLastResort() {
        struct Case {
            bool group01;
            QString typed;
            QStringList existing;
            std::optional<QString> chosen;
            QString directory;
            QString fileName;
            QString afterwards;
        };
        const Case cases[] = {
            {true,
             "/data/site/roster.mdb",
             {"/data/site/roster.mdb"},
             QString("/data/new/Roster9.mdb"),
             "/data/site",
             "roster.mdb",
             "/data/new/Roster9.mdb"},
            {true,
             "/nowhere/x.mdb",
             {"C:\\Program Files\\ORNIX4-V3\\Roster9.mdb"},
             std::nullopt,
             "C:\\Program Files\\ORNIX4-V3\\",
             "C:\\Program Files\\ORNIX4-V3\\Roster9.mdb",
             "/nowhere/x.mdb"},
            {true, "/nowhere/x.mdb", {}, std::nullopt, "", "C:\\Roster9.mdb", "/nowhere/x.mdb"},
            {false,
             "/srv/pelmor.mdb",
             {"/srv/pelmor.mdb"},
             QString("/srv/other.mdb"),
             "/srv",
             "pelmor.mdb",
             "/srv/other.mdb"},
            {false,
             "",
             {"C:\\Program Files\\PELMOR-40\\PELMOR.mdb"},
             QString("/x/PELMOR.mdb"),
             "C:\\Program Files\\PELMOR-40\\",
             "C:\\Program Files\\PELMOR-40\\PELMOR.mdb",
             "/x/PELMOR.mdb"},
            {false, "/nowhere/y.mdb", {}, std::nullopt, "", "C:\\PELMOR.mdb", "/nowhere/y.mdb"},
        };
        for (const Case& c : cases) {
            TfrmMain& w = shown();
            dialogs->existing = QSet<QString>(c.existing.begin(), c.existing.end());
            dialogs->openAnswer = c.chosen;
            QLineEdit* path = c.group01 ? w.edAccessPath01 : w.edAccessPath02;
            path->setText(c.typed);

            (c.group01 ? w.btnOpenAccess01 : w.btnOpenAccess02)->click();

            QCOMPARE(dialogs->opened.size(), std::size_t{1});
            QCOMPARE(dialogs->opened[0].directory, c.directory);
            QCOMPARE(dialogs->opened[0].fileName, c.fileName);
            QCOMPARE(dialogs->opened[0].filter, QString("Access File (*.mdb)"));
            QCOMPARE(path->text(), c.afterwards);
            cleanup();
        }
    }

    void panel2ResizeWidensTheBoxesAndPlacesTheBrowseButtons() {
        TfrmMain& w = shown();
        struct Case {
            int panelWidth;
            int boxWidth;
            int browseLeft;
        };
        for (const Case c : {Case{600, 346, 575}, Case{555, 301, 530}, Case{255, 1, 230}}) {
            w.Panel2->resize(c.panelWidth, 500);
            for (QWidget* box : std::initializer_list<QWidget*>{
                     w.edAccessPath01, w.edAccessPassword01, w.edAccessPath02, w.edAccessPassword02, w.edSQLIP02,
                     w.edSQLID02, w.edSQLPassword02, w.edSQLDatabase02, w.chkWinSec02})
                QVERIFY2(box->width() == c.boxWidth, box->objectName().toUtf8());
            QCOMPARE(w.btnOpenAccess01->x(), c.browseLeft);
            QCOMPARE(w.btnOpenAccess02->x(), c.browseLeft);
        }
    }

    void pnlFuncResizeSharesTheWidthBetweenSixButtons() {
        TfrmMain& w = shown();
        struct Case {
            int panelWidth;
            int buttonWidth;
        };
        for (const Case c : {Case{800, 133}, Case{605, 100}, Case{11, 1}}) {
            w.pnlFunc->resize(c.panelWidth, 36);
            int left = 0;
            for (QPushButton* button : {w.btnEng, w.btnGB, w.btnBIG5, w.btnExchang, w.btnTestMSSQL, w.btnClose}) {
                QVERIFY2(button->x() == left && button->width() == c.buttonWidth, button->objectName().toUtf8());
                left += c.buttonWidth;
            }
        }
        QCOMPARE(w.btnClose->x(), 5);
    }

    void languageButtonsSwitchCaptionsFontAndReselectEveryRow() {
        TfrmMain& w = shown();
        struct Case {
            QPushButton* button;
            int index;
            const char* exchange;
            const char* serverLabel;
            const char* gridTitle;
            const char* firstRow;
            const char* fourthRow;
            const char* family;
            int pointSize;
        };
        const Case cases[] = {
            {w.btnEng, 0, "DB Change", "   Server Name/IP：", "Table Name", "DepartmentData", "DeviceUnit",
             "DejaVu Sans", 10},
            {w.btnGB, 2, "确定(转换)", "　　伺服器：", "资料表名称", "部门", "装置", "AR PL UMing CN", 10},
            {w.btnBIG5, 1, "確定(轉換)", "　　伺服器：", "資料表名稱", "部門", "裝置", "AR PL UMing TW", 12},
        };
        for (const Case& c : cases) {
            setMarks(*w.cdsTable, "0100000000010");
            w.cdsTable->setCurrentRow(7);

            c.button->click();

            QCOMPARE(kaven::db::LanguageIndex, c.index);
            QCOMPARE(marksOf(*w.cdsTable), marks("1111111111111"));
            QCOMPARE(w.cdsTable->currentRow(), 0);
            QCOMPARE(w.btnExchang->text(), QString::fromUtf8(c.exchange));
            QCOMPARE(w.lblSQLIP02->text(), QString::fromUtf8(c.serverLabel));
            QCOMPARE(w.cdsTable->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8(c.gridTitle));
            QCOMPARE(w.cdsTable->rows()[0].Name, std::string(c.firstRow));
            QCOMPARE(w.cdsTable->rows()[3].Name, std::string(c.fourthRow));
            QCOMPARE(w.font().family(), QString(c.family));
            QCOMPARE(QFontInfo(w.btnClose->font()).family(), QString(c.family));
            QCOMPARE(w.font().pointSize(), c.pointSize);
            // Fixed texts and own fonts stay.
            QCOMPARE(w.rbtnPELMOR40->text(), QString("PELMOR-40"));
            QCOMPARE(w.btnEng->text(), QString("English"));
            QCOMPARE(w.btnEng->font().family(), QString("DejaVu Sans"));
            QCOMPARE(w.pnlTableName->font().pointSize(), 10);
        }
    }

    void titleClickOnTheSelectColumnSetsEveryRowFromTheFirst() {
        struct Case {
            const char* before;
            int column;
            const char* after;
        };
        const Case cases[] = {
            {"1111111111111", 1, "0000000000000"}, {"1010000000001", 1, "0000000000000"},
            {"0111111111110", 1, "1111111111111"}, {"0000000000000", 1, "1111111111111"},
            {"1010000000001", 0, "1010000000001"},  // the Name column's title does nothing
        };
        TfrmMain& w = shown();
        QHeaderView* titles = w.dgdTable->horizontalHeader();
        for (const Case& c : cases) {
            setMarks(*w.cdsTable, c.before);
            w.cdsTable->setCurrentRow(5);
            const QPoint title(titles->sectionViewportPosition(c.column) + 10, titles->height() / 2);

            QTest::mouseClick(titles->viewport(), Qt::LeftButton, Qt::NoModifier, title);

            QCOMPARE(marksOf(*w.cdsTable), marks(c.after));
            QCOMPARE(w.cdsTable->currentRow(), c.column == 1 ? 0 : 5);
            QVERIFY(w.pnlDBG->isEnabled());
        }
    }

    void doubleClickTogglesOnlyTheRowUnderTheCursor() {
        TfrmMain& w = shown();
        const QPoint fifthRow = w.dgdTable->visualRect(w.cdsTable->index(4, 0)).center();
        // What a real double click delivers: a click, then the double-click press.
        auto doubleClick = [&] {
            QTest::mouseClick(w.dgdTable->viewport(), Qt::LeftButton, Qt::NoModifier, fifthRow);
            QTest::mouseDClick(w.dgdTable->viewport(), Qt::LeftButton, Qt::NoModifier, fifthRow);
        };

        doubleClick();
        QCOMPARE(w.cdsTable->currentRow(), 4);
        QCOMPARE(marksOf(*w.cdsTable), marks("1111011111111"));
        QCOMPARE(w.dgdTable->currentIndex().row(), 4);

        doubleClick();
        QCOMPARE(marksOf(*w.cdsTable), marks("1111111111111"));
        QVERIFY(w.pnlDBG->isEnabled());
    }

    void wheelMovesOneRowPerStepAndNeverPastTheEnds() {
        TfrmMain& w = shown();
        struct Case {
            int start;
            std::vector<int> steps;
            int end;
        };
        const Case cases[] = {
            {0, {-120}, 1},
            {0, {-120, -120, -120}, 3},
            {3, {-240}, 4},  // one wheel message is one row, however
                             // far it rolled
            {5, {120, 120}, 3},
            {11, {-120, -120, -120}, 12},
            {0, {120}, 0},
            {6, {0}, 6},
        };
        for (const Case& c : cases) {
            w.cdsTable->setCurrentRow(c.start);
            for (int distance : c.steps)
                wheel(w.dgdTable->viewport(), distance);
            QCOMPARE(w.cdsTable->currentRow(), c.end);
            QCOMPARE(w.dgdTable->currentIndex().row(), c.end);
        }
        QCOMPARE(w.dgdTable->verticalScrollBar()->value(), 0);
    }

    void markPicturesAreCentredWithTruncatingHalves() {
        struct Case {
            QRect cell;
            QPoint corner;
        };
        const Case cases[] = {
            {QRect(10, 20, 59, 24), QPoint(29, 22)},
            {QRect(0, 0, 60, 25), QPoint(20, 2)},
            {QRect(5, 5, 15, 15), QPoint(3, 3)},  // (15 - 20) / 2 is -2, not -3
            {QRect(0, 0, 20, 20), QPoint(0, 0)},
        };
        for (const Case& c : cases)
            QCOMPARE(kaven::app::markPosition(c.cell), c.corner);
        QCOMPARE(kaven::app::tickPicture().size(), QSize(21, 24));
        QCOMPARE(kaven::app::crossPicture().size(), QSize(24, 23));
    }

    void gridDrawsATickForASelectedRowAndACrossOtherwise() {
        TfrmMain& w = shown();
        setMarks(*w.cdsTable, "1100000000000");
        w.cdsTable->setCurrentRow(12);
        const QImage grid = w.dgdTable->viewport()->grab().toImage();
        auto count = [&](int row, auto matches) {
            const QRect cell = w.dgdTable->visualRect(w.cdsTable->index(row, 1));
            int found = 0;
            for (int x = cell.left(); x <= cell.right(); ++x)
                for (int y = cell.top(); y <= cell.bottom(); ++y)
                    found += matches(grid.pixelColor(x * grid.devicePixelRatio(), y * grid.devicePixelRatio()));
            return found;
        };
        auto green = [](const QColor& p) { return p.green() > 120 && p.red() < 90 && p.blue() < 90; };
        auto red = [](const QColor& p) { return p.red() > 170 && p.green() < 80 && p.blue() < 80; };
        QVERIFY(count(1, green) > 10);
        QCOMPARE(count(1, red), 0);
        QVERIFY(count(2, red) > 10);
        QCOMPARE(count(2, green), 0);
    }

    void progressWindowHasOnlyCancelAndCancelTwiceIsCancelOnce() {
        TfrmMain& w = shown();
        TfrmProcess process(&w);
        QVERIFY(process.isVisible());
        QCOMPARE(process.windowTitle(), QString("Data Process"));
        QCOMPARE(process.size(), QSize(419, 86));
        QCOMPARE(process.prbMain->size(), QSize(380, 23));
        QVERIFY(process.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!process.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!process.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!process.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!process.CancelRequested);

        process.close();
        QTest::keyClick(&process, Qt::Key_Escape);
        QVERIFY(process.isVisible());
        QVERIFY(!process.CancelRequested);

        for (int press = 1; press <= 2; ++press) {
            process.btnCancel->click();
            QVERIFY(process.CancelRequested);
            QVERIFY(process.isVisible());
        }
        QVERIFY(!process.btnCancel->text().isEmpty());
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
