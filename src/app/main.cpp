// kaven-migrate: the desktop window. No command-line arguments, no configuration file, nothing
// kept between sessions.
#include <QString>
#include <exception>

#include "app/application.h"
#include "app/frmMainU.h"
#include "db/language_texts.h"

int main(int argc, char** argv) {
    kaven::app::KavenApplication application(argc, argv);
    try {
        // The language text table is built before the window, which starts in Traditional Chinese.
        kaven::db::LanguageTexts();
        kaven::app::raiseProcessPriority();
        QApplication::setApplicationName(kaven::app::kApplicationTitle);
        kaven::app::TfrmMain frmMain;
        frmMain.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        kaven::app::showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        kaven::app::showErrorBox(QStringLiteral("unknown error"));
    }
    return 1;
}
