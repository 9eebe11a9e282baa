// The engine thread of the window, its calls into the window and the interrupt of its statements.
#include "app/engine_thread.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace kaven::app {

EngineThread::EngineThread(QObject& window) : window_(window) {}

EngineThread::~EngineThread() {
    if (canceller_.joinable()) canceller_.join();
}

bool EngineThread::onOwnThread() const { return QThread::currentThread() == window_.thread(); }

void EngineThread::run(const std::function<void()>& work) {
    {
        const std::lock_guard lock(mutex_);
        workEnded_ = false;
    }
    QEventLoop loop;
    // Busy, with the loop to end, until this call returns on any path.
    struct Running {
        EngineThread& engine;
        Running(EngineThread& running, QEventLoop& loop) : engine(running) {
            engine.busy_ = true;
            engine.loop_ = &loop;
        }
        ~Running() {
            engine.loop_ = nullptr;
            engine.busy_ = false;
        }
    } running(*this, loop);
    std::exception_ptr error;
    std::thread engine([this, &work, &error] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            workEnded_ = true;
        }
        QMetaObject::invokeMethod(
            &window_, [this] { quitWhenDone(); }, Qt::QueuedConnection);
    });
    loop.exec();
    engine.join();
    if (error) std::rethrow_exception(error);
}

void EngineThread::quitWhenDone() {
    if (loop_ == nullptr) return;
    const std::lock_guard lock(mutex_);
    if (workEnded_ && !cancelling_) loop_->quit();
}

void EngineThread::deliver(const std::function<void()>& task) {
    // A Cancel pressed just before this call must have reached the statements in flight before the
    // engine goes on; one pressed while the window's thread runs the task, too.
    waitWhileCancelling();
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        &window_,
        [&task, &error] {
            try {
                task();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    waitWhileCancelling();
    if (error) std::rethrow_exception(error);
}

void EngineThread::onWindowThreadLater(std::function<void()> task) {
    if (onOwnThread()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(&window_, std::move(task), Qt::QueuedConnection);
}

void EngineThread::waitWhileCancelling() {
    std::unique_lock lock(mutex_);
    cancelEnded_.wait(lock, [this] { return !cancelling_; });
}

void EngineThread::cancelStatements(std::function<void()> interrupt) {
    const std::lock_guard lock(mutex_);
    if (cancelling_) return;
    // The previous canceller has left its locked part: joining it cannot wait on this lock.
    if (canceller_.joinable()) canceller_.join();
    cancelling_ = true;
    canceller_ = std::thread([this, interrupt = std::move(interrupt)] {
        try {
            if (interrupt) interrupt();
        } catch (...) {
            // Nothing was interrupted: the statement ends at its own time limit instead.
        }
        {
            const std::lock_guard ended(mutex_);
            cancelling_ = false;
        }
        cancelEnded_.notify_all();
        QMetaObject::invokeMethod(
            &window_, [this] { quitWhenDone(); }, Qt::QueuedConnection);
    });
}

}  // namespace kaven::app
