#pragma once
// tk_config.ini beside the program, section 系统设置. The file is opened for
// every single read or write; a write changes the one key and no other line.
#include <QString>

class AppSettings {
public:
    explicit AppSettings(QString programDir);

    QString filePath() const;

    // The key's value, or defaultValue when the file, the section or the key is missing.
    QString read(const QString& key, const QString& defaultValue) const;
    // Adds the key or replaces its value; creates the file and section when missing.
    void write(const QString& key, const QString& value);

private:
    QString programDir_;
};
