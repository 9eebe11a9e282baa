// The main window's settings: the three groups with their controls and defaults, the modes of
// the two source groups, the integrated-security rule, the open-file dialogs and the Access files
// dropped onto a path box.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>

#include "app/frmMainU.h"
#include "app/main_window_parts.h"

namespace kaven::app {

using namespace main_window;

namespace {

// Password boxes show every typed character as "*".
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // The hint's answer is a character code returned as an int, so '*' comes back as 42. Other
        // hints go on to the base style, so the box otherwise looks like the rest of the window.
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The one local Access file a drop carries; empty for anything else.
QString droppedAccessFile(const QMimeData* data) {
    // The null test comes first because the calls after it use the pointer. A drop of two files
    // gives an empty string, even when both are Access files, since a path box holds one path.
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl& url = data->urls().constFirst();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    // Just the ending of the name is tested, in either case: "Roster9.MDB" passes, "Roster9.accdb"
    // gives an empty string. The file itself is not opened or looked up here.
    return path.endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive) ? path : QString();
}

// These two defaults serve twice: FormShow writes them into the path boxes, and chooseAccessFile
// falls back on them when the typed path does not exist.
const QString kPelmorDefaultPath = "C:\\Program Files\\PELMOR-40\\PELMOR.mdb";
const QString kOrnix4DefaultPath = "C:\\Program Files\\ORNIX4-V3\\Roster9.mdb";

}  // namespace

// Builds the controls in one pass: widgets and their first values, then label buddies, then
// signals. It has to run before FormShow, settingsFromControls and the mode handlers, which use
// these pointers without a null test. The first values are set before the signals are connected,
// so no handler runs while the controls it touches are still missing.
void TfrmMain::buildSettings() {
    passwordStyle_ = new StarPasswordStyle;
    // QWidget::setStyle does not take ownership, and the password boxes share this one style
    // object. Making the window its parent keeps it alive while they use it and deletes it with
    // the window.
    passwordStyle_->setParent(this);
    Panel2 = new QWidget(Splitter1);
    Panel2->setObjectName("Panel2");
    Panel2->installEventFilter(this);

    auto label = [](QWidget* parent, const char* name, int top) {
        auto* created = new QLabel(parent);
        created->setObjectName(name);
        // The label spans x 2 to 226 with its text aligned right, which leaves 2 pixels before the
        // box at 228.
        created->setGeometry(kLabelLeft, top, kLabelWidth, kBoxHeight);
        created->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return created;
    };
    auto box = [this](QWidget* parent, const char* name, int top, int maxLength, bool password) {
        auto* created = new QLineEdit(parent);
        created->setObjectName(name);
        created->setGeometry(kBoxLeft, top, 200, kBoxHeight);
        // A maxLength of 0 means that no limit is set here and QLineEdit keeps its own. The Access
        // paths and Access passwords are made that way, while the PostgreSQL and SQL Server boxes
        // pass 40 or 80.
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
        // The box made above starts at 228 and is 200 wide, so it ends at 428; the button starts
        // at 429, one pixel further right.
        created->setGeometry(kBoxLeft + 201, top, kBrowseWidth, kBoxHeight);
        created->setToolTip(QString::fromUtf8("選擇 ORNIX4 資料庫檔案路徑"));
        return created;
    };

    GroupBox1 = new QGroupBox(Panel2);
    GroupBox1->setObjectName("GroupBox1");
    // Radio buttons with the same parent exclude one another in Qt, so these two need no button
    // group. Giving one of them another parent would let both be checked at once.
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
    // The box starts with the password already held in settings_. From then on the box is the
    // source: prepareEngine replaces settings_ with what settingsFromControls reads from here.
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
    // The two employee number choices sit in a panel of their own because of Qt's exclusion by
    // parent. Placed directly in gbOrnix4, checking one of them would uncheck rbutAccess01.
    pnlEmployeeNo = new QWidget(gbOrnix4);
    pnlEmployeeNo->setObjectName("pnlEmployeeNo");
    rtnHolderNo = radio(pnlEmployeeNo, "rtnHolderNo", 8, 2, 260);
    rtnHolderNo->setChecked(true);
    rtnJobTitle = radio(pnlEmployeeNo, "rtnJobTitle", 276, 2, 260);

    // Group 02 in rows of 26 pixels, so that in SQL Server mode its lowest box stands clear of the
    // group's border also when a window manager's frame takes its share of the 800 by 720.
    gbPelmor = new QGroupBox("PELMOR-40", Panel2);
    gbPelmor->setObjectName("gbPelmor");
    rbutAccess02 = radio(gbPelmor, "rbutAccess02", 8, 22, 540);
    rbutAccess02->setChecked(true);
    lblAccessPath02 = label(gbPelmor, "lblAccessPath02", 48);
    edAccessPath02 = box(gbPelmor, "edAccessPath02", 48, 0, false);
    btnOpenAccess02 = browse(gbPelmor, "btnOpenAccess02", 48);
    lblAccessPassword02 = label(gbPelmor, "lblAccessPassword02", 74);
    edAccessPassword02 = box(gbPelmor, "edAccessPassword02", 74, 0, true);
    // A sibling of rbutAccess02, so checking one source of group 02 unchecks the other. Its row at
    // 102 is also the lowest one in Access mode: 102 + 24 + 10 gives the 136 of
    // kPelmorAccessHeight.
    rbutMSQL02 = radio(gbPelmor, "rbutMSQL02", 8, 102, 540);
    lblSQLIP02 = label(gbPelmor, "lblSQLIP02", 128);
    edSQLIP02 = box(gbPelmor, "edSQLIP02", 128, 80, false);
    edSQLIP02->setText("127.0.0.1");
    chkWinSec02 = new QCheckBox(gbPelmor);
    chkWinSec02->setObjectName("chkWinSec02");
    chkWinSec02->setGeometry(kBoxLeft, 154, 200, kBoxHeight);
    chkWinSec02->setChecked(true);
    lblSQLID02 = label(gbPelmor, "lblSQLID02", 180);
    edSQLID02 = box(gbPelmor, "edSQLID02", 180, 40, false);
    lblSQLPassword02 = label(gbPelmor, "lblSQLPassword02", 206);
    edSQLPassword02 = box(gbPelmor, "edSQLPassword02", 206, 40, true);
    lblSQLDatabase02 = label(gbPelmor, "lblSQLDatabase02", 232);
    // The lowest row of group 02. The 232 is repeated in kPelmorSqlServerHeight (232 + 24 + 10 =
    // 266), so moving this row means changing that constant too.
    edSQLDatabase02 = box(gbPelmor, "edSQLDatabase02", 232, 40, false);
    edSQLDatabase02->setText("PELMOR");
    // chkWinSec02 was checked before its signal was connected, so the integrated-security rule has
    // not run yet. These two calls give the user and password boxes the state that rule would give
    // them.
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
        // A click that changes the state sends both toggled and clicked, so the handler runs twice
        // and must be repeatable. A click on a button already checked sends clicked alone, and the
        // handler then simply sets the same state again.
        connect(source, &QRadioButton::clicked, this, &TfrmMain::rbutAccess01Click);
        connect(source, &QRadioButton::toggled, this, [this](bool checked) {
            // When the choice moves, the button that loses it sends toggled with false. Without
            // this test that signal would run the handler as well.
            if (checked) rbutAccess01Click();
        });
    }
    connect(rbutAccess02, &QRadioButton::clicked, this, &TfrmMain::rbutAccess02Click);
    connect(rbutAccess02, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) rbutAccess02Click();
    });
    connect(rbutMSQL02, &QRadioButton::clicked, this, &TfrmMain::rbutMSQL02Click);
    // For rbutMSQL02 the test matters more: it also sends false when the user goes back to Access
    // mode, and running the handler then would switch group 02 to SQL Server again.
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

// Takes a copy of the controls as they stand, with texts as typed, blanks at the ends included.
// Boxes hidden by the current mode are read too, so access02 tells which values of group 02 apply.
// The two wait limits have no control here; prepareEngine adds them afterwards.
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

// The box is made read-only rather than disabled, so its text can still be selected and copied,
// and a blue background marks the state. fileDrop relies on the same read-only flag to refuse
// files.
void TfrmMain::setEditable(QLineEdit* box, bool editable) {
    box->setReadOnly(!editable);
    QPalette colours = box->palette();
    // The normal background comes from the application's palette, since the box's own may still
    // hold the blue of an earlier call.
    setEnabledColour(colours, QPalette::Base, editable ? QApplication::palette().color(QPalette::Base) : kSkyBlue);
    box->setPalette(colours);
}

// Puts the form in its starting state: group 02 in Access mode, default paths and default database
// name, replacing whatever those boxes held. User names, passwords and the server address are left
// alone. It needs buildSettings to have run and ws_ to exist.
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

// Group 01 has Access as its one source, so this handler shows and enables but never hides. If
// setChecked changes the state, toggled calls the handler once more; that inner call finds the
// button checked and the chain ends.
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
    // The order matters: showGroup02Source makes all four server text boxes editable, then the
    // rule locks user and password again if integrated security is checked. The other way round,
    // both would stay editable.
    applyIntegratedSecurityRule();
}

// Switches group 02 between its two sources: visibility, radio buttons, read-only state and browse
// button follow the one flag. Texts are not cleared, so what was typed for one source is still
// there after switching away and back.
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
    // Qt does not let the checked button of an exclusive pair be unchecked directly, so in a
    // change to SQL Server it is this call that moves the choice. The toggled signal it sends may
    // run the handler again inside this one, with the same result.
    rbutMSQL02->setChecked(!access);
    setEditable(edAccessPath02, access);
    setEditable(edAccessPassword02, access);
    btnOpenAccess02->setEnabled(access);
    for (QLineEdit* box : {edSQLIP02, edSQLID02, edSQLPassword02, edSQLDatabase02})
        setEditable(box, !access);
    // The group needs 266 pixels in SQL Server mode and 136 in Access mode, so the window's
    // smallest size is worked out again after the switch.
    updateMinimumSize();
}

void TfrmMain::chkWinSec02MouseUp() { applyIntegratedSecurityRule(); }

// With integrated security SQL Server takes the Windows account, so user and password are locked
// while the database name stays editable. Call it in SQL Server mode only: it makes boxes editable
// that Access mode keeps read-only.
void TfrmMain::applyIntegratedSecurityRule() {
    if (chkWinSec02->isChecked()) {
        setEditable(edSQLID02, false);
        setEditable(edSQLPassword02, false);
        setEditable(edSQLDatabase02, true);
        return;
    }
    for (QLineEdit* box : {edSQLID02, edSQLPassword02, edSQLDatabase02})
        setEditable(box, true);
    // The user name is the next thing to fill in. The focus moves there each time the rule runs
    // with the box unchecked, also on entering SQL Server mode.
    edSQLID02->setFocus();
}

// Picks where the open dialog starts, trying the typed path, then the default path, then the home
// folder. The path box changes only when a file is chosen.
void TfrmMain::chooseAccessFile(QLineEdit* pathBox, const QString& defaultPath, const QString& defaultFolder,
                                const QString& lastResortName) {
    OpenFileRequest request;
    request.filter = kAccessFileFilter;
    const QString typed = pathBox->text();
    if (dialogs_->fileExists(typed)) {
        const QFileInfo file(typed);
        // The path is split for the dialog: a typed "/data/Roster9.mdb" gives the folder "/data"
        // and the name "Roster9.mdb".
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
    // A cancelled dialog returns no value, and the box keeps its text.
    if (const std::optional<QString> chosen = dialogs_->openFile(this, request)) pathBox->setText(*chosen);
}

void TfrmMain::btnOpenAccess01Click() {
    chooseAccessFile(edAccessPath01, kOrnix4DefaultPath, "C:\\Program Files\\ORNIX4-V3\\", "Roster9.mdb");
}

void TfrmMain::btnOpenAccess02Click() {
    chooseAccessFile(edAccessPath02, kPelmorDefaultPath, "C:\\Program Files\\PELMOR-40\\", "PELMOR.mdb");
}

// Returns true when it has dealt with the event and false when the box should handle it in its
// usual way.
bool TfrmMain::fileDrop(QLineEdit* pathBox, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (droppedAccessFile(drag->mimeData()).isEmpty()) return false;  // text drops as usual
            // A refused file still ends in true, so the box does not get the drag and offer to
            // take the file's address as text.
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
            // The conditions are tested again at the drop itself, since the engine or the mode may
            // have changed since the last drag event.
            if (!pathBox->isReadOnly() && !engine_.busy()) {
                // A local file from a URL has forward slashes; on Windows "C:/data/a.mdb" becomes
                // "C:\data\a.mdb", the form the default paths use. On Linux the path stays as it
                // is.
                pathBox->setText(QDir::toNativeSeparators(path));
                drop->acceptProposedAction();
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace kaven::app
