#include "app/main_form.h"

void MainForm::onClearCard() {}
