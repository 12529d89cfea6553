/*
 * Converts between bytes and upper-case hex text, two digits per byte; nibble maps a character to
 * 0–15 or -1 and serves both hexToBytes and isHexText.
 */
#include "common/hex_text.h"

namespace {
int nibble(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}
} // namespace

QString bytesToHex(QByteArrayView bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString hex(bytes.size() * 2, Qt::Uninitialized);
    QChar* out = hex.data();
    for (char b : bytes) {
        // The cast keeps high bytes at 128–255, so 0xAB becomes "A" then "B".
        const auto u = static_cast<unsigned char>(b);
        *out++ = QLatin1Char(digits[u >> 4]);
        *out++ = QLatin1Char(digits[u & 0x0F]);
    }
    return hex;
}

QString byteToHex(quint8 byte)
{
    const char b = char(byte);
    return bytesToHex(QByteArrayView(&b, 1));
}

QByteArray hexToBytes(QStringView hex)
{
    // Integer division drops an odd last digit: "ABC" gives one byte, 0xAB.
    const qsizetype count = hex.size() / 2;
    QByteArray bytes(count, '\0');
    for (qsizetype i = 0; i < count; ++i) {
        const int hi = nibble(hex[2 * i].unicode()), lo = nibble(hex[2 * i + 1].unicode());
        // A character that is not a hex digit counts as 0: "G1" gives 0x01.
        bytes[i] = char(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
    }
    return bytes;
}

bool isHexText(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (nibble(c.unicode()) < 0)
            return false;
    return true;
}
