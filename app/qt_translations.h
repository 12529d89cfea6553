#pragma once
#include <QLocale>

class QTranslator;

// The window's language: Chinese as used in China.
inline QLocale programLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

// Installs Qt's own translations (the standard buttons and dialogs) for the
// given language, or for zh_CN when Qt ships none for it. The program folder's
// translations/ is searched before Qt's own folder, so a portable folder can
// carry them. Returns the installed translator (owned by the application), or
// nullptr when no file was found. Needs the application object.
QTranslator* installQtTranslations(const QLocale& locale = programLocale());

// Makes Qt's own widgets (calendar, file dialog, number and date texts) follow
// the window's language whatever the system's is: the default locale and the
// translations. Needs the application object, before the first widget.
void useProgramLocale();
