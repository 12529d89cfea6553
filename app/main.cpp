#include <QApplication>

#include "app/main_form.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MainForm form(QCoreApplication::applicationDirPath() + QStringLiteral("/"));
    form.show();
    return app.exec();
}
