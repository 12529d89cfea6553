// The storage thread: jobs off the caller's thread, in order, results back
// in order; nothing handed in is dropped when the thread goes.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/storage_thread.h"

class TestStorageThread : public QObject {
    Q_OBJECT
private slots:
    void jobsRunInOrderAndAnswerInOrder()
    {
        StorageThread storage(QStringLiteral("test"));
        QSignalSpy idle(&storage, &StorageThread::idle);
        QObject context;
        QList<int> ran;      // written on the storage thread only
        QList<int> answers;  // on this thread only
        QList<bool> offThisThread;
        QThread* here = QThread::currentThread();
        for (int i = 0; i < 20; ++i) {
            storage.run(
                [&ran, i, here]() {
                    // The first job is slow: the others still wait for it.
                    if (i == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ran << i;
                    return std::make_pair(i * 10, QThread::currentThread() != here);
                },
                &context,
                [&answers, &offThisThread](std::pair<int, bool> result) {
                    answers << result.first;
                    offThisThread << result.second;
                });
        }
        QVERIFY(!storage.isIdle());
        QVERIFY(answers.isEmpty());   // never answered inside run()
        QVERIFY(idle.wait(5000));
        QVERIFY(storage.isIdle());
        QCOMPARE(idle.count(), 1);
        QList<int> expected;
        for (int i = 0; i < 20; ++i)
            expected << i * 10;
        QCOMPARE(answers, expected);
        QCOMPARE(ran.size(), 20);
        QVERIFY(!offThisThread.contains(false));
    }

    // A caller gone before its answer gets none; the work is done all the same.
    void anAnswerForAGoneCallerIsDropped()
    {
        StorageThread storage(QStringLiteral("test"));
        std::atomic<bool> ran{false};
        bool answered = false;
        auto context = std::make_unique<QObject>();
        storage.run(
            [&ran]() {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ran = true;
                return 1;
            },
            context.get(), [&answered](int) { answered = true; });
        context.reset();
        QTRY_VERIFY(storage.isIdle());
        QVERIFY(ran);
        QVERIFY(!answered);
    }

    // Going away runs what was handed in, then deletes what it adopted on its
    // own thread.
    void nothingHandedInIsDropped()
    {
        std::atomic<int> done{0};
        std::atomic<bool> deletedThere{false};
        QThread* here = QThread::currentThread();
        {
            StorageThread storage(QStringLiteral("test"));
            QObject* adopted = storage.adopt(std::make_unique<QObject>());
            connect(adopted, &QObject::destroyed, adopted, [&deletedThere, here]() {
                deletedThere = QThread::currentThread() != here;
            }, Qt::DirectConnection);
            for (int i = 0; i < 5; ++i)
                storage.run([&done]() {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ++done;
                });
        }
        QCOMPARE(done.load(), 5);
        QVERIFY(deletedThere);
    }
};

QTEST_GUILESS_MAIN(TestStorageThread)
#include "tst_storage_thread.moc"
