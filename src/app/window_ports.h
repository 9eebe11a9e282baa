// The engine's ports as the main window answers them: message boxes, the enabling of its regions,
// the progress window and the table list. The engine calls them on its own thread; each carries
// the call over to the window's thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/frmProcessU.h"
#include "db/ui.h"
#include "run/ports.h"

namespace kaven::app {

class TfrmMain;

// The engine's ports, answered by the window.
class MainWindowMessages : public db::Messages {
public:
    explicit MainWindowMessages(TfrmMain& window) : window_(window) {}
    void show(const std::string& text, const std::string& caption, db::MessageIcon icon,
              const std::string& detail = {}) override;

private:
    TfrmMain& window_;
};

class MainWindowState : public db::WindowState {
public:
    explicit MainWindowState(TfrmMain& window) : window_(window) {}
    void setSettingsEnabled(bool enabled) override;
    void setWindowEnabled(bool enabled) override;
    void tableListToFirstRow() override;
    void processPendingMessages() override;

private:
    TfrmMain& window_;
};

class MainWindowProgress : public run::Progress {
public:
    explicit MainWindowProgress(TfrmMain& window) : window_(window) {}
    void createWindow() override;
    void destroyWindow() override;
    // Read on the engine thread; only the engine creates and destroys the window.
    bool windowExists() const override { return shown_.load() != nullptr; }
    void showWindow() override;
    void setMin(int min) override;
    void setMax(int max) override;
    // The bar's position and the status text of every record go over without waiting; the
    // window shows the latest when it gets to them, always before the engine's next waited call.
    void setPosition(int position) override;
    bool CancelRequested() const override {
        const TfrmProcess* shown = shown_.load();
        return shown != nullptr && shown->CancelRequested;
    }
    void clearCancelRequested() override;
    void setStatusText(const std::string& text) override;
    void setBusyCursor(bool busy) override;

    // The progress window while a run has one (window's thread).
    std::unique_ptr<TfrmProcess> frmProcess;

private:
    TfrmMain& window_;
    std::atomic<TfrmProcess*> shown_{nullptr};
    // The window was created and no clear has come since.
    bool fresh_ = false;
    bool busy_ = false;

    // Shows the latest position and status text (window's thread).
    void showLatest();
    std::mutex latestMutex_;
    std::optional<int> latestPosition_;
    std::optional<std::string> latestStatusText_;
    bool latestPosted_ = false;
};

// The table list as the engine walks it: every step taken on the window's thread.
class MainWindowTables : public run::TableList {
public:
    explicit MainWindowTables(TfrmMain& window) : window_(window) {}
    void first() override;
    void next() override;
    bool eof() const override;
    std::string TableName() const override;
    std::string Name() const override;
    std::string CheckSelect() const override;

private:
    TfrmMain& window_;
};

}  // namespace kaven::app
