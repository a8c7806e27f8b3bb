// cm:Renew: accepted, nothing done, no response body.
#include "cmInternal.h"

int cm__Renew(struct soap *soap, const SoapBody &) { return soapReplyRaw(soap, ""); }
