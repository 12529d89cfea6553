#pragma once
// The last-resort guard around the creation of the main window.
#include <functional>

class Dialogs;

// Runs create(). An error escaping it is reported in a box of `dialogs`
// (caption 运行时异常, error icon) and -1 is returned; otherwise 0.
int runGuarded(Dialogs& dialogs, const std::function<void()>& create);
