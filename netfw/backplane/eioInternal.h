// Helpers shared by the backplane's sources.
#ifndef EIO_INTERNAL_H
#define EIO_INTERNAL_H

#include <stdint.h>

#include "lmLib.h"
#include "vslPlatform.h"

// The reports of the backplane transport and DMA manager. After a fatal one (level 16) the
// caller gives up the path it is on.
constexpr LmSource kEioLog = {LM_MODULE_EIO, LM_MODULE_EIO, "eio", 10};

#endif
