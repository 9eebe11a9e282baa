// The main window: its creation, the button row, its size on the desktop and the layout
// arithmetic, and closing. The settings, the table list, the languages and the run and test
// controller each have a file of their own (main_window_*.cpp).
#include "app/frmMainU.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/main_window_parts.h"
#include "convert/converters.h"

namespace kaven::app {

using namespace main_window;

namespace {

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

// How long the status bar says why the window did not close.
constexpr int kNoticeShownMs = 10000;

}  // namespace

TfrmMain::TfrmMain(std::unique_ptr<Dialogs> dialogs, db::DataSourceTarget destination,
                   std::vector<run::ConverterEntry> converters)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>()),
      converters_(converters.empty() ? convert::converterTable() : std::move(converters)) {
    setObjectName("frmMain");
    setWindowTitle(kWindowCaption);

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
    sbNotice = new QLabel(sbMain);
    sbNotice->setObjectName("sbMainNotice");
    // A long notice is cut rather than widening the window; its tool tip holds it whole.
    sbNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sbNotice->hide();
    sbMain->addWidget(sbNotice, 3);
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(kNoticeShownMs);
    connect(noticeTimer_, &QTimer::timeout, this, [this] { showNotice({}); });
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
                               (rbutMSQL02->isChecked() ? kPelmorSqlServerHeight : kPelmorAccessHeight) +
                               kPanelBottomGap;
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
    // The user is told why, in the status bar beside the progress text.
    if (running_ || engine_.busy()) {
        showNotice(
            toolString(running_ ? db::ToolTextId::CloseRefusedDuringRun : db::ToolTextId::CloseRefusedDuringTest));
        event->ignore();
        return;
    }
    ws_->connections.closeAll();
    event->accept();
}

void TfrmMain::btnCloseClick() { close(); }

void TfrmMain::showNotice(const QString& text) {
    sbNotice->setText(text);
    sbNotice->setToolTip(text);
    sbNotice->setVisible(!text.isEmpty());
    if (text.isEmpty())
        noticeTimer_->stop();
    else
        noticeTimer_->start();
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
    } else if (event->type() == QEvent::KeyPress && watched == dgdTable) {
        // Ctrl+Tab leaves the grid as Tab does (and Ctrl+Shift+Tab as Shift+Tab).
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            focusNextPrevChild(key->key() == Qt::Key_Tab && !key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == dgdTable->viewport()) {
        // Below the last row there is no cell to report the double click: it toggles the current row too.
        const auto* click = static_cast<QMouseEvent*>(event);
        if (!dgdTable->indexAt(click->position().toPoint()).isValid()) dgdTableDblClick();
    } else if (watched == edAccessPath01 || watched == edAccessPath02) {
        return fileDrop(static_cast<QLineEdit*>(watched), event);
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::placeGroups() {
    const int width = Panel2->width();
    GroupBox1->setGeometry(0, 0, width, kGroupBox1Height);
    const int ornix4Top = kGroupBox1Height + kGroupGap;
    gbOrnix4->setGeometry(0, ornix4Top, width, kOrnix4Height);
    const int pelmorTop = ornix4Top + kOrnix4Height + kGroupGap;
    gbPelmor->setGeometry(0, pelmorTop, width, std::max(0, Panel2->height() - pelmorTop - kPanelBottomGap));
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

}  // namespace kaven::app
