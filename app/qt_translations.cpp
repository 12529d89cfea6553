#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <memory>

QTranslator* installQtTranslations(const QLocale& system)
{
    const QStringList folders = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    const QLocale fallback(QLocale::Chinese, QLocale::China);
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    for (const QLocale& locale : {system, fallback}) {
        for (const QString& folder : folders) {
            if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
                QCoreApplication::installTranslator(translator.get()))
                return translator.release();
        }
    }
    return nullptr;
}
