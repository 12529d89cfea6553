#pragma once
// A folder on a small file system that is full, so that writes into it fail
// as on a real full disk ("No space left on device"). It needs the right to
// mount (the tests run as root in CI); where that is missing, mounted() is
// false and a test falls back to verified_file_testing::failWritesAfter.
#include <QString>

class FullDisk {
public:
    // Mounts a small tmpfs over folder, keeping the files already in it, and
    // fills it to the last byte.
    explicit FullDisk(QString folder);
    // Unmounts; the files written into the tmpfs go with it.
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString error() const { return error_; }

private:
    QString folder_;
    bool mounted_ = false;
    QString error_;
};
