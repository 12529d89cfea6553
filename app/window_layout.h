#pragma once
#include <QFont>

class MainForm;

// Creates the 27 controls of the main window in table order and assigns the
// form's control members. Controls of a tab page are children of MainTabs at
// their table position and are shown only while their page is current.
void createControls(MainForm& form);

// The CJK font of the editor and list controls, at the given point size.
QFont controlFont(const QFont& base, int pointSize);

// Characters the digits-only boxes accept when typed.
bool isDigitsOnlyChar(QChar c);
