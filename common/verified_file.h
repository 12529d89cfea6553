#pragma once
// Files that are reported written only once they are: the bytes go to a
// temporary file beside the target, every write, the flush and the sync are
// checked, the file is read back and compared, and only then is it renamed
// over the target. On any failure the target is left exactly as it was and
// the temporary file is removed; the error names the file and the system's
// reason.
//
// QSaveFile alone is not enough: its commit() can answer true although the
// last flush failed on a full disk.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <memory>

struct FileStatus {
    QString error;    // empty on success: the file's name and the reason
    QString reason;   // the reason alone, for a message that names the file itself
    bool ok() const { return error.isEmpty(); }
};

class VerifiedFileWriter {
public:
    // path: the file to write or replace.
    explicit VerifiedFileWriter(QString path);
    // An uncommitted writer removes its temporary file.
    ~VerifiedFileWriter();
    VerifiedFileWriter(const VerifiedFileWriter&) = delete;
    VerifiedFileWriter& operator=(const VerifiedFileWriter&) = delete;

    // Creates the temporary file: the target's name, a dot and six random
    // letters, in the target's folder.
    bool open();
    // Appends bytes. False once any write failed; the first failure is kept.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }

    // Flushes, syncs, reads the file back and compares, then renames it over
    // the target and syncs the folder. Every step is checked.
    FileStatus commit();
    // Drops the temporary file; the target stays as it was.
    void cancel();

    // The first failure so far, empty while all went well.
    const QString& error() const { return error_; }
    const QString& reason() const { return reason_; }
    FileStatus status() const { return {error_, reason_}; }
    QString temporaryPath() const { return tempPath_; }
    QString targetPath() const { return path_; }

private:
    bool fail(const QString& reason);

    QString path_;
    QString tempPath_;
    std::unique_ptr<QFile> file_;
    // A check of the read-back against slips of the disk, not an adversary:
    // SHA-1 is five times as fast as SHA-256 here.
    QCryptographicHash hash_{QCryptographicHash::Sha1};
    qint64 size_ = 0;
    QString error_;
    QString reason_;
    bool committed_ = false;
};

// The whole file at once.
FileStatus writeFileVerified(const QString& path, const QByteArray& bytes);

// A file that another writer (a library writing to a path of its own) made at
// tempPath: synced, then renamed over path. tempPath is removed on failure.
FileStatus installFinishedFile(const QString& tempPath, const QString& path);

// A temporary name beside path: path, a dot and six random ASCII letters
// mixing both cases, so that it never reads as a word.
QString temporarySiblingName(const QString& path);

// Qt's words for the last failure of a file, or the system's reason where Qt
// has none: never "Unknown error".
QString fileErrorReason(const QFileDevice& file);

// The system's reason for the last failed call (errno or GetLastError),
// never "Unknown error".
QString systemErrorText(int code);

namespace verified_file_testing {
// Makes every write of a VerifiedFileWriter fail with "No space left on device"
// once this many bytes have been written in the process; -1 turns it off.
// For tests where no small file system can be mounted.
void failWritesAfter(qint64 bytes);
}
