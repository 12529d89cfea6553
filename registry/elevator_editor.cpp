/*
 * Gives the main form's elevator editing slots bodies that do nothing: validation always returns
 * false and the floor bits are always thirty-two "0" characters.
 */
#include "app/main_form.h"

void MainForm::reloadElevatorList() {}
void MainForm::onElevatorFocusChanged() {}
bool MainForm::validateElevatorForm() { return false; }
void MainForm::onAddElevator() {}
void MainForm::onModifyElevator() {}
void MainForm::onDeleteElevator() {}
void MainForm::onElevatorListKey(int) {}
void MainForm::rebuildFloorList(const QString&) {}
QString MainForm::floorBitsFromList() const { return QString(32, QLatin1Char('0')); }
