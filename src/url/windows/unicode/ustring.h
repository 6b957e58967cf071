// See utypes.h: the declarations for Windows' icu.dll are all there.
#pragma once
#include "unicode/utypes.h"
