// TfrmProcess: the progress window of a conversion run — the bar `prbMain` and the Cancel button
// that sets `CancelRequested`. It stays on top and cannot be closed but by the run that made it.
#pragma once

#include <QWidget>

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
    bool CancelRequested = false;

public slots:
    void btnCancelClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kaven::app
