// The real dialogs of the window: Qt message boxes and file dialogs.
#include "app/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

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

// Room a window manager's title bar takes beside its title: the window's icon and its buttons
// (minimise, close, perhaps maximise and a menu) with their spacing.
constexpr int kTitleBarButtonsWidth = 130;
// The details text is laid out at most this wide and this high; longer texts wrap, and only a
// text taller than that scrolls.
constexpr int kDetailsMaxWidth = 620;
constexpr int kDetailsMaxHeight = 360;

// The box is at least as wide as its title bar needs to show the whole title: window managers
// write the title in a bold font of their own, and the box's width is otherwise its text's alone.
void keepRoomForTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarButtonsWidth;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

// The details text is shown whole, wrapped where a line is longer than the box may be wide,
// rather than in a small scrolling box.
void fitDetailsToText(QMessageBox& box, const QString& detail) {
    auto* details = box.findChild<QTextEdit*>();
    if (details == nullptr) return;
    QTextDocument layout;
    layout.setDefaultFont(details->font());
    layout.setDocumentMargin(details->document()->documentMargin());
    layout.setPlainText(detail);
    const int frame = 2 * details->frameWidth();
    const int width = std::min(static_cast<int>(std::ceil(layout.idealWidth())), kDetailsMaxWidth);
    layout.setTextWidth(width);
    const int height = static_cast<int>(std::ceil(layout.size().height()));
    // The scroll bar takes room only when the text is taller than the box may be.
    const bool scrolls = height > kDetailsMaxHeight;
    const int scrollBar = scrolls ? details->verticalScrollBar()->sizeHint().width() : 0;
    details->setMinimumWidth(width + frame + scrollBar);
    details->setFixedHeight(std::min(height, kDetailsMaxHeight) + frame);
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
    if (!request.detail.isEmpty()) fitDetailsToText(*box, request.detail);
    keepRoomForTitle(*box);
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
