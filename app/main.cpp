#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/command_line.h"
#include "app/data_folder.h"
#include "app/dialogs.h"
#include "app/error_guard.h"
#include "app/main_form.h"
#include "app/qt_translations.h"

int main(int argc, char* argv[])
{
    // --help, --version and the exports need no display: they run before the toolkit starts.
    if (const std::optional<int> exitCode = runWithoutWindow(argc, argv))
        return *exitCode;

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Morvanta"));
    // The standard buttons of every box in the window's language.
    installQtTranslations();

    // A register that could not be made shows as an empty list, like a missing one.
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString data = dataFolder(programDir);
    prepareDataFolder(programDir, data);

    std::unique_ptr<MainForm> form;
    QtDialogs ownerless(nullptr);
    const int guard = runGuarded(ownerless, [&form, &data]() {
        form = std::make_unique<MainForm>(data);
    });
    if (guard != 0)
        return -1;

    QApplication::setWindowIcon(form->windowIcon());
    form->show();
    return app.exec();
}
