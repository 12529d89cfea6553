#include "cards/text_conversions.h"
