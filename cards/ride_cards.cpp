#include "app/main_form.h"

QString MainForm::blockNumber(int) const { return {}; }
bool MainForm::validateRideCardInputs(bool) { return true; }
bool MainForm::checkCardPresent() { return false; }
void MainForm::makeRideCard(bool) {}
