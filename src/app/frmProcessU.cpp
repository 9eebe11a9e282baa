// The progress window: a fixed 419 by 86 window on top of the others, with no close button.
#include "app/frmProcessU.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

namespace kaven::app {

TfrmProcess::TfrmProcess(QWidget* centreOn)
    // A dialog-type window over the main window, with a title and no other boxes: a window manager
    // that passes over the hints about boxes still keeps a fixed-size dialog of its main window
    // from being minimised or maximised.
    : QWidget(centreOn, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                            Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("frmProcess");
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Data Process");
    setFixedSize(419, 86);

    prbMain = new QProgressBar(this);
    prbMain->setObjectName("prbMain");
    prbMain->setGeometry(19, 12, 380, 23);
    prbMain->setTextVisible(false);
    prbMain->setRange(0, 100);
    prbMain->setValue(0);

    // The platform's own Cancel button: its caption and picture.
    QDialogButtonBox standard(QDialogButtonBox::Cancel);
    btnCancel = new QPushButton(standard.button(QDialogButtonBox::Cancel)->text(), this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    btnCancel->setGeometry(162, 47, 95, 28);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmProcess::btnCancelClick);

    if (centreOn != nullptr) {
        const QPoint centre = centreOn->frameGeometry().center();
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
    show();
}

void TfrmProcess::btnCancelClick() {
    CancelRequested = true;
    if (onCancel) onCancel();
}

void TfrmProcess::closeEvent(QCloseEvent* event) {
    // Only the run that made the window ends it; the user has Cancel.
    event->ignore();
}

void TfrmProcess::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kaven::app
