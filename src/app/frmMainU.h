// TfrmMain: the main window — the settings of a conversion with their defaults and modes, the
// table list, the language buttons, the convert and connection-test buttons and the status bar.
// It owns the workspace of the run engine (connections, queries, run report) and stands in for
// the engine's ports: message boxes, enabling of its regions, the progress window, the table list.
// The engine works on a thread of its own; the ports carry its calls over to the window's thread.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/dialogs.h"
#include "app/engine_thread.h"
#include "app/frmProcessU.h"
#include "app/table_list.h"
#include "app/window_ports.h"
#include "db/odbc_registration.h"
#include "db/settings.h"
#include "db/ui.h"
#include "run/driver.h"
#include "run/ports.h"
#include "run/workspace.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStatusBar;
class QTableView;
class QProxyStyle;
class QTimer;
class QTranslator;

namespace kaven::app {

// The application title and the window caption (neither is translated).
inline constexpr const char* kApplicationTitle = "ORNIX4_DataBase To PELMOR-40_DataBase";
inline constexpr const char* kWindowCaption = "To KAVEN DataBase [2012-07-18] [V0101]";

// Colour of an edit box that is read-only in the current mode.
inline const QColor kSkyBlue{166, 202, 240};

// The installed fonts that stand in for the Windows fonts of the three languages.
inline constexpr const char* kEnglishFont = "DejaVu Sans";         // for "MS Sans Serif"
inline constexpr const char* kTraditionalFont = "AR PL UMing TW";  // for 細明體
inline constexpr const char* kSimplifiedFont = "AR PL UMing CN";   // for 宋体

// Filter of the two open-file dialogs.
inline constexpr const char* kAccessFileFilter = "Access File (*.mdb)";

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // `dialogs` answers message boxes and file dialogs (the real ones when empty); `destination`
    // names the destination's data source and database; `converters` is the converter table.
    explicit TfrmMain(std::unique_ptr<Dialogs> dialogs = nullptr, db::DataSourceTarget destination = {},
                      std::vector<run::ConverterEntry> converters = {});
    ~TfrmMain() override;

    // The settings as the controls hold them now.
    db::Settings settingsFromControls() const;

    run::Workspace& workspace() { return *ws_; }
    CdsTable& table() { return *cdsTable; }
    TfrmProcess* progressWindow() const { return progress_.frmProcess.get(); }
    QLabel* statusPanel() const { return sbPanel0; }
    // A conversion run is going on.
    bool running() const { return running_; }
    // A run or a connection test is going on (on the engine thread).
    bool engineBusy() const { return engine_.busy(); }
    // How long a destination statement may wait for a lock and run at most (seconds, 0 = no
    // limit); the window has no controls for them and keeps them for every later run and test.
    void setWaitLimits(int lockTimeoutSeconds, int statementTimeoutSeconds);

    // Layout regions.
    QWidget* Panel1 = nullptr;
    QWidget* pnlFunc = nullptr;
    QWidget* pnlDBG = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* Panel2 = nullptr;
    QStatusBar* sbMain = nullptr;
    QLabel* sbPanel0 = nullptr;
    // Beside the progress text: why the window did not close (hidden when there is nothing to say).
    QLabel* sbNotice = nullptr;

    // Button row.
    QPushButton* btnEng = nullptr;
    QPushButton* btnGB = nullptr;
    QPushButton* btnBIG5 = nullptr;
    QPushButton* btnExchang = nullptr;
    QPushButton* btnTestMSSQL = nullptr;
    QPushButton* btnClose = nullptr;

    // Table list.
    QLabel* pnlTableName = nullptr;
    QTableView* dgdTable = nullptr;
    CdsTable* cdsTable = nullptr;
    QLabel* img1 = nullptr;
    QLabel* img2 = nullptr;

    // GroupBox1: source product and destination login.
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* rbtnORNIX4 = nullptr;
    QRadioButton* rbtnPELMOR40 = nullptr;
    QCheckBox* cbxDelete = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edtWEB_User = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtWEB_PWD = nullptr;

    // Settings group 01 (ORNIX4).
    QGroupBox* gbOrnix4 = nullptr;
    QRadioButton* rbutAccess01 = nullptr;
    QLabel* lblAccessPath01 = nullptr;
    QLineEdit* edAccessPath01 = nullptr;
    QPushButton* btnOpenAccess01 = nullptr;
    QLabel* lblAccessPassword01 = nullptr;
    QLineEdit* edAccessPassword01 = nullptr;
    QWidget* pnlEmployeeNo = nullptr;
    QRadioButton* rtnHolderNo = nullptr;
    QRadioButton* rtnJobTitle = nullptr;

    // Settings group 02 (PELMOR-40).
    QGroupBox* gbPelmor = nullptr;
    QRadioButton* rbutAccess02 = nullptr;
    QRadioButton* rbutMSQL02 = nullptr;
    QLabel* lblAccessPath02 = nullptr;
    QLineEdit* edAccessPath02 = nullptr;
    QPushButton* btnOpenAccess02 = nullptr;
    QLabel* lblAccessPassword02 = nullptr;
    QLineEdit* edAccessPassword02 = nullptr;
    QLabel* lblSQLIP02 = nullptr;
    QLineEdit* edSQLIP02 = nullptr;
    QCheckBox* chkWinSec02 = nullptr;
    QLabel* lblSQLID02 = nullptr;
    QLineEdit* edSQLID02 = nullptr;
    QLabel* lblSQLPassword02 = nullptr;
    QLineEdit* edSQLPassword02 = nullptr;
    QLabel* lblSQLDatabase02 = nullptr;
    QLineEdit* edSQLDatabase02 = nullptr;

public slots:
    void FormShow();
    void btnCloseClick();
    void rbutAccess01Click();
    void rbutAccess02Click();
    void rbutMSQL02Click();
    void chkWinSec02MouseUp();
    void btnOpenAccess01Click();
    void btnOpenAccess02Click();
    void Panel2Resize();
    void pnlFuncResize();
    void btnEngClick();
    void btnBIG5Click();
    void btnGBClick();
    void btnTestMSSQLClick();
    void btnExchangClick();
    void dgdTableTitleClick(int column);
    void dgdTableDblClick();

public:
    // Puts the current language on every translated caption, rebuilds the table list and sets
    // the font of `target` (the main window).
    void ApplyLanguage(QWidget* target);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class MainWindowMessages;
    friend class MainWindowState;
    friend class MainWindowProgress;
    friend class MainWindowTables;

    void buildButtonRow();
    void buildTableList();
    void buildSettings();
    void placeGroups();
    void setEditable(QLineEdit* box, bool editable);
    // Shows group 02's Access controls (access) or its SQL Server controls, with their states.
    void showGroup02Source(bool access);
    void applyIntegratedSecurityRule();
    void chooseAccessFile(QLineEdit* pathBox, const QString& defaultPath, const QString& defaultFolder,
                          const QString& lastResortName);
    void prepareEngine();
    // Runs `work` on the engine thread for the button `pressed`; afterwards the keyboard is on it again.
    void runOnEngine(QPushButton* pressed, const std::function<void()>& work);
    // Shows the window, not minimised, raised and active.
    void bringToFront();
    // Says `text` in the status bar beside the progress text for a while; empty: says nothing.
    void showNotice(const QString& text);
    void writeBackTrimmedSettings();
    // Installs Qt's own translation for the current language (none for English).
    void useQtTranslation();
    // An Access file dropped onto a path box becomes its text; other drops go on as usual.
    bool fileDrop(QLineEdit* pathBox, QEvent* event);
    // The smallest size at which no caption or control is cut, in the current language.
    void updateMinimumSize();
    void centreOnDesktop();
    // Once a window manager reports the frame: the frame and the client area together are 800 by 720.
    void fitOuterSize();
    bool wheelHook(QEvent* event);
    void showMessage(const MessageRequest& request);
    // Asks for a file and writes the rejected records into it; false when the dialog was
    // cancelled or the file could not be written.
    bool saveRejects();

    std::unique_ptr<Dialogs> dialogs_;
    std::vector<run::ConverterEntry> converters_;
    db::Settings settings_;
    int lockTimeoutSeconds_ = settings_.lockTimeoutSeconds;
    int statementTimeoutSeconds_ = settings_.statementTimeoutSeconds;
    EngineThread engine_{*this};
    MainWindowMessages messages_{*this};
    MainWindowState windowState_{*this};
    MainWindowProgress progress_{*this};
    MainWindowTables tables_{*this};
    std::unique_ptr<run::Workspace> ws_;
    QProxyStyle* passwordStyle_ = nullptr;
    bool running_ = false;
    bool outerSizeFitted_ = false;
    std::unique_ptr<QTranslator> qtTranslation_;
    QTimer* noticeTimer_ = nullptr;
};

}  // namespace kaven::app
