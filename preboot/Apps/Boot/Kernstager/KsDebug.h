/* The loader's debug lines, each with a level (error, information, network): a line is posted
   when the platform's debug mask protocol reports its level, or, without that protocol, when it
   is an error line. The mask is asked once per line, so a protocol put on later is seen. */
#ifndef KS_DEBUG_H
#define KS_DEBUG_H

#include "PbLib.h"
#include "UefiLoader.h"

#define KS_ERROR DEBUG_MASK_ERROR
#define KS_INFO DEBUG_MASK_INFO
#define KS_NET DEBUG_MASK_NET

#ifdef __cplusplus
extern "C" {
#endif

VOID KsDebug(UINTN Level, const CHAR8 *Format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
