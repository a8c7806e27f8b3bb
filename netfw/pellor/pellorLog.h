// The cloud connector's log sources and its internal-error entry.
#ifndef PELLOR_LOG_H
#define PELLOR_LOG_H

#include "lmLib.h"

#define PELLOR_LOG_SOURCE(file)                           \
    {                                                     \
        LM_MODULE_PELLOR, LM_MODULE_PELLOR << 16, file, 0 \
    }

// An internal error (a null argument, a failed allocation): the fatal entry, which stops the
// calling task.
#define PELLOR_FATAL(source) \
    lmcReport(&(source), LM_LEVEL_FATAL, __LINE__, "[%s:%d] : Fatal Error Encountered", (source).file, __LINE__)

#endif
