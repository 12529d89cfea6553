/*
 * Reads the card on the reader and shows its decoded contents in a message box. onReadCard checks
 * that a card is present and sends the read command. A reply with bytes EE 02 is taken as a blank
 * card; otherwise it waits for the second frame before showCardReport runs. showCardReport decodes
 * the kind, time and count from the previous reply frame and the slots from the latest one. Only
 * an ordinary ride card looks up its slot codes in the elevator store.
 */
#include "app/main_form.h"

#include "cards/card_payload.h"
#include "reader/reader_link.h"
#include "registry/elevator_store.h"

void MainForm::onReadCard()
{
    if (!checkCardPresent())
        return;
    ReaderLink& link = reader();
    const QString caption = QStringLiteral("信息:");
    link.sendCommand(QStringLiteral("读取卡片"));
    if (!link.waitReply(QStringLiteral("1CAB"), QStringLiteral("1CEE02"))) {
        // An aborted wait ends the flow without a box.
        if (!link.isAborted())
            dialogs().messageBox(QStringLiteral("系统错误!"), caption);
        return;
    }
    if (link.replyBytes.value(1) == QLatin1String("EE") && link.replyBytes.value(2) == QLatin1String("02")) {
        dialogs().messageBox(QStringLiteral("此为空白卡片!"), caption);
        return;
    }
    // The report decodes both frames of the read: the header frame and the slot frame.
    if (!(link.waitReply(QStringLiteral("1CAB")) && link.waitFrames(2))) {
        if (!link.isAborted())
            dialogs().messageBox(QStringLiteral("读取失败!请重试!"), caption);
        return;
    }
    showCardReport();
}

void MainForm::showCardReport()
{
    const QStringList& headerFrame = reader().previousReplyBytes;
    const QString name = ::cardTypeName(frameByte(headerFrame, 0));
    const QString count = QString::number(cardRideCountOf(headerFrame));
    const bool general = name == kRideCardName && isGeneralRideCard(reader().replyBytes);
    // Only an ordinary ride card lists its slots; the look-ups are skipped otherwise.
    const QString floors = (name == kRideCardName && !general) ? cardFloorsText() : QString();
    const std::optional<QString> text = cardReportText(name, cardTimeText(), count, floors, general);
    if (text)
        dialogs().messageBox(*text, QStringLiteral("卡片信息"));
}

QString MainForm::cardTimeText() const
{
    return ::cardTimeText(cardTimeOf(reader_->previousReplyBytes));
}

QString MainForm::cardFloorsText()
{
    return cardFloorsTextOf(reader().replyBytes, [this](const QString& code) {
        QList<ReportElevator> rows;
        // Columns 5, 1, 2 and 3 fill by, lh, dy and dtmc; finishQuery runs even when the statement
        // fails.
        if (store().runStatement(findByCodeSql(), {code})) {
            while (store().nextRow())
                rows.append({store().columnText(5), store().columnText(1), store().columnText(2),
                              store().columnText(3)});
        }
        store().finishQuery();
        return rows;
    });
}
