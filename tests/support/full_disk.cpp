/*
 * Mounts a tmpfs over a folder, sized to the folder's current files plus 512 KiB, copies those
 * files back onto it and then fills every remaining byte with a hidden filler file, so later
 * writes fail for lack of space. The constructor records the first failure in error_ and stops
 * there. mounted_ is set as soon as the mount succeeds, so the destructor detaches it even if
 * copying or filling failed afterwards.
 */
#include "tests/support/full_disk.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

FullDisk::FullDisk(QString folder) : folder_(std::move(folder))
{
    // What lies in the folder now is put back on the small file system.
    QList<QPair<QString, QByteArray>> files;
    qint64 total = 0;
    const QFileInfoList entries = QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : entries) {
        QFile f(info.absoluteFilePath());
        if (!f.open(QIODevice::ReadOnly)) {
            error_ = f.errorString();
            return;
        }
        files.append({info.fileName(), f.readAll()});
        total += files.last().second.size();
    }
    const QByteArray path = QFile::encodeName(folder_);
    // Two files of 3000 and 1000 bytes give size=528288, which is their 4000 bytes plus 524288 to
    // spare before the filler.
    const QByteArray options = "size=" + QByteArray::number(total + 512 * 1024);
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    mounted_ = true;
    for (const auto& [name, bytes] : files) {
        QFile f(folder_ + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            error_ = f.errorString();
            return;
        }
    }
    // Every free block taken: big writes first, then single bytes for the rest.
    const int fd = ::open(QFile::encodeName(folder_ + QStringLiteral("/.filler")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    static const char block[4096] = {};
    // Writing 4096-byte blocks until write fails can leave a tail smaller than a block; the
    // one-byte pass then takes that tail too.
    for (size_t size : {sizeof block, size_t(1)})
        while (::write(fd, block, size) > 0) {
        }
    ::close(fd);
}

FullDisk::~FullDisk()
{
    // MNT_DETACH unmounts even while files on the tmpfs are still open, and the folder's earlier
    // contents show again.
    if (mounted_)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}
