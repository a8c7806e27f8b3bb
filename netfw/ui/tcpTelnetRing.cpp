// The console's output ring.
#include "qvUtilLine.h"

cIOBuffer oBuffer;
