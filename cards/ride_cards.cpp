#include "app/main_form.h"

QString MainForm::blockNumber(int) const { return {}; }
bool MainForm::checkCardPresent() { return false; }
void MainForm::makeRideCard(bool) {}
