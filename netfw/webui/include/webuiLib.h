/* The web UI pages: what the web server installs and calls of them. */
#ifndef WEBUI_LIB_H
#define WEBUI_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The three page archives (an archive object and its data archive each), installed by the
 * web server at start: the management pages, the help pages and the certificate pages. */
struct EwsArchive;
extern struct EwsArchive ew_archive;
extern const uint8_t ew_archive_data[];
extern struct EwsArchive help_archive;
extern const uint8_t help_archive_data[];
extern struct EwsArchive websecurity_archive;
extern const uint8_t websecurity_archive_data[];

/* The product-support and technical-support links built from the printer's product (texts of
 * at most 255 characters into buffers of 256 bytes); a link left empty was not built. */
void vorawebProductSupportUrl(char *productLink, char *technicalLink);
/* Forgets the page handlers' cached tab list and language (after a stack change). */
void webuiClearCachedTabs(void);
/* 1 when the usage-consent first page is to be shown in place of the network summary. */
int showPhoneHomeFirstPage(void);

#ifdef __cplusplus
}
#endif
#endif
