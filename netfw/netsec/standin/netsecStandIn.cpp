// Stand-in of the network access security's IPsec key provider (nothing announced).
#include "dmLib.h"
#include "netsecLib.h"
#include "pmKeys.h"

extern "C" {

// The key provider is not built: no keys are announced to the toolkit.
int pmEkUpdateCertAndKeys(void) { return 0; }
} // extern "C"
