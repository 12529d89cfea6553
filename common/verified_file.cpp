/*
 * Writes files through a temporary sibling and installs them only after every step has been
 * checked. open creates the temporary file, write appends bytes and hashes them, and commit
 * flushes, syncs, reads the file back, compares it and renames it over the target. fail keeps the
 * first error, and every later step is skipped once error_ is set. cancel and the destructor
 * remove an uncommitted temporary file. installFinishedFile does the sync and rename for a file
 * some other writer made; the two counters drive the test hook for every writer in the process.
 */
#include "common/verified_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// -1 turns the hook off; it is atomic because writers on any thread share it.
std::atomic<qint64> g_failAfter{-1};
std::atomic<qint64> g_written{0};

int lastSystemError()
{
#ifdef Q_OS_WIN
    return int(GetLastError());
#else
    return errno;
#endif
}

bool syncHandle(int fd)
{
#ifdef Q_OS_WIN
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

// A rename that replaces the target in one step.
bool replaceFile(const QString& from, const QString& to, int& code)
{
#ifdef Q_OS_WIN
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
    const bool ok = MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                                reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    const bool ok = ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
    // The error code is taken right after the call, before another call can overwrite it.
    code = ok ? 0 : lastSystemError();
    return ok;
}

// The folder's entry of a renamed file reaches the disk only with the folder.
void syncFolder(const QString& path)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

QString describe(const QString& path, const QString& reason)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

QString fileErrorReason(const QFileDevice& file)
{
    // The code is read before any other call that might overwrite errno or the last error.
    const int code = lastSystemError();
    const QString text = file.errorString();
    if (text.isEmpty() || text == QLatin1String("Unknown error"))
        return systemErrorText(code);
    return text;
}

QString systemErrorText(int code)
{
#ifdef Q_OS_WIN
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // The system's message ends in a line break, hence trimmed; n is 0 when no message was found.
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString();
    LocalFree(buffer);
#else
    QString text = QString::fromLocal8Bit(std::strerror(code));
#endif
    // Example: an unknown code 1234 reads "system error 1234" instead of "Unknown error 1234".
    if (text.isEmpty() || text.startsWith(QLatin1String("Unknown error")))
        text = QStringLiteral("system error %1").arg(code);
    return text;
}

QString temporarySiblingName(const QString& path)
{
    QString tail(6, QLatin1Char('a'));
    auto* random = QRandomGenerator::global();
    // Retries until some letter after the first is upper case and some letter is lower case:
    // "aBcdef" is taken, while "Abcdef" and "abcdef" are drawn again.
    for (;;) {
        bool upperAfterFirst = false, lower = false;
        for (int i = 0; i < 6; ++i) {
            const bool upper = random->bounded(2) == 1;
            tail[i] = QLatin1Char(char((upper ? 'A' : 'a') + random->bounded(26)));
            upperAfterFirst = upperAfterFirst || (upper && i > 0);
            lower = lower || !upper;
        }
        if (upperAfterFirst && lower)
            return path + QLatin1Char('.') + tail;
    }
}

VerifiedFileWriter::VerifiedFileWriter(QString path) : path_(std::move(path)) {}

VerifiedFileWriter::~VerifiedFileWriter()
{
    if (!committed_)
        cancel();
}

bool VerifiedFileWriter::fail(const QString& reason)
{
    // Only the first failure is kept; each later call just returns false.
    if (error_.isEmpty()) {
        reason_ = reason.isEmpty() ? QStringLiteral("unknown failure") : reason;
        error_ = describe(path_, reason_);
    }
    return false;
}

bool VerifiedFileWriter::open()
{
    // NewOnly refuses a name that exists, so a clash draws a new name, up to 16 times.
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempPath_ = temporarySiblingName(path_);
        file_ = std::make_unique<QFile>(tempPath_);
        if (file_->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            // A replaced file keeps who may read it: the settings hold the campus code.
            const QFileInfo target(path_);
            if (target.exists() && !file_->setPermissions(target.permissions()))
                return fail(fileErrorReason(*file_));
            return true;
        }
        // Any failure other than the name already existing ends the attempts at once.
        if (file_->error() != QFileDevice::OpenError || !QFileInfo::exists(tempPath_))
            break;
    }
    // The reason comes from the last attempt; the writer is then left unopened.
    const QString reason = file_ ? fileErrorReason(*file_) : QString();
    file_.reset();
    tempPath_.clear();
    return fail(reason.isEmpty() ? systemErrorText(lastSystemError()) : reason);
}

bool VerifiedFileWriter::write(const char* data, qint64 size)
{
    if (!error_.isEmpty())
        return false;
    if (!file_)
        return fail(QStringLiteral("not open"));
    const qint64 limit = g_failAfter.load();
    // fetch_add returns the count before this write: with a limit of 100 and 90 written, a 20-byte
    // write makes 110 and fails.
    if (limit >= 0 && g_written.fetch_add(size) + size > limit)
#ifdef Q_OS_WIN
        return fail(systemErrorText(ERROR_DISK_FULL));
#else
        return fail(systemErrorText(ENOSPC));
#endif
    qint64 done = 0;
    // QFile::write may take fewer bytes than offered, so the loop goes on until all are written or
    // a call writes nothing.
    while (done < size) {
        const qint64 n = file_->write(data + done, size - done);
        if (n <= 0)
            return fail(fileErrorReason(*file_));
        done += n;
    }
    // Hash and size count only writes that went through whole; commit compares the read-back
    // against them.
    hash_.addData(QByteArrayView(data, size));
    size_ += size;
    return true;
}

FileStatus VerifiedFileWriter::commit()
{
    // Each step runs only while no failure is kept, so the first failure is the one reported.
    if (!file_ && error_.isEmpty())
        fail(QStringLiteral("not open"));
    if (error_.isEmpty() && !file_->flush())
        fail(fileErrorReason(*file_));
    if (error_.isEmpty() && !syncHandle(file_->handle()))
        fail(systemErrorText(lastSystemError()));
    // The file is closed even after a failure, so that cancel can remove it.
    if (file_)
        file_->close();
    if (error_.isEmpty() && file_->error() != QFileDevice::NoError)
        fail(fileErrorReason(*file_));

    if (error_.isEmpty()) {
        // What the disk gives back is what was meant.
        QFile back(tempPath_);
        if (!back.open(QIODevice::ReadOnly)) {
            fail(fileErrorReason(back));
        } else {
            QCryptographicHash read(QCryptographicHash::Sha1);
            // addData reads the whole device and answers false on a read error.
            if (!read.addData(&back))
                fail(fileErrorReason(back));
            else if (back.size() != size_ || read.result() != hash_.result())
                fail(QStringLiteral("the file read back differs from what was written"));
        }
    }
    if (error_.isEmpty()) {
        int code = 0;
        if (!replaceFile(tempPath_, path_, code))
            fail(systemErrorText(code));
    }
    // The rename is the last step, so on any failure the target is untouched and only the
    // temporary file goes.
    if (!error_.isEmpty()) {
        cancel();
        return status();
    }
    syncFolder(path_);
    // committed_ keeps the destructor from calling cancel on a file that now has the target's
    // name.
    committed_ = true;
    file_.reset();
    return {};
}

void VerifiedFileWriter::cancel()
{
    if (file_) {
        file_->close();
        file_.reset();
    }
    if (!tempPath_.isEmpty() && !committed_)
        QFile::remove(tempPath_);
}

FileStatus writeFileVerified(const QString& path, const QByteArray& bytes)
{
    VerifiedFileWriter writer(path);
    // write is skipped when open failed; the status then carries open's error.
    if (!writer.open() || !writer.write(bytes))
        return writer.status();
    return writer.commit();
}

FileStatus installFinishedFile(const QString& tempPath, const QString& path)
{
    QFile file(tempPath);
    QString error;
    const QFileInfo target(path);
    // The file is opened so that its handle can be synced; the target's permissions are carried
    // over as in open.
    if (!file.open(QIODevice::ReadWrite))
        error = fileErrorReason(file);
    else if (target.exists() && !file.setPermissions(target.permissions()))
        error = fileErrorReason(file);
    else if (!syncHandle(file.handle()))
        error = systemErrorText(lastSystemError());
    // Closed before the rename, and also after a failed step.
    file.close();
    int code = 0;
    if (error.isEmpty() && !replaceFile(tempPath, path, code))
        error = systemErrorText(code);
    if (!error.isEmpty()) {
        QFile::remove(tempPath);
        return {describe(path, error), error};
    }
    syncFolder(path);
    return {};
}

namespace verified_file_testing {
void failWritesAfter(qint64 bytes)
{
    // The count is reset before the limit is set.
    g_written.store(0);
    g_failAfter.store(bytes);
}
}
