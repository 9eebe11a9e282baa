// The progress window: a fixed 419 by 86 window on top of the others, with a title and no buttons in
// its frame.
#include "app/frmProcessU.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace kaven::app {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

MotifWmHints titleOnlyFrameHints() {
    return {.flags = MotifWmHints::kFunctions | MotifWmHints::kDecorations,
            .functions = MotifWmHints::kMove,
            .decorations = MotifWmHints::kBorder | MotifWmHints::kTitle};
}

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

    askForTitleOnlyFrame();
    if (centreOn != nullptr) {
        const QPoint centre = centreOn->frameGeometry().center();
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
    show();
}

void TfrmProcess::askForTitleOnlyFrame() {
    // Qt writes the window flags above into the X window's motif hints as functions alone, which
    // window managers that read the decorations take for a full frame. The window is made now,
    // before it is mapped, and its hints are written whole: a title and a border, moving only.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    const auto window = static_cast<xcb_window_t>(winId());
    const xcb_atom_t motifHints = internAtom(connection, "_MOTIF_WM_HINTS");
    const xcb_atom_t windowType = internAtom(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dialogType = internAtom(connection, "_NET_WM_WINDOW_TYPE_DIALOG");
    const MotifWmHints hints = titleOnlyFrameHints();
    const std::uint32_t fields[5] = {hints.flags, hints.functions, hints.decorations, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, motifHints, motifHints, 32, 5, fields);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, windowType, XCB_ATOM_ATOM, 32, 1, &dialogType);
    xcb_flush(connection);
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
