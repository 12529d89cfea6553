/*
 * An AppError escaping create() is shown with its numeric code and description, and anything else
 * thrown is shown with a fixed text, both in an error box.
 */
#include "app/error_guard.h"

#include "app/app_error.h"
#include "app/dialogs.h"

int runGuarded(Dialogs& dialogs, const std::function<void()>& create)
{
    const QString caption = QStringLiteral("运行时异常");
    try {
        create();
        return 0;
    } catch (const AppError& error) {
        // One arg() call: a "%1" inside the description stays as it is.
        dialogs.messageBox(QStringLiteral("俘获到异常,代码值为: %1, 描述为: %2")
                               .arg(QString::number(error.code()), error.description()),
                           caption, Dialogs::Icon::Error, Dialogs::Buttons::Ok);
    } catch (...) {
        dialogs.messageBox(QStringLiteral("程序在运行时抛出了未被管理的异常"), caption,
                           Dialogs::Icon::Error, Dialogs::Buttons::Ok);
    }
    // Reached only after one of the two boxes was shown; a normal run has already returned 0.
    return -1;
}
