// The job side's stand-in: events are only kept; of the PLC-queue messages a SCAN_TICKET is
// kept (until the scan is done, aborted or cancelled, or the next ticket), a CANCEL_SCAN goes
// back to job control as JOB_TAG_RESPONSE, every other message of the job's types is given
// back. Nothing is sent to the image pipe or the scanner.
#pragma once

#include "pipelineJob.h"

#include <utility>
#include <vector>

std::vector<std::pair<uint32_t, uint32_t>> plcJobStandInEvents();
std::vector<uint32_t> plcJobStandInMessages();  // types handled, in order
std::vector<uint8_t> plcJobStandInTicket();     // the kept SCAN_TICKET, empty when none
PlcHandles plcJobStandInHandles();
void plcJobStandInForget();
