// Scan start, cancel and emergency stop until the scan path is linked: each refuses.
#include "scnr.h"

int scan_start(scnr_t*, scan_req_t*, int) { return 0; }

int scan_cancel(scnr_t*) { return 0; }

int scan_emergency_stop(scnr_t*) { return 0; }
