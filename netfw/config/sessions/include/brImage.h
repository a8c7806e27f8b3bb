/* The backup and restore service's work on persistence images, without platform calls (its
 * fuzz target runs them alone): the merge of a backup's image with the present one, and the
 * secrets a backup never carries. Both images may come from outside: every record is read
 * with bounded reads (dmImage.h). */
#ifndef BR_IMAGE_H
#define BR_IMAGE_H

#include <stdint.h>

#include "dmKeys09.h" /* cKeySuDebugExecMode: opens the debug commands */
#include "dmKeys0A.h" /* mirlKeySnmpSetCommunity */

#ifdef __cplusplus
extern "C" {
#endif

/* Merges into out (BR_IMAGE_SIZE bytes, zeroed by the caller) the objects of the present image,
 * each from the backup when the backup holds it and the command does not keep it: RESTORE and
 * IMPORT keep their exception lists, every secret and the debug execution mode from the
 * present image; RESTORE takes the permission to export the private key from the backup when
 * takeExportKey is set. The restore flag, when kept, becomes 1. 1 when the merge fits, else 0. */
int brMergeImages(const uint8_t *present, const uint8_t *backup, uint8_t *out, int restore, int takeExportKey);

/* Zeroes the value bytes of every secret in an image of BR_IMAGE_SIZE bytes. */
void brBlankSecrets(uint8_t *image);

/* The keys whose values are secrets: never in a backup in the clear, never taken from one.
 * The administrator password and the SNMP set community are; the security services mark
 * theirs (at most 32 more). 0, or -1 when the list is full. */
int brMarkSecret(uint32_t key);
int brSecretKey(uint32_t key);

#ifdef __cplusplus
}
#endif
#endif
