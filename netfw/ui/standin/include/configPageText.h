/* The page-text builders of the printed information pages: the lines of the configuration,
 * protocol and security pages, the places where a page may break, and the raster image of the
 * multi-language page. */
#ifndef CONFIG_PAGE_TEXT_H
#define CONFIG_PAGE_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Line `line` (from 0) of a page into buffer (at least 256 bytes, the text at most 255
 * characters): its length, 0 when the page has no such line. */
int configPageGetEioLineEncoded(int line, int ten, char *buffer, int zero, int language, int encoding, int page);
/* The same for security-association page saPage (from 1). */
int configPageGetEioLineEncoded2(int saPage, int line, int ten, char *buffer, int zero, int language, int encoding,
                                 int page);
/* The same for the protocol page. */
int configPageGetEioLineEncodedProtocolPage(int line, int ten, char *buffer, int zero, int language, int encoding,
                                            int page);
/* The same for the standard (plain text) page. */
int configPageGetStdLineVantor(int line, char *buffer, int zero1, int zero2);
/* The next line after `from` where a page may break, into *next; -1 (and *next -1) when there
 * is none. The last break is the page's line count. */
int configPageFindEioPageBreak(int from, int *next);
int configPageFindEioPageBreak2(int from, int *next, int page);
int configPageFindEioPageBreak3(int saPage, int from, int *next, int page);
int configPageFindStdPageBreak(int from, int *next);
/* The number of security-association pages. */
int cSecurityPageSAPgCount(void);

#ifdef __cplusplus
}

/* The raster image held in every configuration-page job, as PCL raster data. */
class PclImage {
public:
    PclImage();
    ~PclImage();
    void setFont(int linesPerInch, int pitch, const char *symbolSet);
    /* The image's height in 1/72 inch. */
    int getHeightIn72UnitsPerInch(int linesPerInch);
    /* Up to max bytes of the PCL data from offset; 0 at the end. */
    int getData(char *buffer, int max, int offset);

private:
    int size;
    char *data;
};
#endif

#endif
