/* Text-job auto-sense: whether the first bytes of a job are plain text, so that a print
 * server can put a text prefix in front of it. */
#ifndef AUTO_SENSE_H
#define AUTO_SENSE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero for a binary byte: 0 to 6, 14 to 31 and 128 to 255. */
int autoSenseIsBinary(unsigned char byte);

/* -1 when fewer than 4 bytes are given (or none at all); 1 when the data is not plain text
 * (a binary byte anywhere, the word "%!PS" anywhere, or "%!" and whitespace at the start);
 * 0 when it is. */
int autoSenseTextJob(const unsigned char *bytes, int count);

#ifdef __cplusplus
}
#endif
#endif
