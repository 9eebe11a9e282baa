// Ports to the user interface used by the connection test and the run: message boxes and the
// enabling of window regions. The window and the CLI implement them; the core never shows anything.
#pragma once

#include <string>

namespace kaven::db {

enum class MessageIcon { None, Information, Error };

class Messages {
public:
    virtual ~Messages() = default;
    // A message box: text, caption and icon as the behaviour gives them. `detail` carries the
    // underlying error's text on failures (never a password or a connection string); the window
    // may show it on request, the CLI prints it.
    virtual void show(const std::string& text, const std::string& caption, MessageIcon icon,
                      const std::string& detail = {}) = 0;
};

class WindowState {
public:
    virtual ~WindowState() = default;
    // The two settings groups (gbOrnix4, gbPelmor) and the button panel (pnlFunc).
    virtual void setSettingsEnabled(bool enabled) = 0;
    // Panel1 and Panel2: the whole main window during a run.
    virtual void setWindowEnabled(bool enabled) = 0;
    // The table list returns to its first row.
    virtual void tableListToFirstRow() = 0;
    // The platform's "process pending window messages" (and repaint).
    virtual void processPendingMessages() {}
};

// Does nothing: for callers without a window.
class NullWindowState : public WindowState {
public:
    void setSettingsEnabled(bool) override {}
    void setWindowEnabled(bool) override {}
    void tableListToFirstRow() override {}
};

}  // namespace kaven::db
