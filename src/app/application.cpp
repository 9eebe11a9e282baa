// The application object and the start-up's priority raise.
#include "app/application.h"

#include <sys/resource.h>

#include <QMessageBox>
#include <exception>

namespace kaven::app {

KavenApplication::KavenApplication(int& argc, char** argv) : QApplication(argc, argv), showError(showErrorBox) {}

bool KavenApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        if (showError) showError(QString::fromUtf8(error.what()));
    } catch (...) {
        if (showError) showError(QStringLiteral("unknown error"));
    }
    return false;
}

void showErrorBox(const QString& errorText) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), errorText);
}

void raiseProcessPriority() {
    // A lower nice value needs privileges most users lack: then the priority stays as it was.
    const int current = getpriority(PRIO_PROCESS, 0);
    setpriority(PRIO_PROCESS, 0, current - 5);
}

}  // namespace kaven::app
