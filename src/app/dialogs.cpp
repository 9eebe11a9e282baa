// The real dialogs of the window: Qt message boxes and file dialogs.
#include "app/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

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

MessageAnswer QtDialogs::message(QWidget* parent, const MessageRequest& request) {
    QMessageBox box(boxIcon(request.icon), request.caption, request.text, QMessageBox::Ok, parent);
    if (!request.detail.isEmpty()) box.setDetailedText(request.detail);
    QPushButton* save = nullptr;
    if (request.offerSaveRejects)
        save = box.addButton(QObject::tr("Save rejected records..."), QMessageBox::ActionRole);
    box.exec();
    return save != nullptr && box.clickedButton() == save ? MessageAnswer::SaveRejects : MessageAnswer::Ok;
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
