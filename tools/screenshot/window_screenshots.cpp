// kaven-window-screenshots: takes the pictures of the window for the documentation. It builds the
// real main window, shows it in each interface language and in SQL Server mode, then, in each
// language, runs a connection test and a conversion of an Access file into the database it is
// given: it takes the message boxes at their ends (the test's success, the run's end message) and,
// in the first run, the progress window in the middle of the run. Message boxes are drawn as the
// window would show them, taken, answered at once and their texts printed. The pictures are of
// the screen, so they hold the frames a window manager draws. Run by scripts/screenshot; never
// installed.
// Usage: kaven-window-screenshots OUTPUT_DIR DATABASE ACCESS_FILE; KAVEN_DB_PASSWORD, when set, is
// typed as the destination password instead of the window's default.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/frmMainU.h"
#include "app/frmProcessU.h"
#include "db/language_texts.h"

namespace {

using kaven::app::TfrmMain;

// Answers every message box with OK and remembers the texts; no file dialog is ever needed. When
// a picture name is set, the box is first shown as the window would show it and handed to `take`.
class AnsweringDialogs : public kaven::app::Dialogs {
public:
    kaven::app::MessageAnswer message(QWidget* parent, const kaven::app::MessageRequest& request) override {
        std::fprintf(stderr, "message box \"%s\": %s\n", qUtf8Printable(request.caption), qUtf8Printable(request.text));
        messages.append(request.text);
        if (!pictureName.isEmpty() && take) {
            const std::unique_ptr<QMessageBox> box = kaven::app::messageBox(parent, request);
            box->show();
            take(*box, pictureName);
            box->hide();
            pictureName.clear();
        }
        return kaven::app::MessageAnswer::Ok;
    }
    std::optional<QString> openFile(QWidget*, const kaven::app::OpenFileRequest&) override { return std::nullopt; }
    std::optional<QString> saveFile(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    bool fileExists(const QString& path) const override { return QFile::exists(path); }

    QStringList messages;
    // The name of the picture of the next message box; empty: no picture.
    QString pictureName;
    std::function<void(QWidget&, const QString&)> take;
};

class Camera {
public:
    static constexpr qint64 kSettleMs = 400;

    explicit Camera(const QString& folder) : folder_(folder) {}

    // Saves a picture of one window as the screen shows it, with the frame of the window manager.
    bool take(QWidget& window, const QString& name, qint64 settleMs = kSettleMs) {
        const QPointer<QWidget> shown(&window);
        settle(shown, settleMs);
        QScreen* screen = QApplication::primaryScreen();
        if (shown.isNull() || screen == nullptr) return failed(name);
        // The frame as the window manager reports it now (the widget's own idea of it may lag).
        const QRect frame = window.windowHandle() != nullptr
                                ? window.geometry().marginsAdded(window.windowHandle()->frameMargins())
                                : window.frameGeometry();
        return save(screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage(), name);
    }

    // Saves the whole screen once `front` is drawn, to show two windows together.
    bool takeScreen(QWidget& front, const QString& name, qint64 settleMs = kSettleMs) {
        const QPointer<QWidget> shown(&front);
        settle(shown, settleMs);
        QScreen* screen = QApplication::primaryScreen();
        if (shown.isNull() || screen == nullptr) return failed(name);
        return save(screen->grabWindow(0).toImage(), name);
    }

    int failures = 0;

private:
    // Waits until the window is on the screen and the window manager has framed and drawn it (a
    // window that goes away meanwhile ends the wait).
    static void settle(const QPointer<QWidget>& window, qint64 settleMs) {
        QElapsedTimer waited;
        waited.start();
        auto exposed = [&] {
            return window.isNull() || window->windowHandle() == nullptr || window->windowHandle()->isExposed();
        };
        while (!window.isNull() && (waited.elapsed() < settleMs || (!exposed() && waited.elapsed() < 5000)))
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    bool failed(const QString& name) {
        std::fprintf(stderr, "%s: the window went away before it could be taken\n", qUtf8Printable(name));
        ++failures;
        return false;
    }

    bool save(const QImage& image, const QString& name) {
        const QString path = QDir(folder_).filePath(name);
        if (image.isNull() || !image.save(path, "PNG")) {
            std::fprintf(stderr, "could not save %s\n", qUtf8Printable(path));
            ++failures;
            return false;
        }
        std::printf("%s\n", qUtf8Printable(path));
        return true;
    }

    QString folder_;
};

}  // namespace

int main(int argc, char** argv) {
    kaven::app::KavenApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: kaven-window-screenshots OUTPUT_DIR DATABASE ACCESS_FILE\n");
        return 64;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    kaven::db::DataSourceTarget destination;
    destination.database = argv[2];
    const QString accessFile = QString::fromLocal8Bit(argv[3]);

    kaven::db::LanguageTexts();
    QApplication::setApplicationName(kaven::app::kApplicationTitle);
    auto dialogs = std::make_unique<AnsweringDialogs>();
    AnsweringDialogs& answers = *dialogs;
    TfrmMain frmMain(std::move(dialogs), destination);
    frmMain.show();
    Camera camera(folder);
    answers.take = [&camera](QWidget& box, const QString& name) { camera.take(box, name); };

    // The three languages; the window starts in Traditional Chinese.
    camera.take(frmMain, "main-zh-TW.png");
    frmMain.btnEng->click();
    camera.take(frmMain, "main-en.png");
    frmMain.btnGB->click();
    camera.take(frmMain, "main-zh-CN.png");
    frmMain.btnBIG5->click();

    // A PELMOR-40 source on SQL Server; integrated security at first, so the login boxes are read-only.
    frmMain.rbtnPELMOR40->click();
    frmMain.rbutMSQL02->click();
    camera.take(frmMain, "main-sql-server.png");
    frmMain.rbutAccess02->click();
    frmMain.rbtnORNIX4->click();

    // In each language a connection test and a run on the Access file. The engine works on a
    // thread of its own while the window goes on handling events, so a zero-interval timer sees
    // the progress window of the first run once the bar has moved past its start. The sample holds
    // a card number the destination refuses on purpose, so every run ends with the message of a
    // run that did not write everything.
    frmMain.edAccessPath01->setText(accessFile);
    if (const char* password = std::getenv("KAVEN_DB_PASSWORD"); password != nullptr && *password != '\0')
        frmMain.edtWEB_PWD->setText(QString::fromUtf8(password));
    bool progressTaken = false;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        kaven::app::TfrmProcess* progress = frmMain.progressWindow();
        if (progressTaken || progress == nullptr || progress->prbMain->value() < 3) return;
        progressTaken = true;
        // The run goes on meanwhile: the progress window, up for a while already, is taken at once.
        camera.take(*progress, "progress.png", 50);
        camera.takeScreen(*progress, "progress-screen.png", 50);
    });
    const std::pair<QPushButton*, QString> languages[] = {
        {frmMain.btnBIG5, "zh-TW"}, {frmMain.btnEng, "en"}, {frmMain.btnGB, "zh-CN"}};
    for (const auto& [button, language] : languages) {
        button->click();
        answers.pictureName = "message-connect-ok-" + language + ".png";
        frmMain.btnTestMSSQL->click();
        answers.pictureName = "message-run-end-" + language + ".png";
        watcher.start();
        frmMain.btnExchang->click();
        watcher.stop();
    }

    if (!progressTaken) {
        std::fprintf(stderr, "the run ended before the progress window could be taken\n");
        ++camera.failures;
    }
    frmMain.close();
    return camera.failures == 0 ? 0 : 1;
}
