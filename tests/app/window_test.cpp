// The main window without databases: start state, modes, dialogs, layout arithmetic, languages,
// the table list's marks, cursor and pictures, and the progress window.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QTextEdit>
#include <QWheelEvent>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs.h"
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

// The Base colour expected of a read-only settings box. One test first checks that the ordinary
// Base colour differs from it, since otherwise a colour comparison would prove nothing about the
// box's state.
const QColor kSky(166, 202, 240);

// Reads the Base role in the colour group the widget is in at that moment, so the answer belongs
// to the box's present state and not to a fixed group.
QColor baseOf(const QLineEdit* box) { return box->palette().color(QPalette::Base); }

// Copies the CheckSelect text of the rows in table order, so that one comparison with a vector
// from marks() checks the contents and the number of rows together.
std::vector<std::string> marksOf(const CdsTable& table) {
    std::vector<std::string> marks;
    for (const CdsTable::Row& row : table.rows())
        marks.push_back(row.CheckSelect);
    return marks;
}

// Spells a row pattern out in the form marksOf() returns, one string per character: "101" becomes
// {"1", "0", "1"}. The position in the pattern is the row number, counted from 0, so a pattern for
// the full list has thirteen characters.
std::vector<std::string> marks(const char* pattern) {
    std::vector<std::string> result;
    for (const char* c = pattern; *c != '\0'; ++c)
        result.emplace_back(1, *c);
    return result;
}

// Writes the marks through the table's own setMark, row by row from 0, and stops at the end of the
// pattern. A pattern shorter than the table leaves the remaining rows as they were, and one longer
// would address rows that do not exist; the callers pass thirteen characters for the thirteen
// rows.
void setMarks(CdsTable& table, const char* pattern) {
    for (int row = 0; pattern[row] != '\0'; ++row)
        table.setMark(row, std::string(1, pattern[row]));
}

// A group box keeps its caption in the title, the other controls in a property called text.
// Reading that property by name lets one function serve labels and all kinds of buttons without a
// cast for each. A widget with no such property gives an empty string, which then fails against a
// non-empty expected caption.
QString captionOf(const QWidget* widget) {
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    return widget->property("text").toString();
}

// The first family of a font that writes Chinese: the one that draws Chinese characters.
QString chineseFamilyOf(const QFont& font) {
    // The families are tried in the font's own order, the order of preference. With "DejaVu Sans",
    // "AR PL UMing TW", "AR PL UMing CN" the first has no Chinese and is passed over, and the
    // second is the answer.
    for (const QString& family : font.families()) {
        const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
        if (systems.contains(QFontDatabase::TraditionalChinese) || systems.contains(QFontDatabase::SimplifiedChinese))
            return family;
    }
    // No family of the font writes Chinese. The empty name matches no expected family, so the
    // comparison in the caller fails.
    return {};
}

// Sends a drag of `urls` over `box` and drops it there; true when the drag was accepted.
bool dropUrls(QWidget* box, const QList<QUrl>& urls) {
    // The events keep a pointer to this object and do not own it. It may live on the stack because
    // sendEvent returns only after the handlers have run.
    QMimeData data;
    data.setUrls(urls);
    const QPoint centre = box->rect().center();
    // The drag enter has to go first: a widget gets a drop only after it has accepted the drag.
    // When the enter is refused the function stops here, just as a real drag would never reach the
    // drop.
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    if (!enter.isAccepted()) return false;
    // A box may accept the enter and still refuse the drop, so the result is taken from the drop
    // event and not from the enter.
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &drop);
    return drop.isAccepted();
}

// The name and states assistive technology reads for a widget.
QString accessibleName(QWidget* widget) {
    // The interface belongs to Qt's accessibility cache, so the caller must not delete it.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    // With no interface the marker text comes back instead of a null pointer being followed, and a
    // failed comparison then shows the cause in its message.
    return face != nullptr ? face->text(QAccessible::Name) : QString("<no interface>");
}

// Sends one wheel message straight to the target. The distance is an angle in eighths of a degree,
// 120 for one notch of a common mouse, and negative values roll towards the user, which is
// downwards in a list. The pixel distance is left empty, so a handler has only the angle to go by.
void wheel(QWidget* target, int distance) {
    QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, distance),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

}  // namespace

// QtTest runs the private slots in the order they are declared, with initTestCase once at the
// start and cleanup after each test. A test gets a new window from shown(), so no settings, marks
// or cursor carry over. The interface language is a global of the program and outlives the window,
// which is why cleanup puts it back.
class WindowTest : public QObject {
    Q_OBJECT

private:
    // Not owned: it points to the fake that shown() hands over to the window. It is valid for as
    // long as the window holds the fake, so a test reads it between shown() and cleanup().
    FakeDialogs* dialogs = nullptr;
    // Owns the window under test. A further shown() replaces it and cleanup() destroys it, and
    // after either one, references to the earlier window and its controls are dangling.
    std::unique_ptr<TfrmMain> window;

    // Builds and shows a new main window that asks the fake for its dialogs, so no test stops at a
    // real one. The reference it returns is good until the next shown() or cleanup(). On a second
    // call the new window is constructed before the old one is destroyed, so loops that must not
    // have two windows at once call cleanup() in between.
    TfrmMain& shown() {
        auto fake = std::make_unique<FakeDialogs>();
        // The plain pointer has to be taken before the move below, which leaves the local
        // unique_ptr empty.
        dialogs = fake.get();
        window = std::make_unique<TfrmMain>(std::move(fake));
        window->show();
        // Keyboard focus and the active palette colours depend on the window being the active one,
        // and no user is there to click on it. The focus and key tests rely on this line.
        QApplication::setActiveWindow(window.get());
        return *window;
    }

private slots:
    // Clears the variable for the whole test process before the first window is made, so the
    // results do not depend on the environment the tests are started from.
    void initTestCase() { qunsetenv("KAVEN_DB_PASSWORD"); }

    // QtTest calls this after each test, also after one that a failed check has left early. Some
    // loops call it by hand between cases too; running it twice does no harm, because resetting an
    // empty pointer does nothing. The language goes back to 1, the index the start test expects.
    void cleanup() {
        window.reset();
        kaven::db::LanguageIndex = 1;
    }

    // Looks the controls up by object name instead of through the window's members, so a renamed
    // or unnamed control fails here as well as a wrong caption. The second half checks the fonts,
    // and with them the conditions on installed fonts that the other font checks need.
    void startsInTraditionalChineseWithItsFont() {
        TfrmMain& w = shown();
        QCOMPARE(kaven::db::LanguageIndex, 1);
        struct Case {
            const char* control;
            const char* caption;
        };
        // The captions are compared in full, with the wide spaces that pad some labels on the
        // left. The last group holds texts that stay the same whatever the language.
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
            // The search goes through all levels of children, so it does not matter which panel or
            // group a control sits in.
            const auto* control = w.findChild<QWidget*>(c.control);
            // A failed QVERIFY2 returns from the test, so captionOf below never gets a null
            // pointer, and the message names the control that was not found.
            QVERIFY2(control != nullptr, c.control);
            QVERIFY2(captionOf(control) == QString::fromUtf8(c.caption), c.control);
        }
        QCOMPARE(w.windowTitle(), QString("To KAVEN DataBase [2012-07-18] [V0101]"));
        // The grid titles come from the model and not from a widget, so the loop above cannot
        // reach them.
        QCOMPARE(w.cdsTable->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("資料表名稱"));
        QCOMPARE(w.cdsTable->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("選擇"));

        // The window's font draws Chinese with the stand-in for 細明體, size 12, and Latin letters
        // with the proportional English font, which has no Chinese; both are installed.
        QCOMPARE(w.font().families(), QStringList({"DejaVu Sans", "AR PL UMing TW", "AR PL UMing CN"}));
        QCOMPARE(chineseFamilyOf(w.font()), QString("AR PL UMing TW"));
        QCOMPARE(w.font().pointSize(), 12);
        // QFontInfo reports the family the system really picked, while QFont repeats what was
        // asked for. This catches a font that is named correctly but not installed.
        QCOMPARE(QFontInfo(w.lblSQLIP02->font()).family(), QString("DejaVu Sans"));
        // A condition for the order of families to mean anything: if the English font could write
        // Chinese, chineseFamilyOf would stop at it and the Chinese font behind it would go
        // unused.
        QVERIFY(!QFontDatabase::writingSystems("DejaVu Sans").contains(QFontDatabase::TraditionalChinese));
        QVERIFY(QFontDatabase::families().contains("AR PL UMing TW"));
        QCOMPARE(w.palette().color(QPalette::WindowText), QColor(Qt::black));
        // Controls with a font of their own keep it.
        QCOMPARE(w.btnEng->font().family(), QString("DejaVu Sans"));
        QCOMPARE(w.btnEng->palette().color(QPalette::ButtonText), QColor(Qt::red));
        QCOMPARE(w.pnlTableName->font().pointSize(), 10);
        QCOMPARE(w.pnlTableName->palette().color(QPalette::Window), QColor(Qt::blue));
        QCOMPARE(w.pnlTableName->palette().color(QPalette::WindowText), QColor(Qt::white));
        // The two buttons for Chinese show a picture and no text, which is why the accessibility
        // test checks their names separately.
        for (QPushButton* picture : {w.btnGB, w.btnBIG5}) {
            QVERIFY(picture->text().isEmpty());
            QCOMPARE(picture->iconSize(), QSize(34, 16));
            // QIcon may give a smaller picture than it is asked for but does not enlarge one, so
            // the exact size shows that the source picture is large enough for 34 by 16.
            QCOMPARE(picture->icon().pixmap(34, 16).size(), QSize(34, 16));
        }
    }

    // Checks the state before anyone touches the window: texts and limits of the boxes, radio
    // buttons and check boxes, the effect of Access mode on group 02, and the table list. Later
    // tests lean on these defaults, for instance on every row being marked and the cursor being on
    // row 0.
    void startsWithTheDefaultSettingsInAccessMode() {
        TfrmMain& w = shown();
        // A maxLength of 32767 is what QLineEdit has by itself, so those boxes carry no limit of
        // their own; 40 and 80 are limits set on purpose.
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
            // Kept in a variable because QVERIFY2 takes a plain character pointer, which must stay
            // valid until the checks of this case are done.
            const QByteArray name = c.box->objectName().toUtf8();
            QVERIFY2(c.box->text() == QString::fromUtf8(c.text), name);
            QVERIFY2(c.box->maxLength() == c.maxLength, name);
            QVERIFY2((c.box->echoMode() == QLineEdit::Password) == c.password, name);
            // The masking character is a hint of the style, which many styles answer with a round
            // dot. It is asked through the box, so a style given to the box itself counts, and
            // only for boxes that hide their text.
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
        // Building and showing the window must not connect to anything, so the connections are not
        // ready yet, while the announcement of a successful connection starts switched on.
        QVERIFY(!w.workspace().connections.ConnectionsReady);
        QVERIFY(w.workspace().connections.AnnounceConnectOk);

        // Access mode of group 02: the server controls are hidden, their boxes read-only in sky blue.
        struct ModeCase {
            // Editable and visible are kept apart because a hidden box must be read-only and
            // coloured as well: the tests look at all three signs of a mode, not at visibility
            // alone.
            QLineEdit* box;
            bool editable;
            bool visible;
        };
        const ModeCase modes[] = {
            {w.edAccessPath01, true, true},     {w.edAccessPassword01, true, true}, {w.edAccessPath02, true, true},
            {w.edAccessPassword02, true, true}, {w.edSQLIP02, false, false},        {w.edSQLID02, false, false},
            {w.edSQLPassword02, false, false},  {w.edSQLDatabase02, false, false},
        };
        // The ordinary Base colour of the application, expected of editable boxes. In the rest of
        // this test the name hides the member that owns the window; w still refers to that window.
        const QColor window = QApplication::palette().color(QPalette::Base);
        // If the theme's own Base colour were the sky blue, the colour checks below would pass for
        // both states.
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
        // The sizes are compared first, and a mismatch ends the test, so the loop cannot index
        // past the end of the table's rows.
        QCOMPARE(w.cdsTable->rows().size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // TableName is the fixed key of the row and Name the label in the interface language.
            // In English the two are the same text, as the language test shows with
            // "DepartmentData".
            QCOMPARE(w.cdsTable->rows()[i].TableName, rows[i].first);
            QCOMPARE(w.cdsTable->rows()[i].Name, rows[i].second);
            QCOMPARE(w.cdsTable->rows()[i].CheckSelect, std::string("1"));
        }
        QCOMPARE(w.cdsTable->currentRow(), 0);
    }

    // The sizes are read directly after show(), before the event loop has run. At this point the
    // window itself measures 800 by 720; the test of the outer size waits for events and then
    // expects the frame to be taken off.
    void layoutHasItsFixedSizes() {
        TfrmMain& w = shown();
        QCOMPARE(w.size(), QSize(800, 720));
        QCOMPARE(w.pnlFunc->height(), 36);
        QCOMPARE(w.pnlDBG->width(), 200);
        // The order in the splitter decides the sides: the table list comes first, the settings
        // second.
        QCOMPARE(w.Splitter1->widget(0), w.pnlDBG);
        QCOMPARE(w.Splitter1->widget(1), w.Panel2);
        // The three groups are stacked with gaps of 26 pixels: the first ends at 144 and the
        // second starts at 170, the second ends at 170 + 167 = 337 and the third starts at 363.
        // Changing one height means moving the groups below it.
        QCOMPARE(w.GroupBox1->geometry(), QRect(0, 0, w.Panel2->width(), 144));
        QCOMPARE(w.gbOrnix4->geometry(), QRect(0, 170, w.Panel2->width(), 167));
        // Group 02 takes the rest but for a gap above the button row.
        QCOMPARE(w.gbPelmor->geometry(), QRect(0, 363, w.Panel2->width(), w.Panel2->height() - 363 - 6));
        QCOMPARE(w.sbMain->geometry().bottom(), w.rect().bottom());
        QCOMPARE(w.dgdTable->columnWidth(0), 104);
        QCOMPARE(w.dgdTable->columnWidth(1), 59);
        // Whole rows are selected and no key or click opens an editor, which leaves the double
        // click free for toggling a mark.
        QCOMPARE(w.dgdTable->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(w.dgdTable->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(w.dgdTable->verticalHeader()->isVisible());
        // The model hands the alignment out inside a QVariant, so it has to be read back as the
        // exact type Qt::Alignment; another stored type would come back as an empty value and
        // fail.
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

    // Choosing a source product must restore all parts of group 01's Access mode, not just its
    // radio button. PELMOR40 comes first in the loop because ORNIX4 is checked at the start, so
    // both clicks really change the choice.
    void sourceProductButtonsPutGroup01BackInAccessModeOnly() {
        TfrmMain& w = shown();
        for (QRadioButton* product : {w.rbtnPELMOR40, w.rbtnORNIX4}) {
            // Group 01 knocked out of Access mode, group 02 in SQL Server mode.
            w.rbutMSQL02->click();
            // Qt refuses to uncheck the checked button of an exclusive set, so the exclusiveness
            // is lifted for the moment of unchecking and then put back for the click that follows.
            w.rbutAccess01->setAutoExclusive(false);
            w.rbutAccess01->setChecked(false);
            w.rbutAccess01->setAutoExclusive(true);
            // Each line breaks a different sign of Access mode (visible box, visible label,
            // editable, enabled), so the checks after the click can only pass if the handler has
            // restored all of them.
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

    // With integrated security ticked, the user and password boxes are read-only; without it they
    // are editable and the cursor goes to the user box. The rule has to hold both when the mode is
    // switched and when the tick changes afterwards, so both cases test both moments.
    void sqlServerModeAndTheIntegratedSecurityRule() {
        struct Case {
            bool integrated;
            bool loginEditable;
            bool focusOnUser;
        };
        for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
            TfrmMain& w = shown();
            // Puts the focus at a known place outside group 02, so that a move to the user box, or
            // the lack of one, can be seen.
            w.btnClose->setFocus();
            // The tick is set while the box is still hidden in Access mode. The switch to SQL
            // Server mode must therefore read it then, and not rely on a change of the tick to
            // apply the rule.
            w.chkWinSec02->setChecked(c.integrated);

            w.rbutMSQL02->click();

            QVERIFY(!w.rbutAccess02->isChecked());
            QVERIFY(w.rbutMSQL02->isChecked());
            // The list type is written out because the members have different widget types, from
            // which the compiler could not work out a common one.
            for (QWidget* hidden : std::initializer_list<QWidget*>{w.edAccessPath02, w.edAccessPassword02,
                                                                   w.lblAccessPath02, w.btnOpenAccess02})
                QVERIFY(!hidden->isVisible());
            for (QWidget* visible : std::initializer_list<QWidget*>{w.edSQLIP02, w.chkWinSec02, w.edSQLID02,
                                                                    w.lblSQLDatabase02, w.edSQLDatabase02})
                QVERIFY(visible->isVisible());
            // Hiding is not enough: the Access controls are also read-only, in sky blue and
            // disabled, so that colour, state and visibility agree.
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
            // Asks the window which of its children holds the focus. With integrated security the
            // focus must stay on btnClose, because moving into a read-only box would be of no use
            // for typing.
            QCOMPARE(w.focusWidget() == w.edSQLID02, c.focusOnUser);

            // Ticking the box by hand applies the rule the other way round.
            w.btnClose->setFocus();
            // The click inverts the tick, so the expected values are those of the other case.
            // Starting from true, the login boxes become editable and the focus moves to the user
            // box; starting from false, they are locked and the focus stays on btnClose.
            w.chkWinSec02->click();
            for (QLineEdit* login : {w.edSQLID02, w.edSQLPassword02})
                QCOMPARE(!login->isReadOnly(), !c.loginEditable);
            QCOMPARE(w.focusWidget() == w.edSQLID02, !c.focusOnUser);

            // Back to Access mode: every server box read-only in sky blue again.
            w.rbutAccess02->click();
            // Both login boxes are in the list on purpose: when the second case gets here the tick
            // is set, in the first it is not, and Access mode must lock them either way.
            for (QLineEdit* box : {w.edSQLIP02, w.edSQLID02, w.edSQLPassword02, w.edSQLDatabase02}) {
                QVERIFY(box->isReadOnly());
                QCOMPARE(baseOf(box), kSky);
            }
            QVERIFY(w.edAccessPath02->isVisible() && !w.edAccessPath02->isReadOnly());
            // Destroys this window before the next case builds its own. QtTest calls cleanup once
            // more at the end of the test, which then finds nothing to destroy.
            cleanup();
        }
    }

    // The fake says which files exist and what the user picks, and records how the dialog was
    // asked for. The starting point is the typed file if it exists, otherwise the product's
    // default file if that exists, otherwise the home folder; the result goes back into the path
    // box.
    void openFileDialogsStartFromTheTypedFileThenTheDefaultThenTheLastResort() {
        // The directory and fileName fields are what the dialog should be opened with, and
        // afterwards is the text the path box should hold when it has closed. An empty value for
        // chosen stands for a cancelled dialog.
        struct Case {
            bool group01;
            QString typed;
            QStringList existing;
            std::optional<QString> chosen;
            QString directory;
            QString fileName;
            QString afterwards;
        };
        // In the first case the typed file exists, so it is split into "/data/site" and
        // "roster.mdb". In the second it does not but the default does, so the folder keeps its
        // closing backslash and the file name is the full path. The second was cancelled and
        // leaves "/nowhere/x.mdb" in the box. Both groups are run through the three steps, each
        // with its own default file.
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
            // Neither exists: the home folder with the bare file name.
            {true, "/nowhere/x.mdb", {}, std::nullopt, QDir::homePath(), "Roster9.mdb", "/nowhere/x.mdb"},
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
            {false, "/nowhere/y.mdb", {}, std::nullopt, QDir::homePath(), "PELMOR.mdb", "/nowhere/y.mdb"},
        };
        for (const Case& c : cases) {
            TfrmMain& w = shown();
            // Must be filled before the click, since the handler asks for existing files while it
            // looks for the starting point.
            dialogs->existing = QSet<QString>(c.existing.begin(), c.existing.end());
            dialogs->openAnswer = c.chosen;
            QLineEdit* path = c.group01 ? w.edAccessPath01 : w.edAccessPath02;
            path->setText(c.typed);

            (c.group01 ? w.btnOpenAccess01 : w.btnOpenAccess02)->click();

            // Exactly one dialog may open. The count starts from nothing because each case has its
            // own fake, and checking it first also protects the access to element 0 below. The
            // braces give the number the type QCOMPARE needs.
            QCOMPARE(dialogs->opened.size(), std::size_t{1});
            QCOMPARE(dialogs->opened[0].directory, c.directory);
            QCOMPARE(dialogs->opened[0].fileName, c.fileName);
            QCOMPARE(dialogs->opened[0].filter, QString("Access File (*.mdb)"));
            // On a cancelled dialog the typed text must survive, even if that file does not exist
            // and the dialog was opened elsewhere.
            QCOMPARE(path->text(), c.afterwards);
            cleanup();
        }
    }

    // The boxes are 254 pixels narrower than the panel and the browse buttons start 25 pixels
    // before its right edge: at 600 that gives 346 and 575, at 555 it gives 301 and 530.
    void panel2ResizeWidensTheBoxesAndPlacesTheBrowseButtons() {
        TfrmMain& w = shown();
        struct Case {
            int panelWidth;
            int boxWidth;
            int browseLeft;
        };
        // The arithmetic also below the width the window's minimum size keeps for the settings.
        w.Panel2->setMinimumWidth(0);
        // A panel of 255 leaves a box 1 pixel wide (255 - 254), the narrowest case that still
        // gives a positive width.
        for (const Case c : {Case{600, 346, 575}, Case{555, 301, 530}, Case{255, 1, 230}}) {
            // A visible widget handles its resize event inside this call, so the new positions can
            // be read at once. The event loop is not run in between, which keeps a later layout
            // pass from changing the width under test.
            w.Panel2->resize(c.panelWidth, 500);
            for (QWidget* box : std::initializer_list<QWidget*>{
                     w.edAccessPath01, w.edAccessPassword01, w.edAccessPath02, w.edAccessPassword02, w.edSQLIP02,
                     w.edSQLID02, w.edSQLPassword02, w.edSQLDatabase02, w.chkWinSec02})
                QVERIFY2(box->width() == c.boxWidth, box->objectName().toUtf8());
            QCOMPARE(w.btnOpenAccess01->x(), c.browseLeft);
            QCOMPARE(w.btnOpenAccess02->x(), c.browseLeft);
        }
    }

    // Each button gets the panel's width divided by six, rounded down, and the pixels left over
    // stay free at the right: 800 gives 133 with 2 over, 605 gives 100 with 5 over, and 11 gives 1
    // with 5 over.
    void pnlFuncResizeSharesTheWidthBetweenSixButtons() {
        TfrmMain& w = shown();
        struct Case {
            int panelWidth;
            int buttonWidth;
        };
        for (const Case c : {Case{800, 133}, Case{605, 100}, Case{11, 1}}) {
            w.pnlFunc->resize(c.panelWidth, 36);
            int left = 0;
            // The list is the order from left to right. Each button has to start exactly where the
            // one before it ended, without a gap or an overlap.
            for (QPushButton* button : {w.btnEng, w.btnGB, w.btnBIG5, w.btnExchang, w.btnTestMSSQL, w.btnClose}) {
                QVERIFY2(button->x() == left && button->width() == c.buttonWidth, button->objectName().toUtf8());
                left += c.buttonWidth;
            }
        }
        // Still at the last width of 11: five buttons of 1 pixel stand before the sixth, so it
        // starts at 5.
        QCOMPARE(w.btnClose->x(), 5);
    }

    // A change of language rebuilds the rows, so it is expected to mark all of them again and put
    // the cursor on the first one, whatever the user had chosen. Captions, grid titles, row labels
    // and fonts have to change together with the language index.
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
            const char* chineseFamily;
            int pointSize;
        };
        // The index is 0 for English, 1 for Traditional and 2 for Simplified Chinese. The order
        // starts with a language other than the initial one and ends with the initial one, so each
        // click is a real change and the last one must bring back its captions and its size of 12.
        // English keeps the Traditional font for any Chinese text.
        const Case cases[] = {
            {w.btnEng, 0, "DB Change", "   Server Name/IP：", "Table Name", "DepartmentData", "DeviceUnit",
             "AR PL UMing TW", 10},
            {w.btnGB, 2, "确定(转换)", "　　伺服器：", "资料表名称", "部门", "装置", "AR PL UMing CN", 10},
            {w.btnBIG5, 1, "確定(轉換)", "　　伺服器：", "資料表名稱", "部門", "裝置", "AR PL UMing TW", 12},
        };
        for (const Case& c : cases) {
            // Leaves just rows 1 and 11 marked and, with the cursor on row 7 below, moves
            // everything away from the state expected after the click, so the reset can be seen.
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
            // Latin letters in the English font; Chinese first in the language's own font, also in
            // the controls with a font of their own (the grid titles, the title bar).
            QCOMPARE(w.font().family(), QString("DejaVu Sans"));
            QCOMPARE(QFontInfo(w.btnClose->font()).family(), QString("DejaVu Sans"));
            // The window, the grid titles and the title bar of the list take their fonts in
            // different ways, so one of them could keep the old Chinese family while the others
            // change.
            for (const QFont& font : {w.font(), w.dgdTable->horizontalHeader()->font(), w.pnlTableName->font()}) {
                QCOMPARE(chineseFamilyOf(font), QString(c.chineseFamily));
                QCOMPARE(font.families().value(0), QString("DejaVu Sans"));
            }
            QCOMPARE(w.font().pointSize(), c.pointSize);
            // The windows the main window opens (message boxes, file dialogs, progress) as well.
            QCOMPARE(chineseFamilyOf(QApplication::font()), QString(c.chineseFamily));
            // Fixed texts and own fonts stay.
            QCOMPARE(w.rbtnPELMOR40->text(), QString("PELMOR-40"));
            QCOMPARE(w.btnEng->text(), QString("English"));
            QCOMPARE(w.btnEng->font().family(), QString("DejaVu Sans"));
            QCOMPARE(w.pnlTableName->font().pointSize(), 10);
        }
    }

    // The new mark is the opposite of the first row's and goes to all rows; the other rows have no
    // say. So "1010000000001" becomes all 0 because row 0 is 1, and "0111111111110" becomes all 1
    // because row 0 is 0. A click also puts the cursor on the first row.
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
            // The point lies 10 pixels inside the column, away from the border between two titles,
            // where a press could start a change of width instead of a click.
            const QPoint title(titles->sectionViewportPosition(c.column) + 10, titles->height() / 2);

            // A header is a scroll area, so mouse events have to go to its viewport; sent to the
            // header itself they would not count as a click on a title.
            QTest::mouseClick(titles->viewport(), Qt::LeftButton, Qt::NoModifier, title);

            QCOMPARE(marksOf(*w.cdsTable), marks(c.after));
            // The cursor was put on row 5 before the click: a click on the mark column moves it to
            // row 0, one on the Name column leaves it there.
            QCOMPARE(w.cdsTable->currentRow(), c.column == 1 ? 0 : 5);
            // The list's panel has to be enabled when the handler is done, since a disabled one
            // would swallow the click of the next case and all further input.
            QVERIFY(w.pnlDBG->isEnabled());
        }
    }

    // The toggle acts on the cursor's row, and the first click of the pair is what brings the
    // cursor there. Starting from row 0, the double click on index 4 must change row 4 and leave
    // the other twelve alone; a second one must change it back.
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
        // The cursor is kept in the table and in the view, and both have to name the same row, as
        // the mark is toggled in one and the highlight drawn by the other.
        QCOMPARE(w.dgdTable->currentIndex().row(), 4);

        doubleClick();
        QCOMPARE(marksOf(*w.cdsTable), marks("1111111111111"));
        QVERIFY(w.pnlDBG->isEnabled());
    }

    // Each wheel message counts as one row in its direction, limited to rows 0 to 12. The distance
    // decides only the direction, so a message of -240 moves as far as one of -120.
    void wheelMovesOneRowPerStepAndNeverPastTheEnds() {
        TfrmMain& w = shown();
        struct Case {
            int start;
            std::vector<int> steps;
            int end;
        };
        // From row 11 three steps down give 12, 12, 12, since the last row holds the cursor. One
        // step up from row 0 stays at 0, and a message with distance 0 moves nothing.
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
        // The wheel is used up by the cursor, so the view must not have scrolled after all the
        // cases together.
        QCOMPARE(w.dgdTable->verticalScrollBar()->value(), 0);
    }

    // The corner is the cell's corner plus half of what is left when 20 is taken from the width
    // and the height, rounded towards zero. For the first cell (59 - 20) / 2 = 19 and (24 - 20) /
    // 2 = 2, which gives (10 + 19, 20 + 2) = (29, 22). In the small cell at (5, 5), 5 - 2 = 3 puts
    // the picture partly outside.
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
        // The pictures are a little larger than the 20 by 20 the placement counts with, and differ
        // from each other. The placement looks at the cell alone, so a new picture size does not
        // shift it.
        QCOMPARE(kaven::app::tickPicture().size(), QSize(21, 24));
        QCOMPARE(kaven::app::crossPicture().size(), QSize(24, 23));
    }

    // Takes a picture of the grid as drawn and counts green and red pixels in two neighbouring
    // mark cells, one selected and one not. This tests what the user sees, where the model's data
    // alone would not show a wrong picture.
    void gridDrawsATickForASelectedRowAndACrossOtherwise() {
        TfrmMain& w = shown();
        setMarks(*w.cdsTable, "1100000000000");
        // Moves the cursor to the last row, so that the highlight of the current row does not
        // colour the cells under test.
        w.cdsTable->setCurrentRow(12);
        const QImage grid = w.dgdTable->viewport()->grab().toImage();
        // The test for a colour is passed in as a function, and its yes or no is added as 1 or 0.
        auto count = [&](int row, auto matches) {
            const QRect cell = w.dgdTable->visualRect(w.cdsTable->index(row, 1));
            int found = 0;
            // The last column and row of a QRect belong to it, hence the comparison with <=. The
            // cell is given in logical pixels and the picture in device pixels, so the coordinates
            // are multiplied by the pixel ratio.
            for (int x = cell.left(); x <= cell.right(); ++x)
                for (int y = cell.top(); y <= cell.bottom(); ++y)
                    found += matches(grid.pixelColor(x * grid.devicePixelRatio(), y * grid.devicePixelRatio()));
            return found;
        };
        // Wide limits let the shades inside and at the edges of the picture count, while white,
        // grey and the other picture's colour stay out.
        auto green = [](const QColor& p) { return p.green() > 120 && p.red() < 90 && p.blue() < 90; };
        auto red = [](const QColor& p) { return p.red() > 170 && p.green() < 80 && p.blue() < 80; };
        // More than 10 pixels proves that the picture is there without fixing its exact shape. The
        // zero for the other colour shows that the two pictures are never drawn over each other in
        // one cell.
        QVERIFY(count(1, green) > 10);
        QCOMPARE(count(1, red), 0);
        QVERIFY(count(2, red) > 10);
        QCOMPARE(count(2, green), 0);
    }

    // The boxes are built but not shown, so their buttons can be examined without waiting for a
    // user. Each message is tried in each language, because the button texts come from the
    // language at the moment the box is built.
    void messageBoxesOfferDetailsOnlyWithADetailAndSpeakTheLanguage() {
        struct Language {
            // A pointer to a member, so the table can name the button before there is a window; it
            // is applied to the window below.
            QPushButton* TfrmMain::*button;
            const char* ok;
            const char* showDetails;
            const char* saveRejects;
        };
        const Language languages[] = {
            {&TfrmMain::btnEng, "OK", "Show Details...", "Save rejected records..."},
            {&TfrmMain::btnBIG5, "確定", "顯示詳情...", "儲存未寫入的資料..."},
            {&TfrmMain::btnGB, "确定", "显示详情...", "保存未写入的资料..."},
        };
        struct Message {
            const char* name;
            kaven::app::MessageRequest request;
            bool details;
        };
        // The request holds the text, the title, the icon, the detail and the offer to save
        // rejected records, in this order. Just the last message has a detail and just the third
        // offers to save, so the two extra buttons are tested apart from each other.
        const Message messages[] = {
            {"connection test succeeded",
             {"DataBase Connect OK!!", "System Message", kaven::db::MessageIcon::None, {}, false},
             false},
            {"run ended OK", {"OK!!", "System Message", kaven::db::MessageIcon::Information, {}, false}, false},
            {"run with failed records",
             {"Finished, but not everything was written:", "System Message", kaven::db::MessageIcon::Error, {}, true},
             false},
            {"login refused",
             {"KAVEN DataBase Connect Error!!", "Wrong Message", kaven::db::MessageIcon::Error,
              "password authentication failed for user \"postgres\"", false},
             true},
        };
        TfrmMain& w = shown();
        for (const Language& language : languages) {
            (w.*language.button)->click();
            for (const Message& m : messages) {
                // An output of messageBox: it is set to the save button when the request offers
                // one and has to stay null otherwise, so it must start as null for each box.
                QPushButton* save = nullptr;
                const std::unique_ptr<QMessageBox> box = kaven::app::messageBox(&w, m.request, &save);
                const QString name = QString("%1, %2").arg(m.name, language.ok);
                QVERIFY2(box->button(QMessageBox::Ok) != nullptr, qPrintable(name));
                // The button text may hold an ampersand that marks its shortcut letter; it is
                // taken out so that only the words are compared.
                QVERIFY2(box->button(QMessageBox::Ok)->text().remove('&') == QString::fromUtf8(language.ok),
                         qPrintable(name + ": " + box->button(QMessageBox::Ok)->text()));
                QVERIFY2(box->detailedText().isEmpty() != m.details, qPrintable(name));
                // The details button is the one action button that is not the offer to save.
                QPushButton* details = nullptr;
                // QMessageBox adds the details button by itself when there is a detailed text and
                // gives it the action role, which the save button has too. Leaving out the save
                // button tells the two apart.
                for (QAbstractButton* button : box->buttons())
                    if (box->buttonRole(button) == QMessageBox::ActionRole && button != save)
                        details = qobject_cast<QPushButton*>(button);
                QVERIFY2((details != nullptr) == m.details, qPrintable(name));
                if (details != nullptr)
                    QVERIFY2(details->text() == QString::fromUtf8(language.showDetails),
                             qPrintable(name + ": " + details->text()));
                QVERIFY2((save != nullptr) == m.request.offerSaveRejects, qPrintable(name));
                if (save != nullptr) QCOMPARE(save->text(), QString::fromUtf8(language.saveRejects));
            }
        }
    }

    // A colour set on a palette without naming a group goes to the disabled group as well, and the
    // control would then look usable while it is not. Changing the language sets fonts and colours
    // anew, so the check is repeated after each change.
    void aDisabledControlLooksDisabledInEveryLanguage() {
        TfrmMain& w = shown();
        // The role is the one this kind of control draws its text with: buttons, labels and text
        // boxes use different ones, and comparing the wrong role would test a colour nobody sees.
        struct Control {
            QWidget* widget;
            QPalette::ColorRole text;
        };
        // Includes btnEng and pnlTableName, which have text colours of their own and so are the
        // likeliest to lose the disabled look.
        const Control controls[] = {
            {w.btnExchang, QPalette::ButtonText},      {w.btnEng, QPalette::ButtonText},
            {w.lblAccessPath01, QPalette::WindowText}, {w.rbtnORNIX4, QPalette::WindowText},
            {w.cbxDelete, QPalette::WindowText},       {w.edtWEB_User, QPalette::Text},
            {w.pnlTableName, QPalette::WindowText},
        };
        for (QPushButton* language : {w.btnEng, w.btnGB, w.btnBIG5}) {
            language->click();
            for (const Control& c : controls) {
                const QPalette& colours = c.widget->palette();
                QVERIFY2(colours.color(QPalette::Disabled, c.text) != colours.color(QPalette::Active, c.text),
                         qPrintable(c.widget->objectName()));
            }
            // What a run disables is drawn in the disabled colours.
            w.Panel1->setEnabled(false);
            // Just the panel was disabled; the button follows because Qt passes the state on to
            // children, and its palette then answers for the disabled group.
            QCOMPARE(w.btnExchang->palette().currentColorGroup(), QPalette::Disabled);
            QVERIFY(w.lblAccessPath01->palette().color(w.lblAccessPath01->foregroundRole()) !=
                    w.lblAccessPath01->palette().color(QPalette::Active, QPalette::WindowText));
            // Has to be undone before the next round, as click() on a disabled language button
            // does nothing.
            w.Panel1->setEnabled(true);
            QCOMPARE(w.lblAccessPath01->palette().color(w.lblAccessPath01->foregroundRole()), QColor(Qt::black));
        }
    }

    // The picture is drawn where the cell's text would stand. Rows 0 to 3 hold two marked and two
    // unmarked cells, so both pictures are tested for covering it.
    void theMarkCoversTheCellText() {
        TfrmMain& w = shown();
        setMarks(*w.cdsTable, "1010000000000");
        w.cdsTable->setCurrentRow(12);
        const QImage grid = w.dgdTable->viewport()->grab().toImage();
        // Dark pixels inside a mark cell could only be its "1" or "0".
        for (int row : {0, 1, 2, 3}) {
            // Two pixels are cut off on each side to keep the grid lines at the cell's border out
            // of the count.
            const QRect cell = w.dgdTable->visualRect(w.cdsTable->index(row, 1)).adjusted(2, 2, -2, -2);
            int dark = 0;
            for (int x = cell.left(); x <= cell.right(); ++x)
                for (int y = cell.top(); y <= cell.bottom(); ++y) {
                    const QColor p = grid.pixelColor(x * grid.devicePixelRatio(), y * grid.devicePixelRatio());
                    // A pixel is dark only if all three colours are low. The body of the tick or
                    // cross has one strong colour and does not count, but black text does.
                    dark += p.red() < 110 && p.green() < 110 && p.blue() < 110;
                }
            QVERIFY2(dark == 0, qPrintable(QString("row %1: %2 dark pixels").arg(row).arg(dark)));
        }
        // The names are drawn, and a cut one is whole in its tooltip.
        QCOMPARE(w.dgdTable->columnWidth(0), 104);
        QCOMPARE(w.cdsTable->data(w.cdsTable->index(7, 0), Qt::ToolTipRole).toString(), QString::fromUtf8("假日"));
        w.btnEng->click();
        QCOMPARE(w.cdsTable->data(w.cdsTable->index(7, 0), Qt::ToolTipRole).toString(), QString("HolidayDataType"));
        // The mark column has no tooltip at all, as its value is shown by the picture; an invalid
        // value keeps Qt from opening an empty one.
        QVERIFY(!w.cdsTable->data(w.cdsTable->index(7, 1), Qt::ToolTipRole).isValid());
    }

    // Below the last row there is no cell under the mouse, and the double click then falls back on
    // the cursor's row, here row 3. Without a row under the mouse the cursor does not move either,
    // so a second double click toggles the same row back.
    void doubleClickBelowTheLastRowTogglesTheCurrentRow() {
        TfrmMain& w = shown();
        w.cdsTable->setCurrentRow(3);
        const QRect lastRow = w.dgdTable->visualRect(w.cdsTable->index(12, 0));
        const QPoint below(lastRow.center().x(), lastRow.bottom() + 40);
        // These two checks secure the test's own conditions: the point must be inside the view, or
        // the event would mean nothing, and must not hit a row, or it would test the ordinary
        // double click.
        QVERIFY(below.y() < w.dgdTable->viewport()->height());
        QVERIFY(!w.dgdTable->indexAt(below).isValid());

        QTest::mouseDClick(w.dgdTable->viewport(), Qt::LeftButton, Qt::NoModifier, below);
        QCOMPARE(marksOf(*w.cdsTable), marks("1110111111111"));
        QTest::mouseDClick(w.dgdTable->viewport(), Qt::LeftButton, Qt::NoModifier, below);
        QCOMPARE(marksOf(*w.cdsTable), marks("1111111111111"));
        QVERIFY(w.pnlDBG->isEnabled());
    }

    // A drop is taken when it is exactly one local file with the extension .mdb, in small or
    // capital letters, and the box is editable. Anything else must be refused and leave the text
    // alone.
    void anAccessFileDroppedOntoAPathBoxSetsIt() {
        struct Case {
            const char* name;
            bool group01;
            bool sqlServerMode;  // group 02's path box is read-only
            QList<QUrl> urls;
            bool accepted;
        };
        const Case cases[] = {
            {"an Access file on group 01", true, false, {QUrl::fromLocalFile("/data/site/Roster9.mdb")}, true},
            {"upper-case extension on group 02", false, false, {QUrl::fromLocalFile("/srv/PELMOR.MDB")}, true},
            {"not an Access file", true, false, {QUrl::fromLocalFile("/data/notes.txt")}, false},
            {"two files", true, false, {QUrl::fromLocalFile("/a.mdb"), QUrl::fromLocalFile("/b.mdb")}, false},
            {"a remote file", true, false, {QUrl("https://example.org/x.mdb")}, false},
            {"the box is read-only in SQL Server mode", false, true, {QUrl::fromLocalFile("/srv/PELMOR.mdb")}, false},
        };
        for (const Case& c : cases) {
            TfrmMain& w = shown();
            // In this mode group 02's path box is hidden as well as read-only. dropUrls sends its
            // events to the box directly, so the refusal does not depend on whether a mouse could
            // reach it.
            if (c.sqlServerMode) w.rbutMSQL02->click();
            QLineEdit* box = c.group01 ? w.edAccessPath01 : w.edAccessPath02;
            // Kept for the refused cases, where the box must still show its default path after the
            // drop.
            const QString before = box->text();

            const bool accepted = dropUrls(box, c.urls);

            QVERIFY2(accepted == c.accepted, c.name);
            // The box gets the plain file path and not the text of the URL, so no "file:" prefix
            // may show up in it.
            QVERIFY2(box->text() == (c.accepted ? c.urls.front().toLocalFile() : before), c.name);
            cleanup();
        }
    }

    // Captions differ in length between the languages, and the two modes show different controls,
    // so each of the six combinations is shrunk to its minimum and measured. The loop visits all
    // controls with a caption or an input, so a control added later is measured too.
    void atItsMinimumSizeNothingIsCut() {
        TfrmMain& w = shown();
        for (QPushButton* language : {w.btnBIG5, w.btnEng, w.btnGB}) {
            language->click();
            for (QRadioButton* mode : {w.rbutMSQL02, w.rbutAccess02}) {
                mode->click();
                w.chkWinSec02->setChecked(false);
                // New captions change the layout through posted events. They have to be handled
                // before the resize, or the minimum size would still be that of the former
                // language or mode.
                QApplication::processEvents();
                // Qt does not let a window get smaller than its minimum size, so asking for 1 by 1
                // gives exactly that minimum.
                w.resize(1, 1);
                const QString where = language->objectName() + "/" + mode->objectName();
                QCOMPARE(w.size(), w.minimumSize());
                // The outer size of 800 by 720 holds it, also with a window manager's frame of up
                // to 10 pixels across and 25 down.
                QVERIFY2(w.minimumWidth() <= 790 && w.minimumHeight() <= 695,
                         qPrintable(where + QString(": %1 x %2").arg(w.minimumWidth()).arg(w.minimumHeight())));
                for (QWidget* control : w.findChildren<QWidget*>()) {
                    // Panels, scroll bars and other helper widgets have no caption that could be
                    // cut and are left out.
                    const bool checked = qobject_cast<QAbstractButton*>(control) != nullptr ||
                                         qobject_cast<QLabel*>(control) != nullptr ||
                                         qobject_cast<QLineEdit*>(control) != nullptr ||
                                         qobject_cast<QGroupBox*>(control) != nullptr;
                    // Controls of the mode not in use are hidden and keep no meaningful place in
                    // the layout, so they are skipped. Separate windows are skipped too, as their
                    // position is not relative to a parent.
                    if (!checked || !control->isVisibleTo(&w) || control->isWindow() ||
                        control->parentWidget() == nullptr)
                        continue;
                    const QString name = where + ": " + control->objectName();
                    // Inside its parent, and as wide as its caption needs.
                    QVERIFY2(control->parentWidget()->rect().contains(control->geometry()), qPrintable(name));
                    // A text box scrolls its contents and has no caption to compare with, so a
                    // fixed least width of 100 is asked of it. The other controls are held to the
                    // width their size hint asks for, except the group boxes and sbPanel0.
                    if (qobject_cast<QLineEdit*>(control) != nullptr)
                        QVERIFY2(control->width() >= 100, qPrintable(name));
                    else if (control == w.btnOpenAccess01 || control == w.btnOpenAccess02)  // "..." is 24 wide
                        QVERIFY2(control->fontMetrics().horizontalAdvance("...") < control->width(), qPrintable(name));
                    else if (qobject_cast<QGroupBox*>(control) == nullptr && control != w.sbPanel0)
                        QVERIFY2(
                            control->width() >= control->sizeHint().width(),
                            qPrintable(name +
                                       QString(": %1 < %2").arg(control->width()).arg(control->sizeHint().width())));
                }
            }
        }
    }

    // The frame's size is known only after the window system has put the window up, so the window
    // corrects its size a little later than show(). The QTRY macros run the event loop and try
    // again until the value fits or the time is up.
    void theOuterSizeIs800By720FrameIncluded() {
        TfrmMain& w = shown();
        // The offscreen platform reports a frame of its own, as a window manager does.
        QTRY_VERIFY(w.frameGeometry().size() != w.geometry().size());
        QTRY_COMPARE(w.frameGeometry().size(), QSize(800, 720));
        // The width and height the frame adds. The window's own size plus this must come to 800 by
        // 720, so it is smaller than that by exactly the frame.
        const QSize frame = w.frameGeometry().size() - w.geometry().size();
        QCOMPARE(w.size(), QSize(800, 720) - frame);
        // Centred on the desktop, frame included (to a pixel of rounding on either axis).
        const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
        // The distance is the sum of both axes, so 2 allows one pixel of rounding on each.
        QVERIFY2((w.frameGeometry().center() - desktop.center()).manhattanLength() <= 2,
                 qPrintable(QString("%1,%2").arg(w.frameGeometry().center().x()).arg(w.frameGeometry().center().y())));
        // Done once: a size the user gives the window afterwards stays.
        w.resize(790, 700);
        // The move brings new events about the window's position, a chance for the correction to
        // run again; if it did, the size given by the user would be lost.
        w.move(w.pos() + QPoint(5, 5));
        QApplication::processEvents();
        QCOMPARE(w.size(), QSize(790, 700));
    }

    // The Space key shows where the focus really is: on a button it would press it, and on a
    // language button that would change the language, hence the check of the index.
    void typingStartsInTheFirstSettingsBox() {
        TfrmMain& w = shown();
        QCOMPARE(QApplication::focusWidget(), w.edtWEB_User);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(kaven::db::LanguageIndex, 1);
        // The space comes after the text. Had the text been selected, the key would have replaced
        // it, so this also shows that the first key does not wipe out the default user name.
        QCOMPARE(w.edtWEB_User->text(), QString("postgres "));
    }

    // Covers four things in turn: the names of boxes and buttons, that no two buttons share a
    // name, the mode switched through the accessibility action, and the hidden and disabled states
    // that a screen reader is told.
    void assistiveTechnologyReadsANameForEveryControlAndFollowsTheModes() {
        TfrmMain& w = shown();
        w.btnEng->click();
        struct Case {
            QWidget* control;
            const char* name;
        };
        // The two Access radio buttons have the same caption, so their names start with the title
        // of their group; the two browse buttons show just "..." and need names that say what they
        // choose. Both sides are trimmed in the comparison because some captions are padded with
        // spaces.
        const Case cases[] = {
            {w.edtWEB_User, "PostgreSQL User name ："},
            {w.edtWEB_PWD, "PostgreSQL Password ："},
            {w.edAccessPath01, " Access file path："},
            {w.edAccessPassword02, "Database password："},
            {w.edSQLIP02, "   Server Name/IP："},
            {w.edSQLDatabase02, "          Databse："},
            {w.btnGB, "简体中文"},
            {w.btnBIG5, "繁體中文"},
            {w.btnEng, "English"},
            {w.rbutAccess01, "ORNIX4 or ORNIX4-NET or W614.27: Microsoft Access Database Path Setup"},
            {w.rbutAccess02, "PELMOR-40: Microsoft Access Database Path Setup"},
            {w.btnOpenAccess01, "Choose the Access file of ORNIX4"},
            {w.btnOpenAccess02, "Choose the Access file of PELMOR-40"},
            {w.dgdTable, "TableName"},
        };
        for (const Case& c : cases)
            QVERIFY2(accessibleName(c.control).trimmed() == QString::fromUtf8(c.name).trimmed(),
                     qPrintable(c.control->objectName() + ": " + accessibleName(c.control)));
        // Every button of the window has a name of its own (the grid's corner button is Qt's).
        QStringList buttonNames;
        for (QAbstractButton* button : w.findChildren<QAbstractButton*>()) {
            if (button->parentWidget() == w.dgdTable) continue;
            QVERIFY2(!accessibleName(button).isEmpty(), qPrintable(button->objectName()));
            // Collected from all buttons of the window, so a new button with an empty or an
            // already used name fails here without being listed.
            QVERIFY2(!buttonNames.contains(accessibleName(button)), qPrintable(button->objectName()));
            buttonNames << accessibleName(button);
        }
        w.btnBIG5->click();
        // Names that are not captions have to be translated too when the language changes.
        QCOMPARE(accessibleName(w.btnOpenAccess01), QString::fromUtf8("選擇 ORNIX4 的 Access 檔案"));

        // Group 02 switched through the radio buttons' accessibility action, as a screen reader does.
        auto press = [](QWidget* button) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
            // A failed check leaves the lambda and not the test, so the checks after each press
            // still run and report.
            QVERIFY(face != nullptr && face->actionInterface() != nullptr);
            const QStringList actions = face->actionInterface()->actionNames();
            // Checkable buttons offer a toggle action, others a press; taking the one the button
            // lists lets the lambda work for both kinds.
            face->actionInterface()->doAction(actions.contains(QAccessibleActionInterface::toggleAction())
                                                  ? QAccessibleActionInterface::toggleAction()
                                                  : QAccessibleActionInterface::pressAction());
        };
        press(w.rbutMSQL02);
        QVERIFY(w.rbutMSQL02->isChecked());
        QVERIFY(w.edSQLIP02->isVisible() && !w.edSQLIP02->isReadOnly());
        QVERIFY(!w.edAccessPath02->isVisible());
        // The accessible state must follow the mode as the eye sees it: the server box is now
        // reported as visible and the Access box as invisible.
        QVERIFY(!QAccessible::queryAccessibleInterface(w.edSQLIP02)->state().invisible);
        QVERIFY(QAccessible::queryAccessibleInterface(w.edAccessPath02)->state().invisible);
        press(w.rbutAccess02);
        QVERIFY(w.edAccessPath02->isVisible() && !w.edSQLIP02->isVisible());
        QVERIFY(w.edSQLIP02->isReadOnly());
        // A state changed by a program is followed as well.
        w.rbutMSQL02->setChecked(true);
        // No click takes place here, so the mode has to follow the checked state of the radio
        // button and not the mouse or key event that usually changes it.
        QVERIFY(w.edSQLIP02->isVisible() && !w.edAccessPath02->isVisible());
        w.chkWinSec02->setChecked(false);
        QVERIFY(!w.edSQLID02->isReadOnly());
        // A disabled region is disabled for assistive technology too.
        w.pnlFunc->setEnabled(false);
        // The panel was disabled, not the button, so the state has to come down from the parent.
        QVERIFY(QAccessible::queryAccessibleInterface(w.btnExchang)->state().disabled);
        w.pnlFunc->setEnabled(true);
        QVERIFY(!QAccessible::queryAccessibleInterface(w.btnExchang)->state().disabled);
    }

    // A table view normally uses Tab to go from cell to cell, which would hold a keyboard user in
    // the grid for 26 presses. Here Tab and Shift+Tab leave it from any cell, with or without
    // Ctrl, and the arrow keys alone move inside.
    void tabLeavesTheGridBothWaysAndTheArrowKeysMoveWithinIt() {
        TfrmMain& w = shown();
        // Asks the accessibility interface whether the widget has the focus, so the test also
        // shows that a screen reader is told about the change.
        auto focused = [](QWidget* widget) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            return face != nullptr && face->state().focused;
        };
        struct Case {
            const char* name;
            int row;
            int column;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            QWidget* next;  // nullptr: the control before the grid, in the settings
        };
        // The first and the last cell are the places where moving between cells would wrap around
        // or stop. Qt delivers Shift+Tab as the key Backtab with the Shift modifier, so the
        // backward cases use that key.
        const Case cases[] = {
            {"Tab on the first cell", 0, 0, Qt::Key_Tab, Qt::NoModifier, w.btnEng},
            {"Tab on the last cell", 12, 1, Qt::Key_Tab, Qt::NoModifier, w.btnEng},
            {"Ctrl+Tab", 5, 1, Qt::Key_Tab, Qt::ControlModifier, w.btnEng},
            {"Shift+Tab on the first cell", 0, 0, Qt::Key_Backtab, Qt::ShiftModifier, nullptr},
            {"Shift+Tab on the last cell", 12, 1, Qt::Key_Backtab, Qt::ShiftModifier, nullptr},
            {"Ctrl+Shift+Tab", 5, 0, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, nullptr},
        };
        for (const Case& c : cases) {
            w.dgdTable->setFocus();
            // Sets the column as well as the row. The row has to reach the table's own cursor too,
            // which is compared after the key press.
            w.dgdTable->setCurrentIndex(w.cdsTable->index(c.row, c.column));
            QVERIFY2(focused(w.dgdTable), c.name);

            QTest::keyClick(w.dgdTable, c.key, c.modifiers);

            QVERIFY2(!focused(w.dgdTable) && QApplication::focusWidget() != w.dgdTable, c.name);
            // Forwards the target is fixed, the first button of the row. Backwards any control in
            // the settings panel will do, so a new order of the settings does not break the test.
            if (c.next != nullptr)
                QVERIFY2(focused(c.next),
                         qPrintable(QString(c.name) + ": " + QApplication::focusWidget()->objectName()));
            else
                QVERIFY2(w.Panel2->isAncestorOf(QApplication::focusWidget()),
                         qPrintable(QString(c.name) + ": " + QApplication::focusWidget()->objectName()));
            // The grid's cursor stayed where it was.
            QVERIFY2(w.cdsTable->currentRow() == c.row, c.name);
        }
        // From the buttons, Shift+Tab comes back into the grid.
        w.btnEng->setFocus();
        // The way back completes the circle: btnEng follows the grid, so one step backwards from
        // it must land there.
        QTest::keyClick(w.btnEng, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(focused(w.dgdTable));
        // Within the grid the arrow keys move the cursor, one row a press, never past the ends.
        w.dgdTable->setCurrentIndex(w.cdsTable->index(0, 0));
        // From row 0 two presses down give row 2, one up gives row 1, and the right arrow goes to
        // the mark column without leaving the row or the grid.
        QTest::keyClick(w.dgdTable, Qt::Key_Down);
        QTest::keyClick(w.dgdTable, Qt::Key_Down);
        QCOMPARE(w.cdsTable->currentRow(), 2);
        QTest::keyClick(w.dgdTable, Qt::Key_Up);
        QCOMPARE(w.cdsTable->currentRow(), 1);
        QTest::keyClick(w.dgdTable, Qt::Key_Right);
        QCOMPARE(w.dgdTable->currentIndex().column(), 1);
        QVERIFY(focused(w.dgdTable));
        // Moving about with the keys must not change a mark.
        QCOMPARE(marksOf(*w.cdsTable), marks("1111111111111"));
    }

    // A sighted user sees a tick or a cross; a screen reader needs the same as a checked state and
    // a word in the interface language. The cells are read through the table interface, the way
    // such a program walks a grid.
    void aScreenReaderReadsTheMarksAsACheckedStateInTheInterfaceLanguage() {
        struct Language {
            QPushButton* TfrmMain::*button;
            const char* selected;
            const char* notSelected;
            const char* fourthRow;
        };
        const Language languages[] = {
            {&TfrmMain::btnEng, "Selected", "Not selected", "DeviceUnit"},
            {&TfrmMain::btnBIG5, "已選擇", "未選擇", "裝置"},
            {&TfrmMain::btnGB, "已选择", "未选择", "装置"},
        };
        for (const Language& language : languages) {
            // A window of its own for each language: without a screen reader listening, Qt keeps the
            // interfaces of the cells that a change of language (which rebuilds the rows) replaces.
            TfrmMain& w = shown();
            (w.*language.button)->click();
            QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(w.dgdTable);
            QVERIFY(grid != nullptr && grid->tableInterface() != nullptr);
            // Has to come after the language click, which marks all rows again. Row 3 is the one
            // unmarked row, and row 2 beside it serves as the marked example.
            setMarks(*w.cdsTable, "1110111111111");
            for (int row : {2, 3}) {
                const bool selected = row == 2;
                QAccessibleInterface* mark = grid->tableInterface()->cellAt(row, CdsTable::CheckSelectColumn);
                QVERIFY(mark != nullptr);
                const QString where = QString("%1, row %2").arg(language.selected).arg(row);
                QVERIFY2(mark->state().checked == selected, qPrintable(where));
                QVERIFY2(mark->text(QAccessible::Name) ==
                             QString::fromUtf8(selected ? language.selected : language.notSelected),
                         qPrintable(where + ": " + mark->text(QAccessible::Name)));
            }
            // The Name column gives the row's label and never counts as checked, so the mark is
            // announced for its own column alone.
            QCOMPARE(grid->tableInterface()->cellAt(3, CdsTable::NameColumn)->text(QAccessible::Name),
                     QString::fromUtf8(language.fourthRow));
            QVERIFY(!grid->tableInterface()->cellAt(3, CdsTable::NameColumn)->state().checked);
            // A double click turns the state over.
            w.cdsTable->setCurrentRow(3);
            // Calls the handler directly, with the cursor already on the row it acts on; the mouse
            // path to it has tests of its own. The cell is then asked for again, so its present
            // state is read.
            w.dgdTableDblClick();
            QVERIFY(grid->tableInterface()->cellAt(3, CdsTable::CheckSelectColumn)->state().checked);
        }
    }

    // Two things can be cut in a message box: its title, when the text is as short as "OK!!", and
    // its details, when they run over several lines. Unlike the earlier message test, the boxes
    // are shown here, because sizes count only after the layout has run.
    void aMessageBoxIsAsWideAsItsTitleAndShowsItsDetailsWhole() {
        struct Language {
            QPushButton* TfrmMain::*button;
            const char* systemMessage;
        };
        const Language languages[] = {
            {&TfrmMain::btnEng, "System Message"},
            {&TfrmMain::btnBIG5, "系統訊息"},
            {&TfrmMain::btnGB, "系统讯息"},
        };
        // Long enough to wrap into several lines, with a line break before the last sentence, so
        // the details area must grow with the text instead of keeping a fixed height.
        const QString detail =
            "The server was reached, but it asked for a Kerberos ticket that this machine does not hold. Get "
            "one with kinit user@REALM for a Windows account of the server's domain, or clear \"Use Windows NT "
            "Integrated security\" and log in with a SQL Server user name and password.\nThe server has no "
            "database named PELMOR.";
        TfrmMain& w = shown();
        for (const Language& language : languages) {
            (w.*language.button)->click();
            // Takes the application's font for window title bars and makes it bold, the wider
            // form, so the estimate is on the large side. The four times 24 added below are 96
            // pixels.
            QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
            titleFont.setBold(true);
            for (const char* title : {language.systemMessage, "Wrong Message"}) {
                const std::unique_ptr<QMessageBox> box = kaven::app::messageBox(
                    &w, {"OK!!", QString::fromUtf8(title), kaven::db::MessageIcon::Information, {}, false});
                // show() returns at once, where running the box as a dialog would wait for an
                // answer that nobody gives. The events processed next bring the box to its final
                // size.
                box->show();
                QApplication::processEvents();
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box.get());
                QCOMPARE(face->text(QAccessible::Name), QString::fromUtf8(title));
                // The title in a bold font and beside it room for a frame's icon and three buttons.
                const int needed = QFontMetrics(titleFont).horizontalAdvance(face->text(QAccessible::Name)) + 4 * 24;
                QVERIFY2(face->rect().width() >= needed,
                         qPrintable(QString("%1: %2 < %3").arg(title).arg(face->rect().width()).arg(needed)));
            }
            // The details of a failed connection, opened: every line readable without scrolling.
            QPushButton* save = nullptr;
            const std::unique_ptr<QMessageBox> box = kaven::app::messageBox(
                &w, {"DataBase Connect Error!!", "Wrong Message", kaven::db::MessageIcon::Error, detail, false}, &save);
            box->show();
            // With no offer to save, the details button is the one with the action role; clicking
            // it unfolds the text.
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::ActionRole) button->click();
            QApplication::processEvents();
            auto* details = box->findChild<QTextEdit*>();
            QVERIFY(details != nullptr && details->isVisible());
            QCOMPARE(details->toPlainText(), detail);
            // A scroll bar whose maximum is 0 has nothing to scroll, so the whole text fits into
            // the area both ways.
            QCOMPARE(details->verticalScrollBar()->maximum(), 0);
            QCOMPARE(details->horizontalScrollBar()->maximum(), 0);
            QVERIFY2(details->width() >= 400, qPrintable(QString::number(details->width())));
            // The box has to grow along with its details, or the area would be cut at the box's
            // edge.
            QVERIFY(box->rect().contains(details->geometry()));
        }
    }

    // SQL Server mode shows the most rows in group 02, so it needs the most height. It is measured
    // in three window sizes and three languages, from the group's lowest box down to the button
    // row.
    void inSqlServerModeGroup02StandsClearOfItsBorderAndOfTheButtonRow() {
        TfrmMain& w = shown();
        struct Size {
            const char* name;
            QSize client;  // empty: the window's minimum size
        };
        // 800 by 720 with the largest frame a window manager is allowed (10 across, 25 down), and
        // without one.
        const Size sizes[] = {{"800 x 720 framed", QSize(790, 695)}, {"800 x 720", QSize(800, 720)}, {"minimum", {}}};
        // Once the window has taken its outer size, a size given to it stays.
        QTRY_COMPARE(w.frameGeometry().size(), QSize(800, 720));
        for (QPushButton* language : {w.btnBIG5, w.btnEng, w.btnGB}) {
            language->click();
            w.rbutMSQL02->click();
            for (const Size& size : sizes) {
                // A size left empty in the table stands for the minimum: the request for 1 by 1 is
                // raised to it by Qt.
                w.resize(size.client.isEmpty() ? QSize(1, 1) : size.client);
                QApplication::processEvents();
                const QString where = language->objectName() + ", " + size.name;
                // Makes sure the window really has the size under test. If its minimum were larger
                // than 790 by 695, Qt would enlarge it silently and the margins would be measured
                // at the wrong size.
                QVERIFY2(size.client.isEmpty() ? w.size() == w.minimumSize() : w.size() == size.client,
                         qPrintable(where + QString(": %1 x %2, at least %3 x %4")
                                                .arg(w.width())
                                                .arg(w.height())
                                                .arg(w.minimumWidth())
                                                .arg(w.minimumHeight())));
                // The group's frame, as the style draws it.
                QStyleOptionGroupBox option;
                // The title has to be in the option because the style leaves room for it above the
                // frame; without it the frame would start too high and the checks at the top would
                // be too easy.
                option.initFrom(w.gbPelmor);
                option.text = w.gbPelmor->title();
                option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
                option.lineWidth = 1;
                const QRect frame =
                    w.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, w.gbPelmor);
                // The whole group is inside Panel2: its bottom border is not cut.
                QVERIFY2(w.Panel2->rect().contains(w.gbPelmor->geometry()), qPrintable(where));
                // Every control of the group stands inside its frame; the lowest, the database box,
                // with a margin above the bottom border.
                for (QWidget* control : w.gbPelmor->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    if (control->isVisibleTo(&w))
                        QVERIFY2(frame.contains(control->geometry()), qPrintable(where + ": " + control->objectName()));
                const int margin = frame.bottom() - w.edSQLDatabase02->geometry().bottom();
                QVERIFY2(margin >= 6, qPrintable(where + QString(": %1 pixels under the database box").arg(margin)));
                // And the group's bottom border is above the button row, not on it.
                const int groupBottom = w.gbPelmor->mapTo(&w, QPoint(0, w.gbPelmor->height())).y();
                const int buttonsTop = w.pnlFunc->mapTo(&w, QPoint(0, 0)).y();
                QVERIFY2(buttonsTop - groupBottom >= 4,
                         qPrintable(where + QString(": %1 pixels above the buttons").arg(buttonsTop - groupBottom)));
            }
        }
    }

    // Compares the values themselves and needs no window manager. Title and border are asked for,
    // and moving is the one function, so buttons to close, minimise or maximise and resizing are
    // not requested.
    void theProgressWindowAsksForATitleAndNoButtons() {
        const kaven::app::MotifWmHints hints = kaven::app::titleOnlyFrameHints();
        using H = kaven::app::MotifWmHints;
        // Both fields are given, so a window manager reads the decorations as well as the functions.
        QCOMPARE(hints.flags, H::kFunctions | H::kDecorations);
        QCOMPARE(hints.decorations, H::kBorder | H::kTitle);
        QCOMPARE(hints.functions, H::kMove);
    }

    // The progress window can be ended from outside only: pressing Cancel sets a flag and leaves
    // the window open, and closing it or pressing Escape does nothing at all.
    void progressWindowHasOnlyCancelAndCancelTwiceIsCancelOnce() {
        TfrmMain& w = shown();
        // The constructor shows the window, as the next check expects without a call to show().
        // Being a local object and a child of the main window, it must go before its parent, which
        // would otherwise delete it; leaving the test does that, since cleanup runs afterwards.
        TfrmProcess process(&w);
        QVERIFY(process.isVisible());
        QCOMPARE(process.windowTitle(), QString("Data Process"));
        QCOMPARE(process.size(), QSize(419, 86));
        QCOMPARE(process.prbMain->size(), QSize(380, 23));
        QVERIFY(process.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!process.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!process.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!process.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        // A dialog of the main window with a title and nothing else: a window manager that passes
        // over the hints still knows it for a fixed-size dialog over the main window.
        QCOMPARE(process.windowType(), Qt::Dialog);
        QVERIFY(process.windowFlags().testFlag(Qt::CustomizeWindowHint));
        QVERIFY(process.windowFlags().testFlag(Qt::WindowTitleHint));
        QCOMPARE(process.parentWidget(), &w);
        // Equal minimum and maximum sizes fix the size by themselves, also where a window manager
        // ignores the hints.
        QCOMPARE(process.minimumSize(), process.maximumSize());
        QVERIFY(!process.CancelRequested);

        // Either of these would normally hide a dialog. Here the window must stay and the flag
        // must stay unset, so a stray key cannot cancel a run.
        process.close();
        QTest::keyClick(&process, Qt::Key_Escape);
        QVERIFY(process.isVisible());
        QVERIFY(!process.CancelRequested);

        // The second press finds the flag set already and must change nothing: the window stays
        // and the request stands, so an impatient user cannot undo a cancel.
        for (int press = 1; press <= 2; ++press) {
            process.btnCancel->click();
            QVERIFY(process.CancelRequested);
            QVERIFY(process.isVisible());
        }
        QVERIFY(!process.btnCancel->text().isEmpty());
    }
};

// Creates the QApplication the widgets need and runs the test slots. The include below brings in
// the generated code for Q_OBJECT, which must be compiled here because the class is defined in
// this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
