#include "app/main_form.h"

#include "reader/reader_link.h"

void MainForm::onClearCard()
{
    // No reader check first: without a reader the wait simply runs out.
    reader().sendCommand(QStringLiteral("清除信息及密码"));
    const bool cleared = reader().waitReply(QStringLiteral("1CCC00"));
    if (!cleared && reader().isAborted())
        return;
    dialogs().messageBox(cleared ? QStringLiteral("清除成功!") : QStringLiteral("清除失败!请检查卡片."),
                         QStringLiteral("信息:"));
}
