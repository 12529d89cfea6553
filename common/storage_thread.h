#pragma once
// A thread of its own for storage work. Jobs run there one after another, in
// the order they were handed in, and each job's result comes back to the
// thread that handed it in. The window never waits on a file, a lock or a
// server this way, and two writes asked for in a row are made in that order.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QThread;

class StorageThread : public QObject {
    Q_OBJECT
public:
    explicit StorageThread(const QString& name, QObject* parent = nullptr);
    // Runs every job handed in so far, then ends the thread and deletes the
    // objects it adopted there. Results not yet delivered are dropped.
    ~StorageThread() override;

    // The object moves to the storage thread: its timers, sockets and queued
    // signals belong there from now on, and it is deleted there at the end.
    template <class T>
    T* adopt(std::unique_ptr<T> object)
    {
        T* raw = object.release();
        adoptObject(raw);
        return raw;
    }

    // Runs work() on the storage thread after every job handed in before it,
    // then done(result) on this object's thread, unless context is gone by
    // then. Results come back in the order the jobs were handed in. Called
    // from this object's thread only; work must not touch what lives there.
    template <class Work, class Done>
    void run(Work work, QObject* context, Done done)
    {
        using Result = std::invoke_result_t<Work&>;
        ++pending_;
        const QPointer<QObject> guard(context);
        post([this, work = std::move(work), guard, done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
            deliver([guard, done, result]() {
                if (guard)
                    done(std::move(*result));
            });
        });
    }
    // A job whose end nobody waits for.
    void run(std::function<void()> work);

    // Nothing handed in is still to run, and no result is still on its way back.
    bool isIdle() const { return pending_ == 0; }

signals:
    // The last job handed in has run and its result has been delivered.
    void idle();

private:
    void adoptObject(QObject* object);
    void post(std::function<void()> job);
    void deliver(std::function<void()> delivery);

    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr;   // lives on thread_; jobs are its events
    int pending_ = 0;             // on this object's thread only
};
