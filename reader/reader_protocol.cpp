/*
 * Maps command names to hex frame templates. composeFrame fills "{block}" with one byte and
 * "{data}" with the given bytes, so 1CCD, a block byte, 16 data bytes and C1 make 20 bytes.
 * commandNameOf compares a frame's hex with each template's digits before its first placeholder,
 * and the first entry that fits wins.
 */
#include "reader/reader_protocol.h"

const QList<ReaderCommand>& readerCommands()
{
    static const QList<ReaderCommand> table = {
        {QStringLiteral("验证读写器"), QStringLiteral("1CEF0101010101010101010101010101010101C1")},
        {QStringLiteral("重启读写器"), QStringLiteral("1CEF0201010101010101010101010101010101C1")},
        {QStringLiteral("查询卡号"), QStringLiteral("1CEF030001010101010101010101010A0B0C0DC1")},
        {QStringLiteral("清除信息及密码"), QStringLiteral("1CEF040101010101010101010101010A0B0C0DC1")},
        {QStringLiteral("读取卡片"), QStringLiteral("1CAB010101010101010101010101010A0B0C0DC1")},
        {QStringLiteral("读取卡片指定行"),
         QStringLiteral("1CAB{block}0101010101010101010101010A0B0C00C1")},
        {QStringLiteral("写入卡片"), QStringLiteral("1CCD{block}{data}C1")},
    };
    return table;
}

std::optional<QByteArray> composeFrame(const QString& name, quint8 block, const QByteArray& data)
{
    for (const ReaderCommand& command : readerCommands()) {
        if (command.name != name)
            continue;
        QString frame = command.frameText;
        frame.replace(QStringLiteral("{block}"), bytesToHex(QByteArray(1, char(block))));
        frame.replace(QStringLiteral("{data}"), bytesToHex(data));
        return hexToBytes(frame);
    }
    return std::nullopt;
}

std::optional<QString> commandNameOf(const QByteArray& frame)
{
    const QString hex = bytesToHex(frame);
    for (const ReaderCommand& command : readerCommands()) {
        // The fixed digits before the first inserted field decide.
        const QString fixed = command.frameText.section(QLatin1Char('{'), 0, 0);
        // No '{' makes section return the whole template, which must then match in full.
        const bool exact = fixed.size() == command.frameText.size();
        if (exact ? hex == fixed : hex.startsWith(fixed))
            return command.name;
    }
    return std::nullopt;
}
