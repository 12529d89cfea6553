#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/data_folder.h"
#include "app/dialogs.h"
#include "app/error_guard.h"
#include "app/main_form.h"
#include "app/qt_translations.h"

int main(int argc, char* argv[])
{
    QString chosenFolder;
    if (!takeDataDirOption(argc, argv, chosenFolder))
        return 2;
    // --help, --version and the exports need no display: they run before the toolkit starts.
    if (const std::optional<int> exitCode = runWithoutWindow(argc, argv, chosenFolder))
        return *exitCode;

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Morvanta"));
    // Qt's own dialogs, buttons and calendar in the window's language.
    useProgramLocale();

    const QString programDir = QCoreApplication::applicationDirPath();
    const DataFolderChoice data = chooseDataFolder(programDir, chosenFolder);
    if (data.kind == DataFolderKind::Refused) {
        // Also on stderr, for a start from a terminal or a script.
        std::fputs(("morvanta: " + QString(data.refusal).replace(QLatin1Char('\n'), QLatin1Char(' '))
                    + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        QtDialogs ownerless(nullptr);
        static_cast<Dialogs&>(ownerless).messageBox(data.refusal, QStringLiteral("信息:"),
                                                    Dialogs::Icon::Warning);
        return 1;
    }
    // A register that could not be made shows as an empty list, like a missing one.
    prepareDataFolder(programDir, data);

    std::unique_ptr<MainForm> form;
    QtDialogs ownerless(nullptr);
    const int guard = runGuarded(ownerless, [&form, &data]() {
        form = std::make_unique<MainForm>(data.folder);
    });
    if (guard != 0)
        return -1;

    QApplication::setWindowIcon(form->windowIcon());
    form->show();
    return app.exec();
}
