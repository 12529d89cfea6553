/*
 * Turns typed console lines into calls on a ReaderSimulator, builds the frame log lines, and keeps
 * every card of the run in a JSON card file. SimulatorConsole holds a map of cards by number that
 * mirrors the simulator's own card: keepCurrentCard copies the simulator's card into it before and
 * after each change, so a card taken off and put back keeps the blocks the program wrote. Once
 * openCardFile has set a path, each move of a card and each cardChanged from the simulator writes
 * the whole map again; before that cardFile_ is empty and nothing is saved.
 */
#include "reader/sim/simulator_console.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "common/hex_text.h"
#include "common/verified_file.h"
#include "reader/reader_protocol.h"

namespace {
// What every block of a new card holds; blocks equal to it are left out of the card file and of
// the show listing.
const QString kZeroBlock(32, QLatin1Char('0'));

struct FaultEntry {
    ReaderSimulator::Fault fault;
    const char* name;
    const char* meaning;
};

// faultByName, faultName and consoleHelp all walk this table in order, and it has one row for each
// of the seven Fault values, so every fault has a name. The times in two meanings are fixed text
// and do not follow setSplitPieces or setLateReplyMs.
const FaultEntry kFaults[] = {
    {ReaderSimulator::Fault::NoAnswer, "no-answer", "the request is swallowed"},
    {ReaderSimulator::Fault::WrongEchoDigit, "wrong-echo", "the answer differs in one hex digit"},
    {ReaderSimulator::Fault::SplitReply, "split-reply", "the answer comes in pieces, 30 ms apart"},
    {ReaderSimulator::Fault::StrayByte, "stray-byte", "one extra byte follows the answer"},
    {ReaderSimulator::Fault::LateReply, "late-reply", "the answer comes 700 ms late, after the wait"},
    {ReaderSimulator::Fault::BlankFiller, "blank-filler", "the blank-card answer is filled with FF"},
    {ReaderSimulator::Fault::None, "none", "removes the fault set for WHERE"},
};

bool isCardNumber(const QString& text) { return text.size() == 8 && isHexText(text); }

// The table's frame text with its inserted texts as wildcards of their length.
QRegularExpression templatePattern(const QString& frameText)
{
    // Escaping comes first so the frame's other characters match literally; the placeholders are
    // then replaced in their escaped form, e.g. a text 1CCD{block}{data} would become
    // 1CCD[0-9A-F]{2}[0-9A-F]{32}.
    QString pattern = QRegularExpression::escape(frameText);
    pattern.replace(QRegularExpression::escape(QStringLiteral("{block}")), QStringLiteral("[0-9A-F]{2}"));
    pattern.replace(QRegularExpression::escape(QStringLiteral("{data}")), QStringLiteral("[0-9A-F]{32}"));
    // Anchored at both ends, so a request one digit longer or shorter than the template does not
    // match; case-insensitive, so lower-case hex text matches too.
    return QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'),
                              QRegularExpression::CaseInsensitiveOption);
}

// The first table entry with this name decides; an empty or unknown name gives false.
bool hasBlock(const QString& commandName)
{
    for (const ReaderCommand& command : readerCommands()) {
        if (command.name == commandName)
            return command.frameText.contains(QLatin1String("{block}"));
    }
    return false;
}

// WHERE of a fault: hex digits as they are, or a command name as its frame up to the first inserted text.
std::optional<QString> requestPrefix(const QString& where)
{
    // Hex text is tried first and taken as a literal prefix; a command name gives its frame cut
    // before the first '{', and a frame with no inserted text is kept whole.
    if (isHexText(where))
        return where.toUpper();
    for (const ReaderCommand& command : readerCommands()) {
        if (command.name == where)
            return command.frameText.section(QLatin1Char('{'), 0, 0);
    }
    return std::nullopt;
}

QString describeWhere(const QString& prefix)
{
    // An empty prefix is how the simulator's faults mark every request.
    return prefix.isEmpty() ? QStringLiteral("every request")
                            : QStringLiteral("requests starting %1").arg(prefix);
}

QJsonObject cardToJson(const ReaderSimulator::Card& card)
{
    QJsonObject blocks;
    // Keys are the block index as two hex digits; only non-zero blocks are written, so a card with
    // every block zero stores an empty object.
    for (int i = 0; i < int(card.blocks.size()); ++i) {
        if (card.blocks[i] != kZeroBlock)
            blocks.insert(byteToHex(quint8(i)), card.blocks[i]);
    }
    return QJsonObject{{QStringLiteral("number"), card.number},
                       {QStringLiteral("blank"), card.blank},
                       {QStringLiteral("lastSector"), card.lastSector},
                       {QStringLiteral("blocks"), blocks}};
}

std::optional<ReaderSimulator::Card> cardFromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    const QString number = o.value(QStringLiteral("number")).toString();
    const int sector = o.value(QStringLiteral("lastSector")).toInt(-1);
    // Any bad field refuses the whole card; a missing lastSector reads as -1 and fails the 0..15
    // range.
    if (!isCardNumber(number) || !o.value(QStringLiteral("blank")).isBool() || sector < 0 || sector > 15)
        return std::nullopt;
    // Blocks not named in the file stay as the Card constructor leaves them: zero.
    ReaderSimulator::Card card(number);
    card.blank = o.value(QStringLiteral("blank")).toBool();
    card.lastSector = sector;
    const QJsonObject blocks = o.value(QStringLiteral("blocks")).toObject();
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        // Two hex digits naming one of the card's blocks; a sign would reach before the first.
        const QString data = it.value().toString();
        // Key "0A" gives block 10, "40" gives 64 and is refused by the range check below.
        const int index = isHexText(it.key()) ? it.key().toInt(nullptr, 16) : -1;
        if (it.key().size() != 2 || index < 0 || index >= int(card.blocks.size()) || data.size() != 32
            || !isHexText(data))
            return std::nullopt;
        // Upper-cased so comparisons with kZeroBlock and the written text stay uniform.
        card.blocks[index] = data.toUpper();
    }
    return card;
}
} // namespace

// Builds a pattern for each table entry on every call; the first entry that matches wins, and a
// frame matching none gives an empty text.
QString requestCommandName(const QString& request)
{
    for (const ReaderCommand& command : readerCommands()) {
        if (templatePattern(command.frameText).match(request).hasMatch())
            return command.name;
    }
    return QString();
}

namespace {
QString logLine(const char* arrow, const QString& request, const QStringList& details, const QString& frame)
{
    QString name = requestCommandName(request);
    // A request the table does not hold is still logged, under this fixed name.
    if (name.isEmpty())
        name = QStringLiteral("未知命令");
    QStringList parts{QLatin1String(arrow), name};
    parts += details;
    parts.append(frame);
    return parts.join(QLatin1Char(' '));
}
} // namespace

QString receivedLogLine(const QString& request)
{
    QStringList details;
    if (hasBlock(requestCommandName(request)))
        details << QStringLiteral("block") << request.mid(4, 2);
    return logLine("<-", request, details, request);
}

QString sentLogLine(const QString& frame, const QString& request)
{
    QStringList details;
    // Answers are told apart by their leading digits: 1CAB and 1CCD carry a block at digits 4-5,
    // 1CEE02 is the blank-card answer, and 1CEF03 carries the card number at digits 6-13.
    if (frame.startsWith(QLatin1String("1CAB")) || frame.startsWith(QLatin1String("1CCD")))
        details << QStringLiteral("block") << frame.mid(4, 2);
    else if (frame.startsWith(QLatin1String("1CEE02")))
        details << QStringLiteral("blank card");
    else if (frame.startsWith(QLatin1String("1CEF03")))
        details << QStringLiteral("card") << frame.mid(6, 8);
    return logLine("->", request, details, frame);
}

std::optional<ReaderSimulator::Fault> faultByName(const QString& name)
{
    for (const FaultEntry& entry : kFaults) {
        if (name == QLatin1String(entry.name))
            return entry.fault;
    }
    return std::nullopt;
}

QString faultName(ReaderSimulator::Fault fault)
{
    for (const FaultEntry& entry : kFaults) {
        if (entry.fault == fault)
            return QLatin1String(entry.name);
    }
    return QString();
}

QString consoleHelp()
{
    QString text = QStringLiteral(
        "  insert [NUMBER]     put a card on the reader: a new blank card, or the card\n"
        "                      with these 8 hex digits (a card seen before keeps its blocks)\n"
        "  remove              take the card off the reader\n"
        "  show                the card on the reader: its number and its blocks\n"
        "  fault NAME [WHERE]  make the reader misbehave on the requests starting with\n"
        "                      the hex digits WHERE (1CCD09) or on a command of its table\n"
        "                      (写入卡片); without WHERE, on every request\n"
        "  fault               list the faults set\n"
        "  clear               remove every fault\n"
        "  help                this list\n"
        "Fault names:\n");
    for (const FaultEntry& entry : kFaults)
        text += QStringLiteral("  %1%2\n").arg(QLatin1String(entry.name), -20).arg(QLatin1String(entry.meaning));
    // Drops the last newline, as execute's results carry none.
    text.chop(1);
    return text;
}

SimulatorConsole::SimulatorConsole(ReaderSimulator& sim, QObject* parent) : QObject(parent), sim_(sim)
{
    // Puts the simulator's starting card into the map before any command runs.
    keepCurrentCard();
    connect(&sim_, &ReaderSimulator::cardChanged, this, [this] {
        // A write from the program changed the card on the reader, so the map and then the file
        // take the new blocks.
        keepCurrentCard();
        QString error;
        if (!cardFile_.isEmpty() && !saveCardFile(&error))
            qWarning("%s", qPrintable(error));
    });
}

// Overwrites any kept card under the same number.
void SimulatorConsole::keepCurrentCard() { cards_.insert(sim_.cardNumber(), sim_.card()); }

void SimulatorConsole::cardMoved()
{
    QString error;
    if (!cardFile_.isEmpty() && !saveCardFile(&error))
        qWarning("%s", qPrintable(error));
}

bool SimulatorConsole::insert(const QString& number)
{
    if (!isCardNumber(number))
        return false;
    // Saves the outgoing card's blocks first, or writes the program made to it would be lost on
    // the swap.
    keepCurrentCard();
    // Upper-casing makes a1b2c3d4 and A1B2C3D4 the same card; an unseen number gets a new blank
    // Card.
    const QString key = number.toUpper();
    sim_.setCard(cards_.value(key, ReaderSimulator::Card(key)));
    sim_.setCardPresent(true);
    // Adds a card seen for the first time to the map.
    keepCurrentCard();
    cardMoved();
    return true;
}

void SimulatorConsole::remove()
{
    keepCurrentCard();
    // Only presence changes: the simulator still holds the card, so cardNumber still names it
    // afterwards.
    sim_.setCardPresent(false);
    cardMoved();
}

QStringList SimulatorConsole::keptCards() const { return cards_.keys(); }

QString SimulatorConsole::describeCard() const
{
    const ReaderSimulator::Card card = sim_.card();
    return QStringLiteral("card %1 (%2) on the reader")
        .arg(card.number, card.blank ? QStringLiteral("blank") : QStringLiteral("written"));
}

QString SimulatorConsole::execute(const QString& line)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList words = line.split(spaces, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    const QString& command = words.first();
    const int arguments = words.size() - 1;

    if (command == QLatin1String("help") && arguments == 0)
        return consoleHelp();

    if (command == QLatin1String("insert") && arguments <= 1) {
        QString number;
        if (arguments == 1) {
            number = words.at(1);
        } else {
            do {
                // A random 32-bit value as 8 zero-padded hex digits, e.g. 0x00ABCDEF gives
                // 00ABCDEF; redrawn while kept, so a bare insert always gives a new blank card.
                number = QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                  QLatin1Char('0')).toUpper();
            } while (cards_.contains(number));
        }
        if (!insert(number))
            return QStringLiteral("insert takes 8 hex digits, for example: insert A1B2C3D4");
        return describeCard();
    }

    if (command == QLatin1String("remove") && arguments == 0) {
        // Checked first so a card already off the reader is not reported as taken off.
        if (!sim_.cardPresent())
            return QStringLiteral("no card on the reader");
        remove();
        return QStringLiteral("card %1 taken off the reader").arg(sim_.cardNumber());
    }

    if (command == QLatin1String("show") && arguments == 0) {
        QStringList out;
        if (!sim_.cardPresent()) {
            out << QStringLiteral("no card on the reader");
        } else {
            out << describeCard();
            const ReaderSimulator::Card card = sim_.card();
            // Counts the zero blocks; a card with three written blocks lists them and ends with
            // the other 61 blocks are zero.
            int zero = 0;
            for (int i = 0; i < int(card.blocks.size()); ++i) {
                if (card.blocks[i] == kZeroBlock)
                    ++zero;
                else
                    out << QStringLiteral("  block %1  %2").arg(byteToHex(quint8(i)), card.blocks[i]);
            }
            // Shown for written cards only: a blank card answers the read with the blank answer,
            // not from a sector.
            if (!card.blank)
                out << QStringLiteral("  a read answers from sector %1").arg(card.lastSector);
            out << (zero == int(card.blocks.size()) ? QStringLiteral("  every block is zero")
                                                    : QStringLiteral("  the other %1 blocks are zero").arg(zero));
        }
        out << QStringLiteral("cards kept: %1").arg(keptCards().join(QStringLiteral(", ")));
        return out.join(QLatin1Char('\n'));
    }

    // Every argument count is passed on; faultCommand checks it.
    if (command == QLatin1String("fault"))
        return faultCommand(words);

    if (command == QLatin1String("clear") && arguments == 0) {
        sim_.clearFaults();
        return QStringLiteral("every fault removed");
    }

    // A known command with the wrong number of arguments also ends here, with the whole line
    // echoed.
    return QStringLiteral("unknown command: %1 (type help for the list)").arg(line.trimmed());
}

QString SimulatorConsole::faultCommand(const QStringList& words)
{
    // A bare fault lists the faults set, in the order the simulator keeps them.
    if (words.size() == 1) {
        QStringList out;
        for (const auto& entry : sim_.faults())
            out << QStringLiteral("%1 on %2").arg(faultName(entry.second), describeWhere(entry.first));
        return out.isEmpty() ? QStringLiteral("no faults") : out.join(QLatin1Char('\n'));
    }
    if (words.size() > 3)
        return QStringLiteral("fault takes a name and at most one WHERE (type help)");
    const std::optional<ReaderSimulator::Fault> fault = faultByName(words.at(1));
    if (!fault)
        return QStringLiteral("no fault is named %1 (type help for the names)").arg(words.at(1));
    // Without WHERE the prefix is empty, so the fault covers every request; only a given WHERE can
    // fail to resolve.
    const std::optional<QString> prefix = words.size() == 3 ? requestPrefix(words.at(2)) : QString();
    if (!prefix)
        return QStringLiteral("%1 is neither hex digits nor a command of the reader").arg(words.at(2));
    // Fault::None removes the fault for this prefix instead of adding one.
    sim_.setFault(*fault, *prefix);
    if (*fault == ReaderSimulator::Fault::None)
        return QStringLiteral("no fault on %1").arg(describeWhere(*prefix));
    return QStringLiteral("%1 on %2").arg(faultName(*fault), describeWhere(*prefix));
}

bool SimulatorConsole::openCardFile(const QString& path, QString* error)
{
    QFile file(path);
    // A missing file loads nothing: the path is set below and the current cards are written at
    // once.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1: %2").arg(path, fileErrorReason(file));
            return false;
        }
        // Text that is not JSON gives an empty object, whose missing reader fails the check below.
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonValue reader = root.value(QStringLiteral("reader"));
        QMap<QString, ReaderSimulator::Card> cards;
        // Both keys must have their types; an empty reader text means no card on the reader.
        bool ok = reader.isString() && root.value(QStringLiteral("cards")).isArray();
        for (const QJsonValue& value : root.value(QStringLiteral("cards")).toArray()) {
            const std::optional<ReaderSimulator::Card> card = cardFromJson(value);
            if (!card) {
                ok = false;
                break;
            }
            // A number listed twice keeps its later entry.
            cards.insert(card->number, *card);
        }
        const QString onReader = reader.toString();
        // The file and cardFile_ stay untouched on refusal, so a later save cannot overwrite a
        // file that is not a card file.
        if (!ok || (!onReader.isEmpty() && !cards.contains(onReader))) {
            if (error)
                *error = QStringLiteral("%1 is not a card file; it is left as it is").arg(path);
            return false;
        }
        // The file's cards replace those of the run wholesale.
        cards_ = cards;
        if (!onReader.isEmpty()) {
            sim_.setCard(cards_.value(onReader));
            sim_.setCardPresent(true);
        } else {
            sim_.setCardPresent(false);
            // With nothing on the reader, the highest number in the map becomes the simulator's
            // card, off the reader; with no cards at all the simulator's previous card stays and
            // is kept below.
            if (!cards_.isEmpty())
                sim_.setCard(cards_.last());
        }
        keepCurrentCard();
    }
    cardFile_ = path;
    // Rewrites the loaded file at once in this program's layout.
    return saveCardFile(error);
}

bool SimulatorConsole::saveCardFile(QString* error)
{
    // Keeps the card on the reader first so writes the program made since the last keep are saved.
    keepCurrentCard();
    QJsonArray cards;
    for (const ReaderSimulator::Card& card : std::as_const(cards_))
        cards.append(cardToJson(card));
    // An empty reader text records that no card lies on the reader; openCardFile reads it back the
    // same way.
    const QJsonObject root{{QStringLiteral("reader"), sim_.cardPresent() ? sim_.cardNumber() : QString()},
                           {QStringLiteral("cards"), cards}};
    const FileStatus status = writeFileVerified(cardFile_, QJsonDocument(root).toJson());
    if (!status.ok() && error)
        *error = QStringLiteral("cannot write %1: %2").arg(cardFile_, status.reason);
    return status.ok();
}
