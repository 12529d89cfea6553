/*
 * Emulates the card reader on a pseudo-terminal. start() opens a master/slave pair and watches the
 * master. onReadable gathers incoming bytes into whole frames, and handleFrame logs each one and
 * asks answerTo for the reply. sendAnswer then writes that reply back through writeBytes, possibly
 * altered by a fault. The single card's number, blocks, blank flag and last written sector are
 * state that answerTo both reads and changes, emitting cardChanged on each change; card() and
 * setCard copy that state out and in as a whole. Faults are keyed by upper-case prefixes of the
 * request's hex text, and the received and sent logs grow until clearLog.
 */
#include "reader/sim/reader_simulator.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "reader/reader_protocol.h"

namespace {
// The first and last byte of a frame, as onReadable recognises one.
constexpr char kStart = char(0x1C);
constexpr char kEnd = char(0xC1);
// A block's text, 32 hex digits of zero; blocks start as this and the clear command resets them to
// it.
const QString kZeroBlock(32, QLatin1Char('0'));

// One hex digit changed, so the answer still frames but no longer matches.
QString withOneDigitChanged(QString frame, int index)
{
    // XOR with 1 flips the digit's lowest bit, so it always changes yet stays a hex digit: 'A'
    // (10) becomes 'B', '7' becomes '6'.
    static const QString digits = QStringLiteral("0123456789ABCDEF");
    const int value = digits.indexOf(frame.at(index));
    frame[index] = digits.at(value ^ 1);
    return frame;
}

} // namespace

// The number is kept upper-case, and every block starts as zeros.
ReaderSimulator::Card::Card(const QString& hex8) : number(hex8.toUpper())
{
    blocks.fill(kZeroBlock);
}

ReaderSimulator::ReaderSimulator(QObject* parent) : QObject(parent)
{
    // The simulator's own card starts with all blocks zero, like a freshly built Card.
    blocks_.fill(kZeroBlock);
}

ReaderSimulator::~ReaderSimulator()
{
    stop();
}

void ReaderSimulator::stop()
{
    // The notifier goes before the descriptors close, so it never watches a closed one. Both
    // descriptors are then set to -1, which makes a second stop do nothing and lets start() begin
    // again.
    delete notifier_;
    notifier_ = nullptr;
    if (masterFd_ >= 0)
        ::close(masterFd_);
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
    masterFd_ = slaveFd_ = -1;
}

bool ReaderSimulator::start()
{
    // A second start keeps the pair already running and reports success.
    if (masterFd_ >= 0)
        return true;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return false;
    // The slave cannot be opened until grantpt and unlockpt succeed. Each failure path closes
    // master, so a failed start leaves no descriptor open.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        return false;
    }
    const char* name = ::ptsname(master);
    if (!name) {
        ::close(master);
        return false;
    }
    const QString path = QString::fromLocal8Bit(name);
    // The simulator keeps a slave descriptor of its own. Because of that, the master's reads do
    // not fail when the program under test closes its end of the line.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        ::close(master);
        return false;
    }
    // Raw from the start: the serial side must pass 0x0A and 0x0D untouched
    // and echo nothing, also while the program has the port closed.
    termios tio {};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    masterFd_ = master;
    slaveFd_ = slave;
    portPath_ = path;
    notifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ReaderSimulator::onReadable);
    return true;
}

QString ReaderSimulator::portPath() const { return portPath_; }

void ReaderSimulator::setCardPresent(bool present) { cardPresent_ = present; }
bool ReaderSimulator::cardPresent() const { return cardPresent_; }

void ReaderSimulator::setCardNumber(const QString& hex8)
{
    // Anything but exactly 8 hex digits is ignored; the number is stored upper-case because
    // answerTo copies it into replies as it stands.
    if (hex8.size() == 8 && isHexText(hex8))
        cardNumber_ = hex8.toUpper();
}
QString ReaderSimulator::cardNumber() const { return cardNumber_; }

void ReaderSimulator::setBlock(int index, const QString& hex32)
{
    // An index outside the block array or text that is not 32 hex digits leaves the block
    // unchanged.
    if (index >= 0 && index < int(blocks_.size()) && hex32.size() == 32 && isHexText(hex32))
        blocks_[index] = hex32.toUpper();
}

QString ReaderSimulator::block(int index) const
{
    // An index outside the block array gives an empty string.
    return index >= 0 && index < int(blocks_.size()) ? blocks_[index] : QString();
}

void ReaderSimulator::setBlank(bool blank) { blank_ = blank; }
bool ReaderSimulator::isBlank() const { return blank_; }
void ReaderSimulator::setLastWrittenSector(int sector)
{
    // Sectors outside 0..15 are ignored, so lastSector_ keeps its previous value.
    if (sector >= 0 && sector < 16)
        lastSector_ = sector;
}

int ReaderSimulator::lastWrittenSector() const { return lastSector_; }

ReaderSimulator::Card ReaderSimulator::card() const
{
    // Goes through Card's constructor, so the copied number is upper-cased again.
    Card c(cardNumber_);
    c.blocks = blocks_;
    c.blank = blank_;
    c.lastSector = lastSector_;
    return c;
}

void ReaderSimulator::setCard(const Card& card)
{
    // Card presence is not part of a Card; it stays as it was.
    cardNumber_ = card.number.toUpper();
    blocks_ = card.blocks;
    blank_ = card.blank;
    lastSector_ = card.lastSector;
}

void ReaderSimulator::setFault(Fault fault, const QString& requestPrefix)
{
    const QString prefix = requestPrefix.toUpper();
    // There is at most one entry per prefix, because an existing one is removed first. Fault::None
    // only removes, so setFault(None, p) clears prefix p.
    for (int i = 0; i < faults_.size(); ++i) {
        if (faults_[i].first == prefix) {
            faults_.removeAt(i);
            break;
        }
    }
    if (fault != Fault::None)
        faults_.append({prefix, fault});
}

void ReaderSimulator::clearFaults() { faults_.clear(); }
QList<QPair<QString, ReaderSimulator::Fault>> ReaderSimulator::faults() const { return faults_; }

void ReaderSimulator::setSplitPieces(const QList<int>& pieceSizes, int pauseMs)
{
    // Piece sizes are in bytes and the pause is in milliseconds; sendAnswer uses them only for
    // Fault::SplitReply.
    splitPieces_ = pieceSizes;
    splitPauseMs_ = pauseMs;
}

void ReaderSimulator::setLateReplyMs(int ms) { lateReplyMs_ = ms; }

QStringList ReaderSimulator::receivedFrames() const { return received_; }
QStringList ReaderSimulator::sentFrames() const { return sent_; }
void ReaderSimulator::clearLog()
{
    received_.clear();
    sent_.clear();
}

void ReaderSimulator::sendRaw(const QByteArray& bytes) { writeBytes(bytes); }

void ReaderSimulator::onReadable()
{
    char chunk[256];
    for (;;) {
        // Reads until EAGAIN. A return of 0 or any other error falls through to disabling the
        // notifier.
        const ssize_t n = ::read(masterFd_, chunk, sizeof chunk);
        if (n > 0) {
            inBuffer_.append(chunk, int(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        // Hung up or failed: stop listening rather than spin on the descriptor.
        notifier_->setEnabled(false);
        break;
    }
    // A reader resynchronises on its start byte; bytes that frame nothing are dropped.
    while (!inBuffer_.isEmpty()) {
        // Bytes before a start byte are dropped. With too few bytes for a frame, the rest waits
        // for the next read. If the last position does not hold the end byte, only this start byte
        // is dropped and the search repeats, so a real frame beginning inside the rejected span is
        // still found.
        const int start = inBuffer_.indexOf(kStart);
        if (start < 0) {
            inBuffer_.clear();
            break;
        }
        inBuffer_.remove(0, start);
        if (inBuffer_.size() < kFrameLength)
            break;
        if (inBuffer_.at(kFrameLength - 1) != kEnd) {
            inBuffer_.remove(0, 1);
            continue;
        }
        // The frame is taken off before it is answered. The loop then goes on, so several frames
        // arriving in one read are answered in order.
        const QByteArray frame = inBuffer_.left(kFrameLength);
        inBuffer_.remove(0, kFrameLength);
        handleFrame(frame);
    }
}

void ReaderSimulator::handleFrame(const QByteArray& frame)
{
    // Every received frame is logged and signalled, including those that get no answer.
    const QString request = bytesToHex(frame);
    received_.append(request);
    emit frameReceived(request);

    const Fault fault = faultFor(request);
    // Under NoAnswer, answerTo is never called, so a write sent under that fault leaves the card's
    // blocks unchanged.
    if (fault == Fault::NoAnswer)
        return;
    const QStringList answer = answerTo(request);
    if (!answer.isEmpty())
        sendAnswer(request, answer, fault);
}

ReaderSimulator::Fault ReaderSimulator::faultFor(const QString& request) const
{
    // The longest matching prefix wins, so one command can differ from a catch-all.
    Fault fault = Fault::None;
    int best = -1;
    for (const auto& entry : faults_) {
        // Example: with faults for "1C" and "1CCD", a request "1CCD05…" matches both and the
        // longer one wins. With equal lengths, the earlier entry stays, because the comparison is
        // strict.
        if (request.startsWith(entry.first) && entry.first.size() > best) {
            best = entry.first.size();
            fault = entry.second;
        }
    }
    return fault;
}

QStringList ReaderSimulator::answerTo(const QString& request)
{
    // In the request's hex text, characters 2–3 are the class and 4–5 the sub value read as hex:
    // "1CEF03…" gives class EF and sub 3.
    const QString cls = request.mid(2, 2);
    const int sub = request.mid(4, 2).toInt(nullptr, 16);
    const QString filler(32, QLatin1Char('0'));

    if (cls == QLatin1String("EF")) {
        switch (sub) {
        case 0x01:   // verify
        case 0x02:   // restart
            // Verify and restart are echoed unchanged, whether or not a card is on the reader.
            return {request};
        case 0x03:   // card number
            if (!cardPresent_)
                return {};
            return {QStringLiteral("1CEF03") + cardNumber_ + QString(24, QLatin1Char('0'))
                    + QStringLiteral("C1")};
        case 0x04:   // clear
            if (!cardPresent_)
                return {};
            blocks_.fill(kZeroBlock);
            blank_ = true;
            emit cardChanged();
            return {QStringLiteral("1CCC00") + filler + QStringLiteral("C1")};
        default:
            return {};
        }
    }
    // Every class except EF needs a card; without one, no reply is sent at all.
    if (!cardPresent_)
        return {};
    if (cls == QLatin1String("AB")) {
        // The one-block read ends its fill with 00 instead of 0D.
        if (request.mid(36, 2) == QLatin1String("00")) {
            // Here sub is the block number; a block past the array gets no reply.
            if (sub >= int(blocks_.size()))
                return {};
            return {QStringLiteral("1CAB") + byteToHex(quint8(sub)) + blocks_[sub] + QStringLiteral("C1")};
        }
        if (blank_)
            return {QStringLiteral("1CEE02") + filler + QStringLiteral("C1")};
        // Example: with lastSector_ 3, blocks 13 and 14 are returned, each in its own frame, so
        // this reply is two frames.
        const int header = 4 * lastSector_ + 1;
        const int slotBlock = 4 * lastSector_ + 2;
        return {QStringLiteral("1CAB") + byteToHex(quint8(header)) + blocks_[header] + QStringLiteral("C1"),
                QStringLiteral("1CAB") + byteToHex(quint8(slotBlock)) + blocks_[slotBlock] + QStringLiteral("C1")};
    }
    if (cls == QLatin1String("CD")) {
        if (sub >= int(blocks_.size()))
            return {};
        // Hex characters 6..37 are the block's 32 digits, stored as received. lastSector_ becomes
        // sub / 4, so block 9 gives sector 2, and the echo is the request itself.
        blocks_[sub] = request.mid(6, 32);
        blank_ = false;
        lastSector_ = sub / 4;
        emit cardChanged();
        return {request};
    }
    return {};
}

void ReaderSimulator::sendAnswer(const QString& request, const QStringList& frames, Fault fault)
{
    QStringList out = frames;
    if (fault == Fault::WrongEchoDigit) {
        // A write echo goes wrong in its data, any other answer in its class byte.
        const bool writeEcho = out.first().startsWith(QLatin1String("1CCD"));
        // In "1CCD" + sub + data, index 37 is the last data digit; index 3 is the second digit of
        // the class.
        out.first() = withOneDigitChanged(out.first(), writeEcho ? 37 : 3);
    }
    if (fault == Fault::BlankFiller && out.first().startsWith(QLatin1String("1CEE02")))
        out.first() = QStringLiteral("1CEE02") + QString(32, QLatin1Char('F')) + QStringLiteral("C1");

    QByteArray bytes;
    for (const QString& frame : out)
        bytes.append(hexToBytes(frame));
    // The extra byte follows the final frame and is not in the sent log.
    if (fault == Fault::StrayByte)
        bytes.append(char(0x55));

    // The log holds the frames as altered by the fault, matching what is written.
    auto logSent = [this, out, request] {
        for (const QString& frame : out) {
            sent_.append(frame);
            emit frameSent(frame, request);
        }
    };

    // With LateReply, both the log and the write wait lateReplyMs_, but answerTo has already
    // changed the card's state.
    if (fault == Fault::LateReply) {
        QTimer::singleShot(lateReplyMs_, this, [this, bytes, logSent] {
            logSent();
            writeBytes(bytes);
        });
        return;
    }
    logSent();
    if (fault != Fault::SplitReply) {
        writeBytes(bytes);
        return;
    }
    QList<QByteArray> pieces;
    int at = 0;
    // Example: with sizes {4, 10} and a 40-byte reply, the pieces are 4, 10 and the remaining 26
    // bytes. An empty size list sends the whole reply as one piece.
    for (int size : splitPieces_) {
        if (at >= bytes.size())
            break;
        pieces.append(bytes.mid(at, size));
        at += size;
    }
    if (at < bytes.size())
        pieces.append(bytes.mid(at));
    writeBytes(pieces.first());
    for (int i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = pieces.at(i);
        // Piece i is scheduled i × splitPauseMs_ after the first, so the pieces are evenly spaced.
        QTimer::singleShot(i * splitPauseMs_, this, [this, piece] { writeBytes(piece); });
    }
}

void ReaderSimulator::writeBytes(const QByteArray& bytes)
{
    if (masterFd_ < 0)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A partial write continues from where it stopped; only EINTR retries after an error.
        const ssize_t n = ::write(masterFd_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;   // the line is full: a real device would lose the bytes too
    }
}
