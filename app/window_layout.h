#pragma once
#include <QFont>
#include <QString>

class MainForm;
class QLineEdit;
class QObject;
class QPlainTextEdit;

// Creates the controls of the main window in creation order and assigns the
// form's control members. Controls of a tab page are children of MainTabs at
// their table position and are shown only while their page is current.
void createControls(MainForm& form);

// The CJK font of the editor and list controls, at the given point size.
QFont controlFont(const QFont& base, int pointSize);

// Characters the digits-only boxes accept when typed.
bool isDigitsOnlyChar(QChar c);

// Boxes whose typed characters the window filters to digits and "-".
void setDigitsOnly(QLineEdit* edit);
bool isDigitsOnly(const QObject* edit);

// The most characters typing may leave in a box (0: no limit). It binds typing
// only: a text the program sets is shown whole.
void setTypingLimit(QLineEdit* edit, int limit);
int typingLimit(const QObject* edit);

// The text of a multi-line box as typed: line breaks as "\n", every other
// character, no-break spaces included, as it is.
QString typedText(const QPlainTextEdit* edit);
