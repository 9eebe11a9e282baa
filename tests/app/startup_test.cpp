// The application object: an error escaping an event handler is shown and the program goes on;
// raising the priority never fails.
#include <sys/resource.h>
#include <unistd.h>

#include <QtTest>
#include <stdexcept>

#include "app/application.h"

namespace {

// Throws from its handler of the first event it is sent, and counts the events it handled.
class ThrowingReceiver : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        ++handled;
        if (handled == 1) throw std::runtime_error("the handler broke");
        return true;
    }
    int handled = 0;
};

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT
public:
    explicit StartupTest(kaven::app::KavenApplication& application) : application_(application) {}

private slots:
    void anErrorEscapingAHandlerIsShownAndTheLoopGoesOn() {
        QStringList shown;
        application_.showError = [&](const QString& text) { shown << text; };
        ThrowingReceiver receiver;

        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::processEvents();

        QCOMPARE(shown, QStringList{"the handler broke"});
        QCOMPARE(receiver.handled, 2);
    }

    void raisingThePriorityNeverLowersItAndNeverFails() {
        const int before = getpriority(PRIO_PROCESS, 0);
        kaven::app::raiseProcessPriority();
        // Without the privilege the nice value stays; with it, it goes down (a higher priority).
        QVERIFY(getpriority(PRIO_PROCESS, 0) <= before);
        if (geteuid() == 0) QVERIFY(getpriority(PRIO_PROCESS, 0) < before);
    }

private:
    kaven::app::KavenApplication& application_;
};

int main(int argc, char** argv) {
    kaven::app::KavenApplication application(argc, argv);
    StartupTest test(application);
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
