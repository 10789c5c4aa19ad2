// A common unit reaching up into the XML layer.
#pragma once

#include "core/xml/high.h"
