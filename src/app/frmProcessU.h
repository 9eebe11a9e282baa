// TfrmProcess: the progress window of a conversion run — the bar `prbMain` and the Cancel button
// that sets `CancelRequested`. It stays on top, its frame has a title and no buttons, and it cannot
// be closed but by the run that made it.
#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>

class QProgressBar;
class QPushButton;

namespace kaven::app {

// The X window manager hints of a window's frame (_MOTIF_WM_HINTS): which fields are set, the
// functions the window manager offers and the decorations it draws.
struct MotifWmHints {
    static constexpr std::uint32_t kFunctions = 1;    // flag: `functions` is set
    static constexpr std::uint32_t kDecorations = 2;  // flag: `decorations` is set
    static constexpr std::uint32_t kFunctionAll = 1, kResize = 2, kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32;
    static constexpr std::uint32_t kDecorationAll = 1, kBorder = 2, kResizeHandle = 4, kTitle = 8, kMenu = 16,
                                   kMinimizeButton = 32, kMaximizeButton = 64;
    std::uint32_t flags = 0;
    std::uint32_t functions = 0;
    std::uint32_t decorations = 0;
};

// What the progress window asks for: a border and a title, no buttons, and only moving.
MotifWmHints titleOnlyFrameHints();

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
    // On X11, the frame of a title only, asked for in the window's motif hints (decorations and
    // functions) and as a dialog window type.
    void askForTitleOnlyFrame();
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kaven::app
