#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/dialogs.h"
#include "app/error_guard.h"
#include "app/main_form.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Morvanta"));

    std::unique_ptr<MainForm> form;
    QtDialogs ownerless(nullptr);
    const int guard = runGuarded(ownerless, [&form]() {
        form = std::make_unique<MainForm>(QCoreApplication::applicationDirPath() +
                                          QStringLiteral("/"));
    });
    if (guard != 0)
        return -1;

    QApplication::setWindowIcon(form->windowIcon());
    form->show();
    return app.exec();
}
