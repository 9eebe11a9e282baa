// The main window: controls, defaults, modes, layout arithmetic, languages, the table-list
// handlers and the two buttons that drive the engine (its ports are in window_ports.cpp).
#include "app/frmMainU.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

#include "convert/converters.h"
#include "core/conversions.h"
#include "db/language_texts.h"
#include "run/rejects.h"

namespace kaven::app {

namespace {

QString text(db::TextId id) { return QString::fromStdString(db::languageText(id)); }
QString toolString(db::ToolTextId id) { return QString::fromStdString(db::toolText(id)); }
// A tool text pattern with its "{0}", "{1}", ... filled in.
QString toolString(db::ToolTextId id, const QStringList& values) {
    QString filled = toolString(id);
    for (int i = 0; i < values.size(); ++i)
        filled.replace(QStringLiteral("{%1}").arg(i), values[i]);
    return filled;
}

// Password boxes show every typed character as "*".
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A red picture of two characters, 34 by 16 pixels, for the language buttons.
QPixmap languagePicture(const QString& characters, const char* family) {
    QPixmap picture(34, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QFont font(family);
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(Qt::red);
    painter.drawText(picture.rect(), Qt::AlignCenter, characters);
    return picture;
}

struct LanguageFont {
    const char* chinese;  // the language's Chinese font
    const char* other;    // the other Chinese font, for a character the first lacks
    int pointSize;
};
// English, Traditional Chinese, Simplified Chinese.
constexpr LanguageFont kLanguageFonts[3] = {{kTraditionalFont, kSimplifiedFont, 10},
                                            {kTraditionalFont, kSimplifiedFont, 12},
                                            {kSimplifiedFont, kTraditionalFont, 10}};

const LanguageFont& currentLanguageFont() { return kLanguageFonts[std::clamp(db::LanguageIndex, 0, 2)]; }

// A font of the current language: Latin letters from the proportional English font (it has no
// Chinese glyphs), Chinese characters from the language's own Chinese font, which is therefore
// the first font named for Chinese text.
QFont languageFont(int pointSize) {
    const LanguageFont& language = currentLanguageFont();
    QFont font(kEnglishFont, pointSize);
    font.setFamilies({kEnglishFont, language.chinese, language.other});
    return font;
}

// Qt's own translations (message box buttons, file dialogs, the standard Cancel button) for
// English, Traditional Chinese and Simplified Chinese; English needs none.
constexpr const char* kQtTranslations[3] = {nullptr, "qtbase_zh_TW", "qtbase_zh_CN"};

// The one local Access file a drop carries; empty for anything else.
QString droppedAccessFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl& url = data->urls().constFirst();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    return path.endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive) ? path : QString();
}

// Sets one colour role for the active and inactive states only: a disabled control keeps the
// style's disabled colour, so it looks disabled.
void setEnabledColour(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
}

// Geometry of the settings groups.
constexpr int kGroupBox1Height = 144;
constexpr int kGroupGap = 26;
constexpr int kOrnix4Height = 167;
constexpr int kLabelLeft = 2;
constexpr int kLabelWidth = 224;
constexpr int kBoxLeft = 228;
constexpr int kBoxHeight = 24;
constexpr int kBrowseWidth = 24;

// Outer size of the main window, its frame included when a window manager draws one.
constexpr QSize kOuterSize{800, 720};
// The settings boxes (and chkWinSec02) are as wide as Panel2 less this.
constexpr int kBoxWidthAllowance = 254;
// Narrowest settings box at the smallest window size.
constexpr int kMinimumBoxWidth = 160;
// Lowest point of group 02's controls below its top, with a small margin: in SQL Server mode the
// database box, in Access mode the SQL Server radio button.
constexpr int kPelmorSqlServerHeight = 272;
constexpr int kPelmorAccessHeight = 136;

const QString kPelmorDefaultPath = "C:\\Program Files\\PELMOR-40\\PELMOR.mdb";
const QString kOrnix4DefaultPath = "C:\\Program Files\\ORNIX4-V3\\Roster9.mdb";

}  // namespace

// ----- creation ------------------------------------------------------------------------------

TfrmMain::TfrmMain(std::unique_ptr<Dialogs> dialogs, db::DataSourceTarget destination,
                   std::vector<run::ConverterEntry> converters)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>()),
      converters_(converters.empty() ? convert::converterTable() : std::move(converters)) {
    setObjectName("frmMain");
    setWindowTitle(kWindowCaption);
    passwordStyle_ = new StarPasswordStyle;
    passwordStyle_->setParent(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    sbMain = new QStatusBar(this);
    sbMain->setObjectName("sbMain");
    sbPanel0 = new QLabel(sbMain);
    sbPanel0->setObjectName("sbMainPanel0");
    sbMain->addWidget(sbPanel0, 1);
    outer->addWidget(Panel1, 1);
    outer->addWidget(sbMain);

    auto* panel1Layout = new QVBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    panel1Layout->setSpacing(0);
    Splitter1 = new QSplitter(Qt::Horizontal, Panel1);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    pnlFunc = new QWidget(Panel1);
    pnlFunc->setObjectName("pnlFunc");
    pnlFunc->setFixedHeight(36);
    panel1Layout->addWidget(Splitter1, 1);
    panel1Layout->addWidget(pnlFunc);

    buildButtonRow();
    buildTableList();
    buildSettings();

    Splitter1->addWidget(pnlDBG);
    Splitter1->addWidget(Panel2);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({200, 600});

    ws_ = std::make_unique<run::Workspace>(settings_, messages_, windowState_, progress_, tables_,
                                           std::move(destination));

    // FormCreate: the start language (which fills the table list) and the wheel hook.
    ApplyLanguage(this);
    dgdTable->viewport()->installEventFilter(this);
    dgdTable->installEventFilter(this);

    // The keyboard goes through the settings first, then the table list, then the buttons.
    const std::initializer_list<QWidget*> tabOrder{
        rbtnORNIX4,     rbtnPELMOR40,    cbxDelete,          edtWEB_User, edtWEB_PWD,  rbutAccess01,
        edAccessPath01, btnOpenAccess01, edAccessPassword01, rtnHolderNo, rtnJobTitle, rbutAccess02,
        edAccessPath02, btnOpenAccess02, edAccessPassword02, rbutMSQL02,  edSQLIP02,   chkWinSec02,
        edSQLID02,      edSQLPassword02, edSQLDatabase02,    dgdTable,    btnEng,      btnGB,
        btnBIG5,        btnExchang,      btnTestMSSQL,       btnClose};
    for (auto it = tabOrder.begin(); std::next(it) != tabOrder.end(); ++it)
        setTabOrder(*it, *std::next(it));
    updateMinimumSize();
    // Without a window manager the window has no frame: the client area is the outer size.
    resize(kOuterSize);
    centreOnDesktop();
}

void TfrmMain::centreOnDesktop() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        // A window's position is that of its frame.
        move(desktop.center() - QPoint(kOuterSize.width() / 2, kOuterSize.height() / 2));
    }
}

void TfrmMain::fitOuterSize() {
    if (outerSizeFitted_ || !isVisible()) return;
    // The frame is known once the window manager has reported it; the client area is then the
    // outer size less the frame.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() <= 0 && frame.height() <= 0) return;
    outerSizeFitted_ = true;
    resize(kOuterSize - frame);
    centreOnDesktop();
}

void TfrmMain::updateMinimumSize() {
    // The button row: six equal buttons, each as wide as the widest caption needs.
    int buttonWidth = 0;
    for (QPushButton* button : {btnEng, btnGB, btnBIG5, btnExchang, btnTestMSSQL, btnClose})
        buttonWidth = std::max(buttonWidth, button->sizeHint().width());
    // The settings: every caption in full, and the boxes no narrower than kMinimumBoxWidth.
    int settingsWidth = kBoxWidthAllowance + kMinimumBoxWidth;
    for (QWidget* group : std::initializer_list<QWidget*>{GroupBox1, gbOrnix4, gbPelmor, pnlEmployeeNo}) {
        const int groupLeft = group == pnlEmployeeNo ? pnlEmployeeNo->x() + 2 : 0;
        for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLineEdit*>(child) != nullptr || child == btnOpenAccess01 || child == btnOpenAccess02 ||
                child == chkWinSec02 || child == pnlEmployeeNo)
                continue;
            settingsWidth = std::max(settingsWidth, groupLeft + child->x() + child->sizeHint().width() + 4);
        }
    }
    // chkWinSec02 is as wide as the boxes, and its caption must fit.
    settingsWidth = std::max(settingsWidth, kBoxWidthAllowance + chkWinSec02->sizeHint().width() + 4);
    const int gridWidth = dgdTable->verticalHeader()->sizeHint().width() + 104 + 59 + 2 * dgdTable->frameWidth() +
                          dgdTable->verticalScrollBar()->sizeHint().width();
    // The splitter may narrow the table list down to its grid, never the settings below their need.
    pnlDBG->setMinimumWidth(std::min(200, gridWidth));
    Panel2->setMinimumWidth(settingsWidth);
    const int width = std::max(6 * buttonWidth, 200 + Splitter1->handleWidth() + settingsWidth);
    // The height that group 02's mode needs: a switch to SQL Server mode may make the window taller.
    const int settingsHeight = kGroupBox1Height + kGroupGap + kOrnix4Height + kGroupGap +
                               (rbutMSQL02->isChecked() ? kPelmorSqlServerHeight : kPelmorAccessHeight);
    const int height = settingsHeight + pnlFunc->height() + sbMain->sizeHint().height();
    setMinimumSize(width, height);
}

TfrmMain::~TfrmMain() {
    progress_.destroyWindow();
    ws_->connections.closeAll();
}

void TfrmMain::buildButtonRow() {
    auto button = [this](const char* name) {
        auto* created = new QPushButton(pnlFunc);
        created->setObjectName(name);
        return created;
    };
    btnEng = button("btnEng");
    btnGB = button("btnGB");
    btnBIG5 = button("btnBIG5");
    btnExchang = button("btnExchang");
    btnTestMSSQL = button("btnTestMSSQL");
    btnClose = button("btnClose");

    btnEng->setText("English");
    btnEng->setFont(QFont(kEnglishFont, 10));
    QPalette red = btnEng->palette();
    setEnabledColour(red, QPalette::ButtonText, Qt::red);
    btnEng->setPalette(red);
    // The picture buttons are named for assistive technology in the language they switch to.
    btnGB->setIcon(languagePicture(QString::fromUtf8("簡体"), kSimplifiedFont));
    btnGB->setIconSize(QSize(34, 16));
    btnGB->setAccessibleName(QString::fromUtf8("简体中文"));
    btnBIG5->setIcon(languagePicture(QString::fromUtf8("繁體"), kTraditionalFont));
    btnBIG5->setIconSize(QSize(34, 16));
    btnBIG5->setAccessibleName(QString::fromUtf8("繁體中文"));
    btnExchang->setToolTip(QString::fromUtf8("確定"));
    btnClose->setToolTip(QString::fromUtf8("離開"));

    connect(btnEng, &QPushButton::clicked, this, &TfrmMain::btnEngClick);
    connect(btnGB, &QPushButton::clicked, this, &TfrmMain::btnGBClick);
    connect(btnBIG5, &QPushButton::clicked, this, &TfrmMain::btnBIG5Click);
    connect(btnExchang, &QPushButton::clicked, this, &TfrmMain::btnExchangClick);
    connect(btnTestMSSQL, &QPushButton::clicked, this, &TfrmMain::btnTestMSSQLClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);
    pnlFunc->installEventFilter(this);
}

void TfrmMain::buildTableList() {
    pnlDBG = new QWidget(Splitter1);
    pnlDBG->setObjectName("pnlDBG");
    auto* layout = new QVBoxLayout(pnlDBG);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlTableName = new QLabel(pnlDBG);
    pnlTableName->setObjectName("pnlTableName");
    pnlTableName->setAlignment(Qt::AlignCenter);
    pnlTableName->setAutoFillBackground(true);
    pnlTableName->setFixedHeight(26);
    QPalette titleColours = pnlTableName->palette();
    titleColours.setColor(QPalette::Window, Qt::blue);
    setEnabledColour(titleColours, QPalette::WindowText, Qt::white);
    pnlTableName->setPalette(titleColours);

    cdsTable = new CdsTable(this);
    cdsTable->setObjectName("cdsTable");
    dgdTable = new QTableView(pnlDBG);
    dgdTable->setObjectName("dgdTable");
    dgdTable->setModel(cdsTable);
    dgdTable->setItemDelegate(new MarkDelegate(dgdTable));
    dgdTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    dgdTable->setSelectionMode(QAbstractItemView::SingleSelection);
    dgdTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dgdTable->setShowGrid(true);
    dgdTable->setSortingEnabled(false);
    dgdTable->horizontalHeader()->setSectionsClickable(true);
    dgdTable->horizontalHeader()->setHighlightSections(false);
    dgdTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    dgdTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dgdTable->verticalHeader()->setDefaultSectionSize(24);
    layout->addWidget(pnlTableName);
    layout->addWidget(dgdTable, 1);
    // The title bar names the grid for assistive technology.
    pnlTableName->setBuddy(dgdTable);

    // The tick and the cross held by hidden 20-pixel picture holders.
    img1 = new QLabel(this);
    img1->setObjectName("img1");
    img1->setPixmap(tickPicture());
    img1->setGeometry(0, 0, 20, 20);
    img1->hide();
    img2 = new QLabel(this);
    img2->setObjectName("img2");
    img2->setPixmap(crossPicture());
    img2->setGeometry(0, 0, 20, 20);
    img2->hide();

    // The grid's current row and the table's cursor are one.
    connect(cdsTable, &CdsTable::currentRowChanged, this, [this](int row) {
        if (dgdTable->currentIndex().row() == row) return;
        dgdTable->selectionModel()->setCurrentIndex(cdsTable->index(row, CdsTable::NameColumn),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    connect(dgdTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) cdsTable->setCurrentRow(current.row());
            });
    connect(dgdTable->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfrmMain::dgdTableTitleClick);
    // A double click on a row; one below the last row is caught by the event filter.
    connect(dgdTable, &QTableView::doubleClicked, this, &TfrmMain::dgdTableDblClick);
}

void TfrmMain::buildSettings() {
    Panel2 = new QWidget(Splitter1);
    Panel2->setObjectName("Panel2");
    Panel2->installEventFilter(this);

    auto label = [](QWidget* parent, const char* name, int top) {
        auto* created = new QLabel(parent);
        created->setObjectName(name);
        created->setGeometry(kLabelLeft, top, kLabelWidth, kBoxHeight);
        created->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return created;
    };
    auto box = [this](QWidget* parent, const char* name, int top, int maxLength, bool password) {
        auto* created = new QLineEdit(parent);
        created->setObjectName(name);
        created->setGeometry(kBoxLeft, top, 200, kBoxHeight);
        if (maxLength > 0) created->setMaxLength(maxLength);
        if (password) {
            created->setEchoMode(QLineEdit::Password);
            created->setStyle(passwordStyle_);
        }
        return created;
    };
    auto radio = [](QWidget* parent, const char* name, int left, int top, int width) {
        auto* created = new QRadioButton(parent);
        created->setObjectName(name);
        created->setGeometry(left, top, width, kBoxHeight);
        return created;
    };
    auto browse = [](QWidget* parent, const char* name, int top) {
        auto* created = new QPushButton("...", parent);
        created->setObjectName(name);
        created->setGeometry(kBoxLeft + 201, top, kBrowseWidth, kBoxHeight);
        created->setToolTip(QString::fromUtf8("選擇 ORNIX4 資料庫檔案路徑"));
        return created;
    };

    GroupBox1 = new QGroupBox(Panel2);
    GroupBox1->setObjectName("GroupBox1");
    rbtnORNIX4 = radio(GroupBox1, "rbtnORNIX4", 8, 8, 500);
    rbtnORNIX4->setText("ORNIX4 or ORNIX4-NET or W614.27");
    rbtnORNIX4->setChecked(true);
    rbtnPELMOR40 = radio(GroupBox1, "rbtnPELMOR40", 8, 34, 500);
    rbtnPELMOR40->setText("PELMOR-40");
    cbxDelete = new QCheckBox(GroupBox1);
    cbxDelete->setObjectName("cbxDelete");
    cbxDelete->setGeometry(8, 60, 540, kBoxHeight);
    Label1 = new QLabel(QString::fromUtf8("PostgreSQL User name ："), GroupBox1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 88, kBoxLeft - 12, kBoxHeight);
    edtWEB_User = box(GroupBox1, "edtWEB_User", 88, 40, false);
    edtWEB_User->setText("postgres");
    Label2 = new QLabel(QString::fromUtf8("PostgreSQL Password ："), GroupBox1);
    Label2->setObjectName("Label2");
    Label2->setGeometry(8, 115, kBoxLeft - 12, kBoxHeight);
    edtWEB_PWD = box(GroupBox1, "edtWEB_PWD", 115, 40, true);
    edtWEB_PWD->setText(QString::fromStdString(settings_.webPassword));

    gbOrnix4 = new QGroupBox("ORNIX4 or ORNIX4-NET or W614.27", Panel2);
    gbOrnix4->setObjectName("gbOrnix4");
    rbutAccess01 = radio(gbOrnix4, "rbutAccess01", 8, 22, 540);
    rbutAccess01->setChecked(true);
    lblAccessPath01 = label(gbOrnix4, "lblAccessPath01", 52);
    edAccessPath01 = box(gbOrnix4, "edAccessPath01", 52, 0, false);
    btnOpenAccess01 = browse(gbOrnix4, "btnOpenAccess01", 52);
    lblAccessPassword01 = label(gbOrnix4, "lblAccessPassword01", 82);
    edAccessPassword01 = box(gbOrnix4, "edAccessPassword01", 82, 0, true);
    pnlEmployeeNo = new QWidget(gbOrnix4);
    pnlEmployeeNo->setObjectName("pnlEmployeeNo");
    rtnHolderNo = radio(pnlEmployeeNo, "rtnHolderNo", 8, 2, 260);
    rtnHolderNo->setChecked(true);
    rtnJobTitle = radio(pnlEmployeeNo, "rtnJobTitle", 276, 2, 260);

    gbPelmor = new QGroupBox("PELMOR-40", Panel2);
    gbPelmor->setObjectName("gbPelmor");
    rbutAccess02 = radio(gbPelmor, "rbutAccess02", 8, 22, 540);
    rbutAccess02->setChecked(true);
    lblAccessPath02 = label(gbPelmor, "lblAccessPath02", 50);
    edAccessPath02 = box(gbPelmor, "edAccessPath02", 50, 0, false);
    btnOpenAccess02 = browse(gbPelmor, "btnOpenAccess02", 50);
    lblAccessPassword02 = label(gbPelmor, "lblAccessPassword02", 78);
    edAccessPassword02 = box(gbPelmor, "edAccessPassword02", 78, 0, true);
    rbutMSQL02 = radio(gbPelmor, "rbutMSQL02", 8, 108, 540);
    lblSQLIP02 = label(gbPelmor, "lblSQLIP02", 136);
    edSQLIP02 = box(gbPelmor, "edSQLIP02", 136, 80, false);
    edSQLIP02->setText("127.0.0.1");
    chkWinSec02 = new QCheckBox(gbPelmor);
    chkWinSec02->setObjectName("chkWinSec02");
    chkWinSec02->setGeometry(kBoxLeft, 163, 200, kBoxHeight);
    chkWinSec02->setChecked(true);
    lblSQLID02 = label(gbPelmor, "lblSQLID02", 190);
    edSQLID02 = box(gbPelmor, "edSQLID02", 190, 40, false);
    lblSQLPassword02 = label(gbPelmor, "lblSQLPassword02", 218);
    edSQLPassword02 = box(gbPelmor, "edSQLPassword02", 218, 40, true);
    lblSQLDatabase02 = label(gbPelmor, "lblSQLDatabase02", 246);
    edSQLDatabase02 = box(gbPelmor, "edSQLDatabase02", 246, 40, false);
    edSQLDatabase02->setText("PELMOR");
    setEditable(edSQLID02, false);
    setEditable(edSQLPassword02, false);

    // Each label is its box's buddy: assistive technology names the box after it.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {Label1, edtWEB_User},
        {Label2, edtWEB_PWD},
        {lblAccessPath01, edAccessPath01},
        {lblAccessPassword01, edAccessPassword01},
        {lblAccessPath02, edAccessPath02},
        {lblAccessPassword02, edAccessPassword02},
        {lblSQLIP02, edSQLIP02},
        {lblSQLID02, edSQLID02},
        {lblSQLPassword02, edSQLPassword02},
        {lblSQLDatabase02, edSQLDatabase02},
    };
    for (const auto& [label, box] : buddies)
        label->setBuddy(box);

    // The mode handlers run on a click, and whenever the button's state changes some other way
    // (the arrow keys, an accessibility action, a program).
    for (QRadioButton* source : {rbutAccess01, rbtnORNIX4, rbtnPELMOR40}) {
        connect(source, &QRadioButton::clicked, this, &TfrmMain::rbutAccess01Click);
        connect(source, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) rbutAccess01Click();
        });
    }
    connect(rbutAccess02, &QRadioButton::clicked, this, &TfrmMain::rbutAccess02Click);
    connect(rbutAccess02, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) rbutAccess02Click();
    });
    connect(rbutMSQL02, &QRadioButton::clicked, this, &TfrmMain::rbutMSQL02Click);
    connect(rbutMSQL02, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) rbutMSQL02Click();
    });
    connect(chkWinSec02, &QCheckBox::clicked, this, &TfrmMain::chkWinSec02MouseUp);
    connect(chkWinSec02, &QCheckBox::toggled, this, [this] {
        // The rule belongs to SQL Server mode; Access mode keeps every server box read-only.
        if (rbutMSQL02->isChecked()) applyIntegratedSecurityRule();
    });
    connect(btnOpenAccess01, &QPushButton::clicked, this, &TfrmMain::btnOpenAccess01Click);
    connect(btnOpenAccess02, &QPushButton::clicked, this, &TfrmMain::btnOpenAccess02Click);
    // An Access file dropped onto a path box sets it.
    for (QLineEdit* path : {edAccessPath01, edAccessPath02})
        path->installEventFilter(this);
}

// ----- settings ------------------------------------------------------------------------------

db::Settings TfrmMain::settingsFromControls() const {
    db::Settings settings;
    settings.ornix4 = rbtnORNIX4->isChecked();
    settings.deleteFirst = cbxDelete->isChecked();
    settings.webUser = edtWEB_User->text().toStdString();
    settings.webPassword = edtWEB_PWD->text().toStdString();
    settings.accessPath01 = edAccessPath01->text().toStdString();
    settings.accessPassword01 = edAccessPassword01->text().toStdString();
    settings.employeeNo = rtnJobTitle->isChecked() ? db::EmployeeNoField::JobTitle : db::EmployeeNoField::HolderNo;
    settings.access02 = rbutAccess02->isChecked();
    settings.accessPath02 = edAccessPath02->text().toStdString();
    settings.accessPassword02 = edAccessPassword02->text().toStdString();
    settings.sqlServer02 = edSQLIP02->text().toStdString();
    settings.winSec02 = chkWinSec02->isChecked();
    settings.sqlUser02 = edSQLID02->text().toStdString();
    settings.sqlPassword02 = edSQLPassword02->text().toStdString();
    settings.sqlDatabase02 = edSQLDatabase02->text().toStdString();
    return settings;
}

void TfrmMain::setEditable(QLineEdit* box, bool editable) {
    box->setReadOnly(!editable);
    QPalette colours = box->palette();
    setEnabledColour(colours, QPalette::Base, editable ? QApplication::palette().color(QPalette::Base) : kSkyBlue);
    box->setPalette(colours);
}

void TfrmMain::FormShow() {
    rbutAccess02Click();
    rbutAccess01Click();
    edAccessPath02->setText(kPelmorDefaultPath);
    edAccessPath01->setText(kOrnix4DefaultPath);
    edSQLDatabase02->setText("PELMOR");
    ws_->connections.ConnectionsReady = false;
    ws_->connections.AnnounceConnectOk = true;
    // Typing starts in the first settings box, not on a language button.
    edtWEB_User->setFocus();
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
        QTimer::singleShot(0, this, &TfrmMain::fitOuterSize);
    }
}

void TfrmMain::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitOuterSize();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // A run or a connection test holds the connections until its end; the window closes afterwards.
    if (running_ || engine_.busy()) {
        event->ignore();
        return;
    }
    ws_->connections.closeAll();
    event->accept();
}

void TfrmMain::btnCloseClick() { close(); }

void TfrmMain::rbutAccess01Click() {
    for (QWidget* shown : std::initializer_list<QWidget*>{edAccessPath01, edAccessPassword01, lblAccessPath01,
                                                          lblAccessPassword01, btnOpenAccess01})
        shown->setVisible(true);
    rbutAccess01->setChecked(true);
    setEditable(edAccessPath01, true);
    setEditable(edAccessPassword01, true);
    btnOpenAccess01->setEnabled(true);
}

void TfrmMain::rbutAccess02Click() { showGroup02Source(/*access=*/true); }

void TfrmMain::rbutMSQL02Click() {
    showGroup02Source(/*access=*/false);
    applyIntegratedSecurityRule();
}

void TfrmMain::showGroup02Source(bool access) {
    const std::initializer_list<QWidget*> accessControls{edAccessPath02, edAccessPassword02, lblAccessPath02,
                                                         lblAccessPassword02, btnOpenAccess02};
    const std::initializer_list<QWidget*> serverControls{lblSQLIP02,       lblSQLID02,      lblSQLPassword02,
                                                         lblSQLDatabase02, edSQLIP02,       chkWinSec02,
                                                         edSQLID02,        edSQLPassword02, edSQLDatabase02};
    for (QWidget* control : accessControls)
        control->setVisible(access);
    for (QWidget* control : serverControls)
        control->setVisible(!access);
    rbutAccess02->setChecked(access);
    rbutMSQL02->setChecked(!access);
    setEditable(edAccessPath02, access);
    setEditable(edAccessPassword02, access);
    btnOpenAccess02->setEnabled(access);
    for (QLineEdit* box : {edSQLIP02, edSQLID02, edSQLPassword02, edSQLDatabase02})
        setEditable(box, !access);
    updateMinimumSize();
}

void TfrmMain::chkWinSec02MouseUp() { applyIntegratedSecurityRule(); }

void TfrmMain::applyIntegratedSecurityRule() {
    if (chkWinSec02->isChecked()) {
        setEditable(edSQLID02, false);
        setEditable(edSQLPassword02, false);
        setEditable(edSQLDatabase02, true);
        return;
    }
    for (QLineEdit* box : {edSQLID02, edSQLPassword02, edSQLDatabase02})
        setEditable(box, true);
    edSQLID02->setFocus();
}

void TfrmMain::chooseAccessFile(QLineEdit* pathBox, const QString& defaultPath, const QString& defaultFolder,
                                const QString& lastResortName) {
    OpenFileRequest request;
    request.filter = kAccessFileFilter;
    const QString typed = pathBox->text();
    if (dialogs_->fileExists(typed)) {
        const QFileInfo file(typed);
        request.directory = file.absolutePath();
        request.fileName = file.fileName();
    } else if (dialogs_->fileExists(defaultPath)) {
        request.directory = defaultFolder;
        request.fileName = defaultPath;
    } else {
        // Neither exists (the defaults name Windows folders): the user's home folder, with the
        // bare file name preset.
        request.directory = QDir::homePath();
        request.fileName = lastResortName;
    }
    if (const std::optional<QString> chosen = dialogs_->openFile(this, request)) pathBox->setText(*chosen);
}

void TfrmMain::btnOpenAccess01Click() {
    chooseAccessFile(edAccessPath01, kOrnix4DefaultPath, "C:\\Program Files\\ORNIX4-V3\\", "Roster9.mdb");
}

void TfrmMain::btnOpenAccess02Click() {
    chooseAccessFile(edAccessPath02, kPelmorDefaultPath, "C:\\Program Files\\PELMOR-40\\", "PELMOR.mdb");
}

// ----- layout --------------------------------------------------------------------------------

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == Panel2) {
            placeGroups();
            Panel2Resize();
        } else if (watched == pnlFunc) {
            pnlFuncResize();
        }
    } else if (event->type() == QEvent::Wheel && (watched == dgdTable || watched == dgdTable->viewport())) {
        return wheelHook(event);
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == dgdTable->viewport()) {
        // Below the last row there is no cell to report the double click: it toggles the current row too.
        const auto* click = static_cast<QMouseEvent*>(event);
        if (!dgdTable->indexAt(click->position().toPoint()).isValid()) dgdTableDblClick();
    } else if (watched == edAccessPath01 || watched == edAccessPath02) {
        return fileDrop(static_cast<QLineEdit*>(watched), event);
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmMain::fileDrop(QLineEdit* pathBox, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (droppedAccessFile(drag->mimeData()).isEmpty()) return false;  // text drops as usual
            if (pathBox->isReadOnly() || engine_.busy())
                drag->ignore();
            else
                drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = droppedAccessFile(drop->mimeData());
            if (path.isEmpty()) return false;
            if (!pathBox->isReadOnly() && !engine_.busy()) {
                pathBox->setText(QDir::toNativeSeparators(path));
                drop->acceptProposedAction();
            }
            return true;
        }
        default:
            return false;
    }
}

void TfrmMain::placeGroups() {
    const int width = Panel2->width();
    GroupBox1->setGeometry(0, 0, width, kGroupBox1Height);
    const int ornix4Top = kGroupBox1Height + kGroupGap;
    gbOrnix4->setGeometry(0, ornix4Top, width, kOrnix4Height);
    const int pelmorTop = ornix4Top + kOrnix4Height + kGroupGap;
    gbPelmor->setGeometry(0, pelmorTop, width, std::max(0, Panel2->height() - pelmorTop));
    pnlEmployeeNo->setGeometry(2, kOrnix4Height - 32, std::max(0, width - 4), 30);
    // The captions that end a line reach to the right edge of their group (the window's minimum
    // size leaves room for each of them in full).
    for (QWidget* caption : std::initializer_list<QWidget*>{rbtnORNIX4, rbtnPELMOR40, cbxDelete, rbutAccess01,
                                                            rbutAccess02, rbutMSQL02, rtnJobTitle})
        caption->resize(std::max(0, caption->parentWidget()->width() - caption->x() - 4), caption->height());
}

void TfrmMain::Panel2Resize() {
    const int boxWidth = Panel2->width() - kBoxWidthAllowance;
    for (QWidget* box :
         std::initializer_list<QWidget*>{edAccessPath01, edAccessPassword01, edAccessPath02, edAccessPassword02,
                                         edSQLIP02, edSQLID02, edSQLPassword02, edSQLDatabase02, chkWinSec02})
        box->resize(boxWidth, box->height());
    btnOpenAccess01->move(edAccessPath01->x() + edAccessPath01->width() + 1, btnOpenAccess01->y());
    btnOpenAccess02->move(edAccessPath02->x() + edAccessPath02->width() + 1, btnOpenAccess02->y());
}

void TfrmMain::pnlFuncResize() {
    const int buttonWidth = pnlFunc->width() / 6;
    int left = 0;
    for (QPushButton* button : {btnEng, btnGB, btnBIG5, btnExchang, btnTestMSSQL, btnClose}) {
        button->setGeometry(left, 0, buttonWidth, pnlFunc->height());
        left += buttonWidth;
    }
}

// ----- languages -----------------------------------------------------------------------------

void TfrmMain::btnEngClick() {
    // The engine reads the language and walks the table list that a change of language rebuilds.
    if (engine_.busy()) return;
    db::LanguageIndex = 0;
    ApplyLanguage(this);
}

void TfrmMain::btnBIG5Click() {
    if (engine_.busy()) return;
    db::LanguageIndex = 1;
    ApplyLanguage(this);
}

void TfrmMain::btnGBClick() {
    if (engine_.busy()) return;
    db::LanguageIndex = 2;
    ApplyLanguage(this);
}

void TfrmMain::useQtTranslation() {
    if (qtTranslation_) {
        QCoreApplication::removeTranslator(qtTranslation_.get());
        qtTranslation_.reset();
    }
    const char* name = kQtTranslations[std::clamp(db::LanguageIndex, 0, 2)];
    if (name == nullptr) return;
    auto translation = std::make_unique<QTranslator>();
    // Without the translations installed, Qt's own texts stay English.
    if (!translation->load(QLatin1String(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
    QCoreApplication::installTranslator(translation.get());
    qtTranslation_ = std::move(translation);
}

void TfrmMain::ApplyLanguage(QWidget* target) {
    using db::TextId;
    // Qt's own texts (message box buttons, file dialogs) in the same language.
    useQtTranslation();
    // 1. The table list, every row selected again.
    cdsTable->rebuild();
    // 2. The grid's columns.
    cdsTable->setTitles(text(TextId::GridTableName), text(TextId::GridSelect));
    dgdTable->setColumnWidth(CdsTable::NameColumn, 104);
    dgdTable->setColumnWidth(CdsTable::CheckSelectColumn, 59);
    // 3. The captions.
    btnExchang->setText(text(TextId::BtnExchang));
    btnTestMSSQL->setText(text(TextId::BtnTestMSSQL));
    btnClose->setText(text(TextId::BtnClose));
    pnlTableName->setText(text(TextId::PnlTableName));
    dgdTable->setAccessibleName(pnlTableName->text());
    rbutAccess01->setText(text(TextId::RbutAccess));
    rbutAccess02->setText(text(TextId::RbutAccess));
    rbutMSQL02->setText(text(TextId::RbutMSQL02));
    lblAccessPath01->setText(text(TextId::LblAccessPath));
    lblAccessPassword01->setText(text(TextId::LblAccessPassword));
    lblAccessPath02->setText(text(TextId::LblAccessPath));
    lblAccessPassword02->setText(text(TextId::LblAccessPassword));
    lblSQLIP02->setText(text(TextId::LblSQLIP02));
    lblSQLID02->setText(text(TextId::LblSQLID02));
    lblSQLPassword02->setText(text(TextId::LblSQLPassword02));
    lblSQLDatabase02->setText(text(TextId::LblSQLDatabase02));
    chkWinSec02->setText(text(TextId::ChkWinSec02));
    cbxDelete->setText(text(TextId::CbxDelete));
    rtnHolderNo->setText(text(TextId::RtnHolderNo));
    rtnJobTitle->setText(text(TextId::RtnJobTitle));
    // Names for assistive technology where captions repeat or a button shows only "...".
    rbutAccess01->setAccessibleName(
        toolString(db::ToolTextId::AccessModeOfGroup, {gbOrnix4->title(), rbutAccess01->text()}));
    rbutAccess02->setAccessibleName(
        toolString(db::ToolTextId::AccessModeOfGroup, {gbPelmor->title(), rbutAccess02->text()}));
    btnOpenAccess01->setAccessibleName(toolString(db::ToolTextId::ChooseAccessFile, {"ORNIX4"}));
    btnOpenAccess02->setAccessibleName(toolString(db::ToolTextId::ChooseAccessFile, {"PELMOR-40"}));
    // 4. The window's font and text colour; a disabled control keeps the style's grey.
    QFont font = languageFont(currentLanguageFont().pointSize);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    target->setFont(font);
    QPalette colours = target->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        setEnabledColour(colours, role, Qt::black);
    target->setPalette(colours);
    // The controls with a font of their own keep its size, with the language's Chinese font first.
    for (QWidget* own : std::initializer_list<QWidget*>{pnlTableName, dgdTable->horizontalHeader(), btnOpenAccess01,
                                                        btnOpenAccess02, btnGB, btnBIG5})
        own->setFont(languageFont(10));
    // Message boxes, file dialogs and the progress window write Chinese in the language's font too.
    QFont dialogs = QApplication::font();
    dialogs.setFamilies(languageFont(10).families());
    QApplication::setFont(dialogs);
    updateMinimumSize();
}

// ----- table list ----------------------------------------------------------------------------

void TfrmMain::dgdTableTitleClick(int column) {
    // The engine walks the marks and the cursor of the list.
    if (engine_.busy()) return;
    pnlDBG->setEnabled(false);
    QCoreApplication::processEvents();
    if (!cdsTable->isEmpty() && column == CdsTable::CheckSelectColumn) {
        dgdTable->setUpdatesEnabled(false);
        cdsTable->toggleAllFromFirstRow();
        dgdTable->setUpdatesEnabled(true);
    }
    pnlDBG->setEnabled(true);
    dgdTable->setUpdatesEnabled(true);
    QCoreApplication::processEvents();
}

void TfrmMain::dgdTableDblClick() {
    if (engine_.busy()) return;
    pnlDBG->setEnabled(false);
    QCoreApplication::processEvents();
    cdsTable->toggleCurrentRow();
    pnlDBG->setEnabled(true);
    QCoreApplication::processEvents();
}

bool TfrmMain::wheelHook(QEvent* event) {
    try {
        if (cdsTable->isEmpty()) return false;
        // The engine's walk owns the cursor.
        if (engine_.busy()) return true;
        const int distance = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (distance < 0)
            cdsTable->stepDown();
        else if (distance > 0)
            cdsTable->stepUp();
        return true;
    } catch (...) {
        // A wheel step that fails is dropped.
        return true;
    }
}

// ----- engine --------------------------------------------------------------------------------

void TfrmMain::setWaitLimits(int lockTimeoutSeconds, int statementTimeoutSeconds) {
    lockTimeoutSeconds_ = lockTimeoutSeconds;
    statementTimeoutSeconds_ = statementTimeoutSeconds;
}

void TfrmMain::prepareEngine() {
    settings_ = settingsFromControls();
    settings_.lockTimeoutSeconds = lockTimeoutSeconds_;
    settings_.statementTimeoutSeconds = statementTimeoutSeconds_;
    for (const std::string* secret :
         {&settings_.webPassword, &settings_.accessPassword01, &settings_.accessPassword02, &settings_.sqlPassword02})
        ws_->report.addSecret(*secret);
}

void TfrmMain::writeBackTrimmedSettings() {
    // The boxes show the values as the connection test used them, without the blanks at their
    // ends; a password stays as typed. A box whose text is more than a trim away from the value
    // used is left as it is.
    const std::pair<QLineEdit*, const std::string*> boxes[] = {
        {edtWEB_User, &settings_.webUser},         {edAccessPath01, &settings_.accessPath01},
        {edAccessPath02, &settings_.accessPath02}, {edSQLIP02, &settings_.sqlServer02},
        {edSQLID02, &settings_.sqlUser02},         {edSQLDatabase02, &settings_.sqlDatabase02},
    };
    for (const auto& [box, used] : boxes) {
        const std::string typed = box->text().toStdString();
        if (typed != *used && data::trim(typed) == *used) box->setText(QString::fromStdString(*used));
    }
}

void TfrmMain::btnTestMSSQLClick() {
    if (engine_.busy()) return;
    prepareEngine();
    engine_.run([this] { ws_->connections.btnTestMSSQLClick(); });
    writeBackTrimmedSettings();
}

void TfrmMain::btnExchangClick() {
    if (running_ || engine_.busy()) return;
    prepareEngine();
    running_ = true;
    try {
        engine_.run([this] { run::btnExchangClick(*ws_, converters_); });
    } catch (...) {
        running_ = false;
        writeBackTrimmedSettings();
        throw;
    }
    running_ = false;
    writeBackTrimmedSettings();
}

void TfrmMain::showMessage(const MessageRequest& request) {
    if (dialogs_->message(this, request) == MessageAnswer::SaveRejects) saveRejects();
    // The application comes to the front again.
    activateWindow();
    raise();
}

void TfrmMain::saveRejects() {
    const std::optional<QString> path =
        dialogs_->saveFile(this, toolString(db::ToolTextId::SaveRejectedRecordsTitle), "rejected-records.tsv");
    if (!path) return;
    std::string error;
    if (!run::writeRejectsFile(ws_->report, path->toStdString(), &error))
        dialogs_->message(this, {QString::fromStdString(error), "Wrong Message", db::MessageIcon::Error, {}, false});
}

}  // namespace kaven::app
