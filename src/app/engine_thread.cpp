// The engine thread of the window, its calls into the window and the interrupt of its statements.
#include "app/engine_thread.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <mutex>

namespace kaven::app {

namespace {

// The hand-over of a call posted to the window's thread. Qt's event queue orders the post and the
// call with locks of its own, which a race detector cannot see; this lock, held by the poster
// until the post is made and taken by the call before it reads anything, carries the same order
// where it can be seen. It is not a member: the call takes it before it reads its own captures.
std::mutex& handover() {
    static std::mutex lock;
    return lock;
}

// Posts `call` to the thread of `target` through the hand-over.
template <typename Call>
void postThroughHandover(QObject& target, Call call) {
    const std::lock_guard posting(handover());
    QMetaObject::invokeMethod(
        &target,
        [call = std::move(call)]() mutable {
            { const std::lock_guard taken(handover()); }
            call();
        },
        Qt::QueuedConnection);
}

}  // namespace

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
        postThroughHandover(window_, [this] { quitWhenDone(); });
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
    bool done = false;
    {
        std::unique_lock posting(handover());
        QMetaObject::invokeMethod(
            &window_,
            [this, &task, &error, &done] {
                { const std::lock_guard taken(handover()); }
                try {
                    task();
                } catch (...) {
                    error = std::current_exception();
                }
                const std::lock_guard ended(handover());
                done = true;
                delivered_.notify_all();
            },
            Qt::QueuedConnection);
        delivered_.wait(posting, [&done] { return done; });
    }
    waitWhileCancelling();
    if (error) std::rethrow_exception(error);
}

void EngineThread::onWindowThreadLater(std::function<void()> task) {
    if (onOwnThread()) {
        task();
        return;
    }
    postThroughHandover(window_, std::move(task));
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
        postThroughHandover(window_, [this] { quitWhenDone(); });
    });
}

}  // namespace kaven::app
