#include "app/main_form.h"

void MainForm::onMakeFunctionCard() {}
std::optional<QString> MainForm::changeCampusCode() { return std::nullopt; }
