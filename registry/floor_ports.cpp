#include "registry/floor_ports.h"
