// The cards of card holders: the holder a ride card is issued to, the holder
// named when a card is read, a card reported lost and its replacement.
#include <QDateTime>
#include <QLineEdit>
#include <algorithm>

#include "app/holder_picker.h"
#include "app/main_form.h"
#include "cards/card_payload.h"
#include "holders/holder_storage.h"
#include "journal/card_record.h"
#include "journal/card_replacement.h"
#include "journal/journal.h"
#include "reader/reader_station.h"

namespace {

// Every box in onReportCardLost uses the first caption and every box in onReplaceCard the second.
const QString kLostCaption = QStringLiteral("挂失");
const QString kReplaceCaption = QStringLiteral("补卡");

// "卡片 1A2B3C4D(李四 3栋 1单元 502)"
QString cardWithHolder(const QString& number, const std::optional<Holder>& holder)
{
    // The holder part is appended only when a holder was found; with none the text is just the
    // number, e.g. 卡片 1A2B3C4D.
    QString text = QStringLiteral("卡片 ") + number;
    if (holder)
        text += QStringLiteral("(") + HolderPicker::holderText(*holder) + QStringLiteral(")");
    return text;
}

QString replacementProblemText(ReplacementProblem problem, const QString& number)
{
    // Gives the box text for each refusal of planReplacement; None has nothing to report and
    // yields an empty string.
    switch (problem) {
    case ReplacementProblem::NoSuccess:
        return QStringLiteral("发卡记录中没有卡片 %1 的成功写入,无法补卡.").arg(number);
    case ReplacementProblem::LastWasClear:
        return QStringLiteral("卡片 %1 最后一次成功操作是清除卡片,无法补卡.").arg(number);
    case ReplacementProblem::NotARideCard:
        return QStringLiteral("卡片 %1 最后制作的不是乘梯卡,无法补卡.").arg(number);
    case ReplacementProblem::BadBlocks:
        return QStringLiteral("卡片 %1 的发卡记录中的数据块无法识别,无法补卡.").arg(number);
    case ReplacementProblem::None:
        break;
    }
    return QString();
}

} // namespace

HolderPicker& MainForm::holderPicker()
{
    // Created on first use and then reused; the storage is passed as a function, so the picker
    // reaches holderStorage() when it needs it rather than at construction.
    if (!holderPicker_)
        holderPicker_ = new HolderPicker(IssueHolderEdit, [this]() -> HolderStorage& { return holderStorage(); }, this);
    return *holderPicker_;
}

// Before holderStorage_ exists this reports not busy, since no holder work can be running.
bool MainForm::isHolderBusy() const { return holderStorage_ && !holderStorage_->isIdle(); }

void MainForm::linkIssuedCard(const CardRequest& request, const CardOutcome& outcome)
{
    // Only a successful operation that produced a card number is linked; anything else leaves the
    // holder records untouched.
    if (!outcome.succeeded() || !outcome.cardNumber)
        return;
    const QString number = cardNumberHex(*outcome.cardNumber);
    QList<HolderCard> cards;
    // A replacement records the new card as InUse whether or not a holder was found, while a ride
    // card is linked only when the request names a holder.
    if (request.kind == CardKind::ReplacementCard) {
        HolderCard made;
        made.cardNumber = number;
        made.holderId = request.holderId;
        made.status = CardStatus::InUse;
        cards.append(made);
        // The lost card written again is in use again, not replaced by itself.
        if (request.replacesCard != number) {
            // For example, lost card 1A2B3C4D written onto a fresh card 5E6F7A8B gives two
            // entries: 5E6F7A8B InUse and 1A2B3C4D Replaced.
            HolderCard lost;
            lost.cardNumber = request.replacesCard;
            lost.holderId = request.holderId;
            lost.status = CardStatus::Replaced;
            cards.append(lost);
        }
    } else if ((request.kind == CardKind::RideCard || request.kind == CardKind::GeneralRideCard) && request.holderId) {
        HolderCard made;
        made.cardNumber = number;
        made.holderId = request.holderId;
        made.status = CardStatus::InUse;
        cards.append(made);
    }
    // Any other card kind, or a ride card without a holder, has nothing to link.
    if (cards.isEmpty())
        return;
    // All entries go in one putCards call; success stays silent, and a failure is told as a
    // warning that the card exists but is not linked.
    holderStorage().putCards(cards, this, [this, number, name = request.holderName](const HolderStatus& status) {
        if (status.ok())
            return;
        // NotFound says the holder is no longer registered; other failures show the storage's own
        // reason.
        const QString why = status.code == HolderCode::NotFound
                                ? QStringLiteral("持卡人%1已不在登记中.").arg(name)
                                : status.reason;
        dialogs().messageBox(QStringLiteral("卡片 %1 已制作,但未能登记到持卡人:\r\n%2").arg(number, why),
                             QStringLiteral("持卡人"), Dialogs::Icon::Warning);
    });
}

void MainForm::lookUpCardHolder(const CardOutcome& outcome, std::function<void(const HolderCardFound&)> done)
{
    // With no card number there is nothing to look up, so done gets an empty result at once
    // without touching the holder storage.
    if (!outcome.cardNumber) {
        done({});
        return;
    }
    const QString number = cardNumberHex(*outcome.cardNumber);
    holderStorage().run<HolderCardFound>([number](HolderStore& store) { return store.findCard(number); }, this,
                                         std::move(done));
}

void MainForm::addHolderToReport(QString& report, const HolderCardFound& found)
{
    QString line = QStringLiteral("持卡人: ");
    // A read failure still adds a line with the reason, so the report shows that the holder could
    // not be checked.
    if (!found.status.ok()) {
        report += QStringLiteral("\r\n") + line + QStringLiteral("无法读取(") + found.status.reason + QStringLiteral(")");
        return;
    }
    // A card the register does not know gets no line: nothing to say of it.
    if (!found.card)
        return;
    // A known card with no holder attached shows 无, followed by the card status in brackets.
    line += found.holder ? HolderPicker::holderText(*found.holder) : QStringLiteral("无");
    line += QStringLiteral(" (") + cardStatusText(found.card->status) + QStringLiteral(")");
    report += QStringLiteral("\r\n") + line;
    // The lost warning goes at the very top of the report, ahead of everything already written.
    if (found.card->status == CardStatus::Lost)
        report.prepend(QStringLiteral("此卡已挂失\r\n"));
}

void MainForm::onReportCardLost(const QString& cardNumber)
{
    // Trimmed and upper-cased, so " 1a2b3c4d " and "1A2B3C4D" name the same card in every lookup
    // and record below.
    const QString number = cardNumber.trimmed().toUpper();
    holderStorage().run<HolderCardFound>([number](HolderStore& store) { return store.findCard(number); }, this,
                                         [this, number](const HolderCardFound& found) {
        if (!found.status.ok()) {
            dialogs().messageBox(QStringLiteral("持卡人登记无法读取:") + found.status.reason, kLostCaption,
                                 Dialogs::Icon::Warning);
            return;
        }
        // Only an InUse card, or one the register does not know, may be reported lost; an already
        // lost card gets its own message and any other status is named in the refusal.
        if (found.card && found.card->status != CardStatus::InUse) {
            const QString said = found.card->status == CardStatus::Lost
                                     ? QStringLiteral("卡片 %1 已挂失.")
                                     : QStringLiteral("卡片 %1 的状态是%2,不能挂失.");
            dialogs().messageBox(said.arg(number, cardStatusText(found.card->status)), kLostCaption);
            return;
        }
        // Used by both paths below: it asks for confirmation, stores the card as Lost, then
        // journals the event, each step only after the previous one succeeded.
        auto markLost = [this, number, found]() {
            const QString who = cardWithHolder(number, found.holder);
            if (dialogs().messageBox(who + QStringLiteral("挂失?\r\n挂失后可为持卡人补卡."), kLostCaption,
                                     Dialogs::Icon::None, Dialogs::Buttons::YesNo) != Dialogs::Answer::Yes)
                return;
            // An unregistered card starts from an empty record; a registered one keeps the fields
            // it had, its holder included.
            HolderCard lost = found.card.value_or(HolderCard{});
            lost.cardNumber = number;
            lost.status = CardStatus::Lost;
            lost.statusAt.clear();   // now
            holderStorage().putCards({lost}, this, [this, number, who, found](const HolderStatus& status) {
                if (!status.ok()) {
                    dialogs().messageBox(QStringLiteral("挂失未能保存:") + status.reason, kLostCaption,
                                         Dialogs::Icon::Warning);
                    return;
                }
                // Nothing was written to a card: the record carries no sector and no blocks.
                JournalRecord record = JournalRecord::stamped(lostCardOperation(), number);
                record.outcome = journalSuccess();
                // The holder goes into the journal only when the card was registered to one.
                if (found.holder) {
                    record.holderId = found.holder->id;
                    record.holderName = found.holder->name;
                }
                // A journal failure does not undo the loss: the card stays Lost and the box says
                // the record was not written.
                journal_->append(record, this, [this, who](const JournalAppended& stored) {
                    if (stored.ok()) {
                        // Refreshed only after the record is stored, so the window shows the new
                        // entry.
                        refreshJournalWindow();
                        dialogs().messageBox(who + QStringLiteral("已挂失."), kLostCaption);
                    } else {
                        dialogs().messageBox(who + QStringLiteral("已挂失,但发卡记录未能写入:\r\n") + stored.error,
                                             kLostCaption, Dialogs::Icon::Warning);
                    }
                });
            });
        };
        if (found.card) {
            markLost();
            return;
        }
        // A card on nobody's record: only one the journal knows was issued is
        // taken, so that a mistyped number marks nothing.
        journal_->successesOf(number, this, [this, number, markLost](const JournalHistory& history) {
            if (!history.status.ok()) {
                dialogs().messageBox(QStringLiteral("发卡记录无法读取:") + history.status.error, kLostCaption,
                                     Dialogs::Icon::Warning);
                return;
            }
            // Issued means some successful record carried a header or slot block; lost-card
            // records carry neither, so an earlier loss report alone does not count.
            const bool issued = std::any_of(history.records.begin(), history.records.end(),
                                            [](const JournalRecord& r) { return r.headerBlock || r.slotBlock; });
            if (!issued) {
                dialogs().messageBox(QStringLiteral("卡片 %1 没有发卡记录,也未登记给持卡人,不能挂失.").arg(number),
                                     kLostCaption);
                return;
            }
            markLost();
        });
    });
}

void MainForm::onReplaceCard(const QString& lostCardNumber)
{
    const QString lost = lostCardNumber.trimmed().toUpper();
    // When this check refuses, the flow ends before the reader check or any lookup.
    if (refuseCardWithoutCampusCode())
        return;
    // Checked before the lookups and again after the operator confirms, since the reader may have
    // started another card or lost its connection while the lookups and the question were pending.
    auto readerReady = [this]() {
        if (reader().isBusy() || isBatchRunning()) {
            dialogs().messageBox(QStringLiteral("读写器正在制卡,请稍后再补卡."), kReplaceCaption);
            return false;
        }
        if (!reader().isConnected()) {
            dialogs().messageBox(QStringLiteral("读写器没有连接!"), kReplaceCaption);
            return false;
        }
        return true;
    };
    if (!readerReady())
        return;
    holderStorage().run<HolderCardFound>([lost](HolderStore& store) { return store.findCard(lost); }, this,
                                         [this, lost, readerReady](const HolderCardFound& found) {
        if (!found.status.ok()) {
            dialogs().messageBox(QStringLiteral("持卡人登记无法读取:") + found.status.reason, kReplaceCaption,
                                 Dialogs::Icon::Warning);
            return;
        }
        // A Lost or InUse card, or one unknown to the register, may be replaced; any other status,
        // Replaced for example, is refused.
        if (found.card && found.card->status != CardStatus::Lost && found.card->status != CardStatus::InUse) {
            dialogs().messageBox(QStringLiteral("卡片 %1 的状态是%2,不能补卡.")
                                     .arg(lost, cardStatusText(found.card->status)),
                                 kReplaceCaption);
            return;
        }
        journal_->successesOf(lost, this, [this, lost, found, readerReady](const JournalHistory& history) {
            if (!history.status.ok()) {
                dialogs().messageBox(QStringLiteral("发卡记录无法读取:") + history.status.error, kReplaceCaption,
                                     Dialogs::Icon::Warning);
                return;
            }
            // The last successful issue in the journal supplies what the new card gets;
            // planReplacement refuses when that history cannot be reused.
            const ReplacementPlan plan = planReplacement(history.records);
            if (!plan.ok()) {
                dialogs().messageBox(replacementProblemText(plan.problem, lost), kReplaceCaption);
                return;
            }
            // A card limited by date that has run out would open nothing.
            const QByteArray header = QByteArray(3, '\0') + blockBytes(plan.header);
            // A ride count of zero means the card is limited by date; the stored year, month, day,
            // hour and minute form its end, and a date that cannot be built counts as expired.
            if (cardRideCountOf(header) == 0) {
                const CardTime t = cardTimeOf(header);
                const QDateTime until(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute));
                if (!until.isValid() || until <= QDateTime::currentDateTime()) {
                    dialogs().messageBox(QStringLiteral("卡片 %1 的乘梯期限(%2)已过,无法补卡,请重新制作乘梯卡.")
                                             .arg(lost, cardTimeText(t)),
                                         kReplaceCaption);
                    return;
                }
            }
            const QString who = cardWithHolder(lost, found.holder);
            if (dialogs().messageBox(QStringLiteral("请将新卡放在读写器上.\r\n将按%1最后一次发卡的内容写入新卡,"
                                                    "原卡将标记为已补卡.\r\n继续?")
                                         .arg(who),
                                     kReplaceCaption, Dialogs::Icon::None, Dialogs::Buttons::YesNo)
                != Dialogs::Answer::Yes)
                return;
            if (!readerReady())
                return;
            // The stored header and slot blocks go to blocks 1 and 2 of accessSector on the new
            // card, and the request names the lost card so it can be marked Replaced once the
            // write succeeds.
            CardRequest r;
            r.kind = CardKind::ReplacementCard;
            r.headerBlockNumber = blockNumber(accessSector, 1);
            r.slotBlockNumber = blockNumber(accessSector, 2);
            r.campusCode = CampusCode;
            r.replacementHeader = plan.header;
            r.replacementSlots = plan.slotBlock;
            r.replacesCard = lost;
            if (found.holder) {
                r.holderId = found.holder->id;
                r.holderName = found.holder->name;
            }
            startCardOperation(r);
        });
    });
}
