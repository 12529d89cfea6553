/*
 * Wraps a HolderStore so that reads and writes run on the storage thread through run, with each
 * answer delivered back to a context object. Writes go through runWrite, which emits changed when
 * the result shows something was stored and then calls the caller's callback only if its context
 * still exists. A separate listener thread, started once, also emits changed on database
 * notifications and when listening begins, so views search again after changes made elsewhere.
 */
#include "holders/holder_storage.h"

#include "holders/holder_csv.h"
#include "pgsql/pg_listener.h"

HolderStorage::HolderStorage(std::unique_ptr<HolderStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store))
{
}

// The storage thread goes first: every call made so far runs to its end,
// writes included; their results are no longer delivered. The store closes after.
HolderStorage::~HolderStorage() = default;

template <class Result>
void HolderStorage::runWrite(std::function<Result(HolderStore&)> work, QObject* context,
                             std::function<void(const Result&)> done,
                             std::function<bool(const Result&)> changedIf)
{
    // The callback runs with this as its context, so changed is still emitted after the caller's
    // context is destroyed; the QPointer guards only the caller's done.
    run<Result>(std::move(work), this,
                [this, ctx = QPointer<QObject>(context), done = std::move(done),
                 changedIf = std::move(changedIf)](const Result& result) {
                    if (changedIf(result))
                        emit changed();
                    // done may be empty, so a caller can ask for a write without waiting for its
                    // result.
                    if (ctx && done)
                        done(result);
                });
}

void HolderStorage::search(const HolderQuery& query, int firstPageSize, QObject* context,
                           std::function<void(const HolderSearch&)> done)
{
    // The query and the page size are captured by value, since the work runs later on another
    // thread.
    run<HolderSearch>([query, firstPageSize](HolderStore& store) { return store.search(query, firstPageSize); },
                      context, std::move(done));
}

void HolderStorage::holders(std::vector<qint64> ids, QObject* context,
                            std::function<void(const HolderPage&)> done)
{
    run<HolderPage>([ids = std::move(ids)](HolderStore& store) { return store.holders(ids); }, context,
                    std::move(done));
}

void HolderStorage::add(const Holder& holder, QObject* context, std::function<void(const HolderAdded&)> done)
{
    runWrite<HolderAdded>([holder](HolderStore& store) { return store.add(holder); }, context, std::move(done),
                          [](const HolderAdded& r) { return r.status.ok(); });
}

void HolderStorage::modify(const Holder& holder, QObject* context, std::function<void(const HolderStatus&)> done)
{
    runWrite<HolderStatus>([holder](HolderStore& store) { return store.modify(holder); }, context,
                           std::move(done), [](const HolderStatus& s) { return s.ok(); });
}

void HolderStorage::remove(qint64 id, QObject* context, std::function<void(const HolderStatus&)> done)
{
    runWrite<HolderStatus>([id](HolderStore& store) { return store.remove(id); }, context, std::move(done),
                           [](const HolderStatus& s) { return s.ok(); });
}

void HolderStorage::putCards(const QList<HolderCard>& cards, QObject* context,
                             std::function<void(const HolderStatus&)> done)
{
    runWrite<HolderStatus>([cards](HolderStore& store) { return store.putCards(cards); }, context,
                           std::move(done), [](const HolderStatus& s) { return s.ok(); });
}

void HolderStorage::importCsv(const QString& path, QObject* context,
                              std::function<void(const HolderCsvImport&)> done)
{
    // An import that adds nothing, such as one where every holder is already there, emits no
    // changed signal.
    runWrite<HolderCsvImport>([path](HolderStore& store) { return importHolderCsv(store, path); }, context,
                              std::move(done), [](const HolderCsvImport& r) { return r.ok() && r.added > 0; });
}

void HolderStorage::exportCsv(const QString& path, QObject* context,
                              std::function<void(const HolderCsvExport&)> done)
{
    // An export only reads, so it uses run and never emits changed.
    run<HolderCsvExport>([path](HolderStore& store) { return exportHolderCsv(store, path); }, context,
                         std::move(done));
}

void HolderStorage::listenForChanges(const QString& conninfo)
{
    // A second call is ignored, even with a different conninfo.
    if (listenThread_)
        return;
    listenThread_ = std::make_unique<StorageThread>(QStringLiteral("holder changes"));
    auto* listener = listenThread_->adopt(
        std::make_unique<pgsql::Listener>(conninfo, QList<QByteArray>{QByteArrayLiteral("holders_changed")}));
    connect(listener, &pgsql::Listener::notified, this, &HolderStorage::changed);
    // changed is also emitted once listening starts, so views search again at that point.
    connect(listener, &pgsql::Listener::listening, this, &HolderStorage::changed);
    // Queued, so start runs on the listener's thread after these connections are in place.
    QMetaObject::invokeMethod(listener, &pgsql::Listener::start, Qt::QueuedConnection);
}
