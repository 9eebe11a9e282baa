// The application object of the window: an error that escapes an event handler is shown in a
// message box and the program goes on; and the start-up's best-effort raise of the priority.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace kaven::app {

class KavenApplication : public QApplication {
public:
    KavenApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Shows an error that escaped an event handler (a message box by default; tests replace it).
    std::function<void(const QString&)> showError;
};

// A message box with the application title and the error's text.
void showErrorBox(const QString& errorText);

// Raises the process's scheduling priority where the system allows it; never fails.
void raiseProcessPriority();

}  // namespace kaven::app
