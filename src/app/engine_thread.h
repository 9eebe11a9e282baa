// EngineThread: the window's engine work (a conversion run, a connection test) on a thread of its
// own, so that the window goes on painting and its Cancel button can be pressed while a statement
// waits on the server; every call the engine makes into the window is carried over to the
// window's thread, and Cancel interrupts the statements in flight from a third thread.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

class QEventLoop;
class QObject;

namespace kaven::app {

class EngineThread {
public:
    // `window` is the object whose thread is the window's thread; it outlives this object.
    explicit EngineThread(QObject& window);
    ~EngineThread();
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // Runs `work` on the engine thread and returns once it has ended and no cancel is under way;
    // meanwhile a local event loop handles the window's events. An error escaping `work` is thrown
    // again here. Called on the window's thread, never while busy().
    void run(const std::function<void()>& work);
    // True from the start of run() until it returns (window's thread only).
    bool busy() const { return busy_; }

    // Runs `call` on the window's thread and gives back its result, or throws its error on the
    // calling thread. From the window's own thread it is a plain call.
    template <typename Call>
    std::invoke_result_t<Call&> onWindowThread(Call&& call);
    // Hands `task` to the window's thread without waiting for it. It runs before any call made
    // later through onWindowThread; from the window's own thread it runs at once.
    void onWindowThreadLater(std::function<void()> task);

    // Interrupts the statements running right now, from a thread of its own so that the window
    // never waits on the server. While one such interrupt is under way a second adds nothing; the
    // engine thread does not go on past its next call into the window before it has ended.
    // `interrupt` is the run's cancel, called on that thread.
    void cancelStatements(std::function<void()> interrupt);

private:
    bool onOwnThread() const;
    // Carries `task` to the window's thread and waits for it (engine thread only).
    void deliver(const std::function<void()>& task);
    void waitWhileCancelling();
    // Ends the local event loop once the work has ended and no cancel is under way.
    void quitWhenDone();

    QObject& window_;
    bool busy_ = false;
    QEventLoop* loop_ = nullptr;

    std::mutex mutex_;
    std::condition_variable cancelEnded_;
    // A delivered call says that it has ended (under the hand-over lock of engine_thread.cpp).
    std::condition_variable delivered_;
    bool workEnded_ = false;
    bool cancelling_ = false;
    std::thread canceller_;
};

template <typename Call>
std::invoke_result_t<Call&> EngineThread::onWindowThread(Call&& call) {
    using Result = std::invoke_result_t<Call&>;
    if (onOwnThread()) return call();
    if constexpr (std::is_void_v<Result>) {
        deliver([&call] { call(); });
    } else {
        std::optional<Result> result;
        deliver([&call, &result] { result.emplace(call()); });
        return std::move(*result);
    }
}

}  // namespace kaven::app
