#pragma once
#include <QLocale>

class QTranslator;

// Installs Qt's own translations (the standard buttons and dialogs) for the
// system language, or for zh_CN when Qt ships none for it. The program folder's
// translations/ is searched before Qt's own folder, so a portable folder can
// carry them. Returns the installed translator (owned by the application), or
// nullptr when no file was found. Needs the application object.
QTranslator* installQtTranslations(const QLocale& system = QLocale::system());
