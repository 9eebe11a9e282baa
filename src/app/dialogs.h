// Dialogs: what the window asks of the person in front of it — message boxes, the open-file
// dialog, the save dialog of the rejects file — and whether a file exists. QtDialogs shows the
// real ones; tests put in a stand-in that answers at once and records what was asked.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "db/ui.h"

class QMessageBox;
class QPushButton;
class QWidget;

namespace kaven::app {

struct MessageRequest {
    QString text;
    QString caption;
    db::MessageIcon icon = db::MessageIcon::None;
    // The underlying error, shown behind a details button; empty for none.
    QString detail;
    // The end message of a run in which records failed: offer to save them to a file.
    bool offerSaveRejects = false;
};

enum class MessageAnswer { Ok, SaveRejects };

struct OpenFileRequest {
    QString directory;  // empty: the dialog's own choice
    QString fileName;   // preset file name
    QString filter;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MessageAnswer message(QWidget* parent, const MessageRequest& request) = 0;
    // The full name of the chosen file; nothing when the dialog was cancelled.
    virtual std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request) = 0;
    virtual std::optional<QString> saveFile(QWidget* parent, const QString& caption, const QString& fileName) = 0;
    virtual bool fileExists(const QString& path) const = 0;
};

// The message box QtDialogs shows for a request, not yet shown: a details button only when the
// request carries a detail, the offer to save rejected records as an extra button (given back in
// `saveButton` when asked for). Qt's own button texts follow the installed translation.
std::unique_ptr<QMessageBox> messageBox(QWidget* parent, const MessageRequest& request,
                                        QPushButton** saveButton = nullptr);

class QtDialogs : public Dialogs {
public:
    MessageAnswer message(QWidget* parent, const MessageRequest& request) override;
    std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request) override;
    std::optional<QString> saveFile(QWidget* parent, const QString& caption, const QString& fileName) override;
    bool fileExists(const QString& path) const override;
};

}  // namespace kaven::app
