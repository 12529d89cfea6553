#include "app/window_layout.h"
#include "app/main_form.h"

void createControls(MainForm&) {}
