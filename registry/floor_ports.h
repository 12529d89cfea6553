#pragma once
// Floor labels and the controller ports X1..X32 they are wired to. No widgets.
#include <QString>
