#pragma once
class MainForm;

// Creates the 27 controls of the main window in table order.
void createControls(MainForm& form);
