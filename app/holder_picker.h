#pragma once
// The card holder a ride card is issued to, picked in a line edit with
// completion: the holders the holder register finds for the text typed (name,
// room or phone), shown by name and room; a phone number is searched, never
// shown here. No holder chosen: the card is issued to nobody on record.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "holders/holder.h"

class HolderStorage;
class QCompleter;
class QLineEdit;
class QStandardItemModel;

class HolderPicker : public QObject {
    Q_OBJECT
public:
    // storage is asked for at the first search, so that nothing is opened before.
    HolderPicker(QLineEdit* edit, std::function<HolderStorage&()> storage, QObject* parent = nullptr);

    // The holder chosen from the list; none while the box does not show them.
    std::optional<Holder> chosenHolder() const;
    // Text is there but names no holder chosen: a card must not go to a guess.
    bool hasUnchosenText() const;
    QCompleter* completer() const { return completer_; }
    // Rows the last search offers.
    int offered() const;

    // "李四 3栋 1单元 502": the name and the room as stored, the empty parts left out.
    static QString holderText(const Holder& holder);

signals:
    // A search's answer is in the list.
    void offersChanged();
    void chosenChanged();

private:
    void onEdited(const QString& text);
    void choose(qint64 id);

    QLineEdit* edit_;
    std::function<HolderStorage&()> storage_;
    QStandardItemModel* model_ = nullptr;
    QCompleter* completer_ = nullptr;
    QList<Holder> offers_;
    std::optional<Holder> chosen_;
    QString chosenText_;   // the text the box showed when they were chosen
    // The latest search: older ones still queued are passed over, their answers dropped.
    std::shared_ptr<std::atomic<quint64>> latest_ = std::make_shared<std::atomic<quint64>>(0);
};
