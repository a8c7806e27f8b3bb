/* Data-manager keys of group 0x56: WS-Print. */
#ifndef DM_KEYS_56_H
#define DM_KEYS_56_H

#include <stdint.h>

constexpr uint32_t cKeyWsPrintCtrl = 0x88560001u; // WS-Print enabled by the administrator, 0 or 1
constexpr uint32_t cKeyWsPrintState = 0x08560002u; // 1 while the services are enabled
constexpr uint32_t cKeyWsPrintEventRate = 0x88560010u; // event interval in seconds, 1 to 600
constexpr uint32_t cKeyWsPrintSoapAction = 0x48560100u; // a request's context for the application task
constexpr uint32_t cKeyWsPrintServSoapAction = 0x48560200u; // a request's context for the service task
constexpr uint32_t cKeyWsPrintJobState = 0x48560300u; // job state change of the current job
constexpr uint32_t cKeyWsPrintStatEndJob = 0x48560400u; // end-of-job counter of the status service
constexpr uint32_t cKeyWsPrintUUID = 0x99560020u;

#endif
