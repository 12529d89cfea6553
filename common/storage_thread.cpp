#include "common/storage_thread.h"

#include <QThread>

StorageThread::StorageThread(const QString& name, QObject* parent) : QObject(parent)
{
    thread_ = new QThread(this);
    thread_->setObjectName(name);
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
}

StorageThread::~StorageThread()
{
    // Quit from the storage thread itself, behind every job already queued:
    // a write handed in before the end is made, never dropped.
    QThread* thread = thread_;
    post([thread]() { thread->quit(); });
    thread_->wait();
}

void StorageThread::adoptObject(QObject* object)
{
    object->moveToThread(thread_);
    connect(thread_, &QThread::finished, object, &QObject::deleteLater);
}

void StorageThread::run(std::function<void()> work)
{
    ++pending_;
    post([this, work = std::move(work)]() {
        work();
        deliver([]() {});
    });
}

void StorageThread::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(worker_, std::move(job), Qt::QueuedConnection);
}

void StorageThread::deliver(std::function<void()> delivery)
{
    // Posted to this object: dropped with it when it is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, delivery = std::move(delivery)]() {
            delivery();
            if (--pending_ == 0)
                emit idle();
        },
        Qt::QueuedConnection);
}
