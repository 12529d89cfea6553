#pragma once
// The holder store on a storage thread of its own. Every call is queued there
// and returns at once; its result comes back on this object's thread and is
// handed to the callback while the context object still exists. Calls run one
// after another in the order they were made, and destroying the storage first
// finishes every call already queued.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

#include "common/storage_thread.h"
#include "holders/holder_store.h"

struct HolderCsvImport;
struct HolderCsvExport;

class HolderStorage : public QObject {
    Q_OBJECT
public:
    explicit HolderStorage(std::unique_ptr<HolderStore> store, QObject* parent = nullptr);
    ~HolderStorage() override;
    HolderStorage(const HolderStorage&) = delete;
    HolderStorage& operator=(const HolderStorage&) = delete;

    // Runs work with the store on the storage thread, then done(result) here,
    // unless context is gone by then.
    template <class Result>
    void run(std::function<Result(HolderStore&)> work, QObject* context,
             std::function<void(const Result&)> done)
    {
        thread_.run([work = std::move(work), store = store_.get()]() { return work(*store); }, context,
                    [done = std::move(done)](const Result& result) {
                        if (done)
                            done(result);
                    });
    }

    void search(const HolderQuery& query, int firstPageSize, QObject* context,
                std::function<void(const HolderSearch&)> done);
    void holders(std::vector<qint64> ids, QObject* context, std::function<void(const HolderPage&)> done);

    // Writes: changed() follows every one that succeeded, before its callback.
    void add(const Holder& holder, QObject* context, std::function<void(const HolderAdded&)> done);
    void modify(const Holder& holder, QObject* context, std::function<void(const HolderStatus&)> done);
    void remove(qint64 id, QObject* context, std::function<void(const HolderStatus&)> done);
    void putCards(const QList<HolderCard>& cards, QObject* context,
                  std::function<void(const HolderStatus&)> done);
    // Reads the CSV file and imports it, all or none, on the storage thread.
    void importCsv(const QString& path, QObject* context, std::function<void(const HolderCsvImport&)> done);
    // Writes every holder to the CSV file, on the storage thread.
    void exportCsv(const QString& path, QObject* context, std::function<void(const HolderCsvExport&)> done);

    // Hears from the shared server of changes made at any station, on a
    // thread of its own (a connect may wait): changed() follows each, and
    // follows each connect too, since what was said while away is lost.
    void listenForChanges(const QString& conninfo);

    // No call is still to run or to be answered.
    bool isIdle() const { return thread_.isIdle(); }

signals:
    // Holders or cards were changed through this storage, or elsewhere as
    // the server tells.
    void changed();

private:
    template <class Result>
    void runWrite(std::function<Result(HolderStore&)> work, QObject* context,
                  std::function<void(const Result&)> done, std::function<bool(const Result&)> changedIf);

    std::unique_ptr<HolderStore> store_;   // used on thread_ only; outlives it
    StorageThread thread_{QStringLiteral("holder storage")};
    std::unique_ptr<StorageThread> listenThread_;   // goes first: it may use nothing of the above
};
