// The windows as an X server and a window manager see them (run under Xvfb, with openbox when it
// is installed): the frame the progress window asks for in its X properties, and the main window
// shown again, not minimised, before a message when the window manager had minimised it with its
// progress window.
#include <xcb/xcb.h>
#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/frmMainU.h"
#include "app/frmProcessU.h"
#include "db/language_texts.h"
#include "fake_dialogs.h"

using kaven::app::TfrmMain;
using kaven::test::FakeDialogs;

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection(), xcb_intern_atom(connection(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// The 32-bit values of a window's property; empty when it has none.
std::vector<std::uint32_t> xProperty(xcb_window_t window, const char* name) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection(), xcb_get_property(connection(), 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    std::vector<std::uint32_t> values;
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

xcb_window_t rootWindow() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

xcb_window_t windowOf(QWidget& widget) { return static_cast<xcb_window_t>(widget.winId()); }

// ICCCM WM_STATE: 1 normal, 3 iconic; 0 when the window manager has not set it.
std::uint32_t wmState(QWidget& widget) {
    const std::vector<std::uint32_t> state = xProperty(windowOf(widget), "WM_STATE");
    return state.empty() ? 0 : state.front();
}

bool viewable(QWidget& widget) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection(), xcb_get_window_attributes(connection(), windowOf(widget)), nullptr);
    const bool shown = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
}

constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

}  // namespace

class WindowX11Test : public QObject {
    Q_OBJECT

private:
    QProcess windowManager;
    bool managed = false;

private slots:
    void initTestCase() {
        if (connection() == nullptr) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb, e.g. under xvfb-run)");
        const QString openbox = QStandardPaths::findExecutable("openbox");
        if (openbox.isEmpty()) return;
        windowManager.start(openbox, {"--sm-disable"});
        // A window manager names itself on the root window once it runs.
        QTRY_VERIFY_WITH_TIMEOUT(!xProperty(rootWindow(), "_NET_SUPPORTING_WM_CHECK").empty(), 10000);
        managed = true;
    }

    void cleanupTestCase() {
        if (windowManager.state() == QProcess::NotRunning) return;
        windowManager.terminate();
        windowManager.waitForFinished(5000);
    }

    void cleanup() { kaven::db::LanguageIndex = 1; }

    void theProgressWindowAsksForATitleOnlyFrameOverTheMainWindow() {
        TfrmMain w(std::make_unique<FakeDialogs>());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        kaven::app::TfrmProcess progress(&w);
        QVERIFY(QTest::qWaitForWindowExposed(&progress));

        // _MOTIF_WM_HINTS: flags, functions, decorations. Both fields given: a border and a title,
        // no menu, no minimise or maximise box; moving only.
        const std::vector<std::uint32_t> hints = xProperty(windowOf(progress), "_MOTIF_WM_HINTS");
        QVERIFY(hints.size() >= 3);
        QCOMPARE(hints[0], 3u);
        QCOMPARE(hints[1], 4u);
        QCOMPARE(hints[2], 2u | 8u);
        // A dialog of the main window.
        const std::vector<std::uint32_t> type = xProperty(windowOf(progress), "_NET_WM_WINDOW_TYPE");
        QVERIFY(!type.empty());
        QCOMPARE(type.front(), atom("_NET_WM_WINDOW_TYPE_DIALOG"));
        QCOMPARE(xProperty(windowOf(progress), "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{windowOf(w)});
        if (managed) {
            // The window manager offers no maximising of it.
            const std::vector<std::uint32_t> actions = xProperty(windowOf(progress), "_NET_WM_ALLOWED_ACTIONS");
            QVERIFY(!actions.empty());
            for (const char* refused :
                 {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
                QVERIFY2(std::find(actions.begin(), actions.end(), atom(refused)) == actions.end(), refused);
        }
    }

    void theMainWindowIsNormalAndShownWhenAMessageComesAfterTheWindowManagerMinimisedIt() {
        if (!managed) QSKIP("openbox is not installed");
        auto fake = std::make_unique<FakeDialogs>();
        FakeDialogs& dialogs = *fake;
        TfrmMain w(std::move(fake));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(wmState(w), kNormalState);
        kaven::run::Progress& progress = w.workspace().progress;
        progress.createWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w.progressWindow()));

        // The user minimises the progress window; openbox minimises the main window with it.
        w.progressWindow()->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(wmState(w), kIconicState, 5000);
        QTRY_VERIFY(w.isMinimized());
        progress.destroyWindow();

        std::uint32_t stateAtTheMessage = 0;
        bool viewableAtTheMessage = false;
        dialogs.onMessage = [&](const kaven::app::MessageRequest&) {
            stateAtTheMessage = wmState(w);
            viewableAtTheMessage = viewable(w);
        };
        w.workspace().messages.show("OK!!", "System Message", kaven::db::MessageIcon::Information);

        QCOMPARE(dialogs.messages.size(), std::size_t{1});
        QCOMPARE(stateAtTheMessage, kNormalState);
        QVERIFY(viewableAtTheMessage);
        QVERIFY(!w.isMinimized());
    }
};

QTEST_MAIN(WindowX11Test)
#include "window_x11_test.moc"
