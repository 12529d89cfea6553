#include "app/app_settings.h"

AppSettings::AppSettings(QString programDir) : programDir_(std::move(programDir)) {}

QString AppSettings::filePath() const { return programDir_ + QStringLiteral("tk_config.ini"); }

QString AppSettings::read(const QString&, const QString& defaultValue) const { return defaultValue; }

void AppSettings::write(const QString&, const QString&) {}
