// TfrmProcess: the progress window of a conversion run — the bar `prbMain` and the Cancel button
// that sets `CancelRequested`. It stays on top and cannot be closed but by the run that made it.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>

class QProgressBar;
class QPushButton;

namespace kaven::app {

class TfrmProcess : public QWidget {
    Q_OBJECT
public:
    // Shows itself, centred on `centreOn` when given.
    explicit TfrmProcess(QWidget* centreOn = nullptr);

    QProgressBar* prbMain = nullptr;
    QPushButton* btnCancel = nullptr;
    // Set on the window's thread, read by the run on its own thread.
    std::atomic<bool> CancelRequested{false};
    // Called by every press of Cancel after the flag is set: the run interrupts its statements in flight.
    std::function<void()> onCancel;

public slots:
    void btnCancelClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kaven::app
