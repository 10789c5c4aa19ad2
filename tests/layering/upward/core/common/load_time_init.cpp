// The load-time unit may set up any layer.
#include "core/xml/high.h"
