// The document lookup, pending: no document is found, as in an empty document table. An object
// of its own, so that a benchmark can bring its own document step.
#include "ewsContext.h"

extern "C" int ewsServeFindDocument(EwsContext_s *context)
{
    ewsSendHeaderAndEnd(context, ews_http_status_404, ews_http_string_404);
    return 0;
}
