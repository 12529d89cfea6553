#pragma once
// The holder register in the register file kavrolin.db: tables card_holders
// and cards beside the elevators, made at the first use when the file has
// none (the file itself is never created). One connection, opened at the
// first call and again when the file was moved or replaced.
#include <QString>
#include <memory>

#include "holders/holder_index.h"
#include "holders/holder_store.h"

// Reads every holder and card of the register file into out, in one read
// transaction, without writing to the file: a register made before holders
// were kept has none, and gains no table here.
HolderStatus readHolderRegister(const QString& dbPath, HolderRegisterContents& out);

class SqliteHolderStore : public HolderStore {
public:
    // dbPath: the register file.
    explicit SqliteHolderStore(QString dbPath);
    ~SqliteHolderStore() override;
    SqliteHolderStore(const SqliteHolderStore&) = delete;
    SqliteHolderStore& operator=(const SqliteHolderStore&) = delete;

    // Opens the file and adds the tables it lacks; every other call does so too.
    HolderStatus open();

    HolderSearch search(const HolderQuery& query, int firstPageSize) override;
    HolderPage holders(const std::vector<qint64>& ids) override;
    HolderAdded add(const Holder& holder) override;
    HolderStatus modify(const Holder& holder) override;
    HolderStatus remove(qint64 id) override;
    HolderImport importHolders(const QList<Holder>& holders) override;
    HolderStatus forEachHolder(const std::function<bool(const Holder&)>& visit) override;
    HolderStatus putCards(const QList<HolderCard>& cards) override;
    HolderCardFound findCard(const QString& cardNumber) override;

private:
    class Connection;
    // Reads the holders into the index again when the file changed since.
    HolderStatus refreshIndex();
    // Marks the index for reading again: a write through this connection
    // does not change the file's data_version.
    void writeDone() { indexStale_ = true; }

    std::unique_ptr<Connection> db_;
    QString path_;
    HolderIndex index_;
    bool indexStale_ = true;
    qint64 indexVersion_ = -1;   // the file's data_version the index was read at
};
