/*
 * Writes a one-sheet workbook through libxlsxwriter to a temporary sibling, then installs it over
 * the target. open creates the workbook in constant-memory mode, plus a text number format that
 * writeText uses. commit closes the workbook, which writes the file, and hands it to
 * installFinishedFile for the sync and rename. fail keeps the first error: after it, every write
 * returns false and commit discards the workbook and the temporary file.
 */
#include "common/xlsx_writer.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <xlsxwriter.h>

namespace {

QByteArray nativeName(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();   // the library opens UTF-8 names with the wide API
#else
    return QFile::encodeName(path);
#endif
}

}  // namespace

XlsxWriter::XlsxWriter(QString path) : path_(std::move(path)) {}

XlsxWriter::~XlsxWriter() { discard(); }

void XlsxWriter::discard()
{
    if (book_) {
        // Freed without writing the file.
        lxw_workbook_free(book_);
        book_ = nullptr;
    }
    if (!tempPath_.isEmpty()) {
        QFile::remove(tempPath_);
        tempPath_.clear();
    }
}

bool XlsxWriter::fail(int lxwError, bool withSystemReason)
{
    if (!error_.isEmpty())
        return false;
    // errno is taken before building the message can overwrite it.
    const int code = errno;
    QString reason = QString::fromUtf8(lxw_strerror(lxw_error(lxwError)));
    // open and commit set errno to 0 before the library call, so a stale code is never reported as
    // the system reason.
    if (withSystemReason && code != 0)
        reason += QStringLiteral(" (") + systemErrorText(code) + QLatin1Char(')');
    reason_ = reason;
    error_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), reason);
    return false;
}

bool XlsxWriter::open(const QString& sheetName)
{
    tempPath_ = temporarySiblingName(path_);
    lxw_workbook_options options = {};
    // Constant-memory mode writes each row as it goes, which is why rows must come in order; ZIP64
    // lifts the 4 GiB limit of a plain zip.
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    errno = 0;
    book_ = workbook_new_opt(nativeName(tempPath_).constData(), &options);
    if (!book_)
        return fail(LXW_ERROR_MEMORY_MALLOC_FAILED, true);
    const QByteArray name = sheetName.toUtf8();
    sheet_ = workbook_add_worksheet(book_, sheetName.isEmpty() ? nullptr : name.constData());
    if (!sheet_)
        return fail(LXW_ERROR_PARAMETER_VALIDATION);
    text_ = workbook_add_format(book_);
    // "@" is the text number format, so the cells keep leading zeros and stay text.
    format_set_num_format(text_, "@");
    return true;
}

bool XlsxWriter::writeText(quint32 row, quint16 column, QStringView text)
{
    if (!sheet_ || !error_.isEmpty())
        return false;
    const QByteArray utf8 = text.toUtf8();
    return writeText(row, column, std::string_view(utf8.constData(), size_t(utf8.size())));
}

bool XlsxWriter::writeText(quint32 row, quint16 column, std::string_view utf8)
{
    if (!sheet_ || !error_.isEmpty())
        return false;
    // An empty text writes nothing and counts as success, leaving the cell empty.
    if (utf8.empty())
        return true;
    scratch_.assign(utf8);   // the library wants a terminated string
    const lxw_error rc = worksheet_write_string(sheet_, row, column, scratch_.c_str(), text_);
    // fail returns false, so a library error gives false after it is recorded.
    return rc == LXW_NO_ERROR || fail(rc);
}

bool XlsxWriter::writeNumber(quint32 row, quint16 column, double value)
{
    if (!sheet_ || !error_.isEmpty())
        return false;
    const lxw_error rc = worksheet_write_number(sheet_, row, column, value, nullptr);
    return rc == LXW_NO_ERROR || fail(rc);
}

bool XlsxWriter::setColumnWidth(quint16 first, quint16 last, double width)
{
    if (!sheet_ || !error_.isEmpty())
        return false;
    const lxw_error rc = worksheet_set_column(sheet_, first, last, width, nullptr);
    return rc == LXW_NO_ERROR || fail(rc);
}

FileStatus XlsxWriter::commit()
{
    // commit without a successful open reports "not opened".
    if (!book_ && error_.isEmpty()) {
        reason_ = QStringLiteral("not opened");
        error_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), reason_);
    }
    if (!error_.isEmpty()) {
        discard();
        return {error_, reason_};
    }
    errno = 0;
    const lxw_error rc = workbook_close(book_);
    // The pointers are cleared whatever rc says, so discard never frees the workbook a second
    // time.
    book_ = nullptr;
    sheet_ = nullptr;
    if (rc != LXW_NO_ERROR) {
        fail(rc, true);
        discard();
        return {error_, reason_};
    }
    const FileStatus installed = installFinishedFile(tempPath_, path_);
    tempPath_.clear();   // installed, or removed by the install
    if (!installed.ok()) {
        error_ = installed.error;
        reason_ = installed.reason;
    }
    return installed;
}
