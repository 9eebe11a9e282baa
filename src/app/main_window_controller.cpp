// The main window as the controller of the engine: the connection test and the conversion run
// started from their buttons on the engine thread, the settings they take, the messages they show
// and the rejected records saved from a run's end message.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include "app/frmMainU.h"
#include "app/main_window_parts.h"
#include "core/conversions.h"
#include "run/rejects.h"

namespace kaven::app {

using namespace main_window;

namespace {

// How long a message waits at most for the window manager to show the main window again.
constexpr qint64 kFrontWaitMs = 1000;

}  // namespace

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

void TfrmMain::runOnEngine(QPushButton* pressed, const std::function<void()>& work) {
    prepareEngine();
    // Whichever way the work ends: the boxes show the values it used, the status bar no longer says
    // why the window did not close, and the keyboard is back on the button that was pressed (a
    // disabled button loses the focus, and the window would give it to its first control).
    struct Afterwards {
        TfrmMain& window;
        QPushButton* pressed;
        ~Afterwards() {
            window.writeBackTrimmedSettings();
            window.showNotice({});
            pressed->setFocus(Qt::OtherFocusReason);
        }
    } afterwards{*this, pressed};
    engine_.run(work);
}

void TfrmMain::btnTestMSSQLClick() {
    if (engine_.busy()) return;
    runOnEngine(btnTestMSSQL, [this] { ws_->connections.btnTestMSSQLClick(); });
}

void TfrmMain::btnExchangClick() {
    if (running_ || engine_.busy()) return;
    struct Running {
        bool& running;
        explicit Running(bool& flag) : running(flag) { running = true; }
        ~Running() { running = false; }
    } running(running_);
    runOnEngine(btnExchang, [this] { run::btnExchangClick(*ws_, converters_); });
}

void TfrmMain::bringToFront() {
    // A window manager may have minimised the window, for instance together with its progress
    // window (openbox minimises a dialog's whole family): it is shown again, not minimised, and
    // raised, before anything is said to the user.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    if (!isVisible()) show();
    raise();
    activateWindow();
    // The window manager maps it again in its own time; a message box of a window still hidden
    // would be hidden with it.
    QElapsedTimer waited;
    waited.start();
    while (windowHandle() != nullptr && !windowHandle()->isExposed() && waited.elapsed() < kFrontWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
}

void TfrmMain::showMessage(const MessageRequest& request) {
    bringToFront();
    // A cancelled save dialog, or a file that could not be written, leads back to the message: the
    // records can still be saved.
    while (dialogs_->message(this, request) == MessageAnswer::SaveRejects && !saveRejects()) {
    }
    // The application comes to the front again.
    activateWindow();
    raise();
}

bool TfrmMain::saveRejects() {
    const std::optional<QString> path =
        dialogs_->saveFile(this, toolString(db::ToolTextId::SaveRejectedRecordsTitle), "rejected-records.tsv");
    if (!path) return false;
    std::string error;
    if (run::writeRejectsFile(ws_->report, path->toStdString(), &error)) return true;
    dialogs_->message(this, {QString::fromStdString(error), "Wrong Message", db::MessageIcon::Error, {}, false});
    return false;
}

}  // namespace kaven::app
