/*
 * Installs Qt's own qtbase translation for a language and makes the program's Chinese locale the
 * default.
 */
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <memory>

QTranslator* installQtTranslations(const QLocale& locale)
{
    const QStringList folders = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // The given language is tried first, then the program's, each in the program folder before
    // Qt's. The first file that both loads and installs wins, and release hands the translator to
    // its application parent.
    for (const QLocale& language : {locale, programLocale()}) {
        for (const QString& folder : folders) {
            if (translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
                QCoreApplication::installTranslator(translator.get()))
                return translator.release();
        }
    }
    // No file loaded: the unique_ptr deletes the unused translator.
    return nullptr;
}

void useProgramLocale()
{
    // The window's texts are Chinese; a calendar in English beside them is not.
    QLocale::setDefault(programLocale());
    installQtTranslations(programLocale());
}
