#include "app/main_form.h"

void MainForm::onReadCard() {}
void MainForm::showCardReport() {}
QString MainForm::cardTimeText() const { return {}; }
QString MainForm::cardFloorsText() { return {}; }
