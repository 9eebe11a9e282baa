// The real dialogs of the window: Qt message boxes and file dialogs.
#include "app/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "db/language_texts.h"

namespace kaven::app {

namespace {

QMessageBox::Icon boxIcon(db::MessageIcon icon) {
    switch (icon) {
        case db::MessageIcon::Information:
            return QMessageBox::Information;
        case db::MessageIcon::Error:
            return QMessageBox::Critical;
        case db::MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

std::unique_ptr<QMessageBox> messageBox(QWidget* parent, const MessageRequest& request, QPushButton** saveButton) {
    auto box =
        std::make_unique<QMessageBox>(boxIcon(request.icon), request.caption, request.text, QMessageBox::Ok, parent);
    // Only a real detail gets the details button.
    if (!request.detail.isEmpty()) box->setDetailedText(request.detail);
    QPushButton* save = nullptr;
    if (request.offerSaveRejects)
        save = box->addButton(QString::fromStdString(db::toolText(db::ToolTextId::SaveRejectedRecords)),
                              QMessageBox::ActionRole);
    if (saveButton != nullptr) *saveButton = save;
    return box;
}

MessageAnswer QtDialogs::message(QWidget* parent, const MessageRequest& request) {
    QPushButton* save = nullptr;
    const std::unique_ptr<QMessageBox> box = messageBox(parent, request, &save);
    box->exec();
    return save != nullptr && box->clickedButton() == save ? MessageAnswer::SaveRejects : MessageAnswer::Ok;
}

std::optional<QString> QtDialogs::openFile(QWidget* parent, const OpenFileRequest& request) {
    QFileDialog dialog(parent, QString(), request.directory, request.filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtDialogs::saveFile(QWidget* parent, const QString& caption, const QString& fileName) {
    const QString chosen = QFileDialog::getSaveFileName(parent, caption, fileName);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

bool QtDialogs::fileExists(const QString& path) const { return QFileInfo(path).isFile(); }

}  // namespace kaven::app
