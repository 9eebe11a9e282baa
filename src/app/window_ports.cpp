// The engine calls these on its own thread: each does its work on the window's thread and waits
// (the bar's position and the status text go over without waiting).
#include "app/window_ports.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <initializer_list>

#include "app/frmMainU.h"

namespace kaven::app {

void MainWindowMessages::show(const std::string& text, const std::string& caption, db::MessageIcon icon,
                              const std::string& detail) {
    window_.engine_.onWindowThread([&] {
        // A detail is an error's own text; it is shown only when there is one.
        MessageRequest request{QString::fromStdString(text), QString::fromStdString(caption), icon,
                               QString::fromStdString(window_.ws_->report.clean(detail)), false};
        // The end message of a run in which records failed offers to save them; records that a
        // cancel interrupted are no fault of the data and do not count.
        const run::RunReport& report = window_.ws_->report;
        request.offerSaveRejects = window_.running_ && text == report.endMessage() && report.failedRecords() > 0;
        window_.showMessage(request);
    });
}

void MainWindowState::setSettingsEnabled(bool enabled) {
    // The source and destination settings, the table list and the buttons: nothing the test reads
    // can change under it.
    window_.engine_.onWindowThread([&] {
        for (QWidget* region : std::initializer_list<QWidget*>{window_.GroupBox1, window_.gbOrnix4, window_.gbPelmor,
                                                               window_.pnlDBG, window_.pnlFunc})
            region->setEnabled(enabled);
    });
}

void MainWindowState::setWindowEnabled(bool enabled) {
    window_.engine_.onWindowThread([&] {
        window_.Panel1->setEnabled(enabled);
        window_.Panel2->setEnabled(enabled);
    });
}

void MainWindowState::tableListToFirstRow() {
    window_.engine_.onWindowThread([&] { window_.cdsTable->first(); });
}

void MainWindowState::processPendingMessages() {
    // On the engine thread there is nothing to do: the window's own loop handles its messages.
    if (QThread::currentThread() == window_.thread()) QCoreApplication::processEvents();
}

void MainWindowProgress::createWindow() {
    window_.engine_.onWindowThread([&] {
        frmProcess = std::make_unique<TfrmProcess>(&window_);
        frmProcess->onCancel = [this] { window_.engine_.cancelStatements(window_.workspace().cancelCall()); };
        shown_ = frmProcess.get();
        fresh_ = true;
    });
}

void MainWindowProgress::destroyWindow() {
    window_.engine_.onWindowThread([&] {
        shown_ = nullptr;
        frmProcess.reset();
    });
}

void MainWindowProgress::showWindow() {
    window_.engine_.onWindowThread([&] {
        if (!frmProcess) return;
        frmProcess->show();
        frmProcess->raise();
    });
}

void MainWindowProgress::setMin(int min) {
    window_.engine_.onWindowThread([&] {
        if (frmProcess) frmProcess->prbMain->setMinimum(min);
    });
}

void MainWindowProgress::setMax(int max) {
    window_.engine_.onWindowThread([&] {
        if (frmProcess) frmProcess->prbMain->setMaximum(max);
    });
}

void MainWindowProgress::setPosition(int position) {
    {
        const std::lock_guard lock(latestMutex_);
        latestPosition_ = position;
        if (std::exchange(latestPosted_, true)) return;
    }
    window_.engine_.onWindowThreadLater([this] { showLatest(); });
}

void MainWindowProgress::showLatest() {
    std::optional<int> position;
    std::optional<std::string> text;
    {
        const std::lock_guard lock(latestMutex_);
        position.swap(latestPosition_);
        text.swap(latestStatusText_);
        latestPosted_ = false;
    }
    if (position && frmProcess) frmProcess->prbMain->setValue(*position);
    if (text) window_.sbPanel0->setText(QString::fromStdString(*text));
}

void MainWindowProgress::clearCancelRequested() {
    window_.engine_.onWindowThread([&] {
        // A window just made starts without a request; a Cancel pressed between its making and this
        // call (its events are handled meanwhile) belongs to the run and stands.
        if (frmProcess && !fresh_) frmProcess->CancelRequested = false;
        fresh_ = false;
    });
}

void MainWindowProgress::setStatusText(const std::string& text) {
    {
        const std::lock_guard lock(latestMutex_);
        latestStatusText_ = text;
        if (std::exchange(latestPosted_, true)) return;
    }
    window_.engine_.onWindowThreadLater([this] { showLatest(); });
}

void MainWindowProgress::setBusyCursor(bool busy) {
    window_.engine_.onWindowThread([&] {
        if (busy == busy_) return;
        busy_ = busy;
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}

void MainWindowTables::first() {
    window_.engine_.onWindowThread([&] { window_.cdsTable->first(); });
}

void MainWindowTables::next() {
    window_.engine_.onWindowThread([&] { window_.cdsTable->next(); });
}

bool MainWindowTables::eof() const {
    return window_.engine_.onWindowThread([&] { return window_.cdsTable->eof(); });
}

std::string MainWindowTables::TableName() const {
    return window_.engine_.onWindowThread([&] { return window_.cdsTable->TableName(); });
}

std::string MainWindowTables::Name() const {
    return window_.engine_.onWindowThread([&] { return window_.cdsTable->Name(); });
}

std::string MainWindowTables::CheckSelect() const {
    return window_.engine_.onWindowThread([&] { return window_.cdsTable->CheckSelect(); });
}

}  // namespace kaven::app
