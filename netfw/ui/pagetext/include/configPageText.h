/* The page-text service of the printed information pages: one line of the configuration,
 * protocol or security pages, or the next line on which such a page may break, and the logo
 * image of the PCL page. The card's control-panel library (netfw_ui) supplies the functions;
 * callers below it (the configuration-page printer) reach them through the operations table
 * of this contract library (configPageText()).
 *
 * Line getters: the length of the text, 0 for an empty line, -1 past the end of the page; the
 * buffer (at least 256 bytes) always receives a terminated text of at most 255 bytes, cut at a
 * character boundary; format (may be null) receives the line's format word (bit 0 a heading
 * line, bit 24 a line on which a section begins). Line 0 is the page heading. Before the pages
 * are built (vantor_pageActv) lines 0 and 1 read "I/O Card Initializing" and others -1.
 * Break finders: 0 with the next break line after line in *result, or -1 (with *result the line
 * itself) past the end; line 0 gives 1. The selector names the page: 0 and 1 the configuration
 * page, 2 the protocol page, 3, 5 and 12 security settings, 4 IPsec statistics and rules, 6
 * and 7 the IPsec log and services, 8 and 13 the SA tables, 9 the active rules. The gap width
 * (at most 18) is the number of blanks between the two columns of a two-column page. Any task
 * may call them; the security tables are snapshots taken at the line-0 break request of their
 * page. */
#ifndef CONFIG_PAGE_TEXT_H
#define CONFIG_PAGE_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Line n of the configuration page in the card's own language, without its format (the
 * status-page object of the SNMP agent, the telnet listing). */
int configPageGetLine(int line, char *buffer);
int configPageGetStdLine(int line, char *buffer, uint32_t *format, int language);
/* As configPageGetStdLine, the language given as the printer's own language code. */
int configPageGetStdLineVantor(int line, char *buffer, uint32_t *format, int printerLanguage);
int configPageGetEioLine3(int subPage, int line, int gap, char *buffer, uint32_t *format, int language, int selector);
int configPageGetEioLine2(int line, int gap, char *buffer, uint32_t *format, int language, int selector);
int configPageGetEioLine(int line, int gap, char *buffer, uint32_t *format, int language);
int qvUIConfigPageGetLine(int line, int gap, char *buffer, int language);
/* The line converted in place from UTF-8 to the printer's encoding for the language (10: the
 * language's own legacy set); a negative line result is returned unconverted. */
int configPageGetEioLineEncoded2(int subPage, int line, int gap, char *buffer, uint32_t *format, int language,
                                 int encoding, int selector);
int configPageGetEioLineEncoded(int line, int gap, char *buffer, uint32_t *format, int language, int encoding,
                                int selector);
/* As configPageGetEioLineEncoded in the printer's own language (the language argument is not
 * used). */
int configPageGetEioLineEncodedProtocolPage(int line, int gap, char *buffer, uint32_t *format, int language,
                                            int encoding, int selector);
int configPageFindStdPageBreak(int line, int *result);
int configPageFindEioPageBreak3(int subPage, int line, int *result, int selector);
int configPageFindEioPageBreak2(int line, int *result, int selector);
int configPageFindEioPageBreak(int line, int *result);
int qvUIConfigPageFindPageBreak(int line, int *result);
/* The number of ISAKMP SA pages of the last snapshot. */
int cSecurityPageSAPgCount(void);
/* True when the printer's page language prints the security pages in one narrow column. */
int checkSupportedPdls(void);
/* Prints lines 0 to 199 of the configuration page: 0, or -1 when no line is served. */
int pruiConfigPageModTestEntry(void);

/* The service as an operations table: the page-text service (netfw_ui) hands it over when its
 * pages are initialised (vantor_pageInit), and the configuration-page printer, which cannot link
 * the service, and the SNMP agent's status-page table call through it. Until then every line is past the end (-1, an empty buffer),
 * line 0's break is 1 and others -1, and there are no SA pages. The table is handed over once
 * at start, before any task asks for a page; it must outlive every caller. */
typedef struct ConfigPageTextOps {
    int (*getEioLineEncoded)(int line, int gap, char *buffer, uint32_t *format, int language, int encoding,
                             int selector);
    int (*getEioLineEncoded2)(int subPage, int line, int gap, char *buffer, uint32_t *format, int language,
                              int encoding, int selector);
    int (*getEioLineEncodedProtocolPage)(int line, int gap, char *buffer, uint32_t *format, int language, int encoding,
                                         int selector);
    int (*getStdLineVantor)(int line, char *buffer, uint32_t *format, int printerLanguage);
    int (*findEioPageBreak)(int line, int *result);
    int (*findEioPageBreak2)(int line, int *result, int selector);
    int (*findEioPageBreak3)(int subPage, int line, int *result, int selector);
    int (*findStdPageBreak)(int line, int *result);
    int (*securityPageSAPgCount)(void);
    int (*getLine)(int line, char *buffer);
} ConfigPageTextOps;
void configPageTextRegister(const ConfigPageTextOps *ops);
/* The table handed over, or the table of a service not yet there; never null. */
const ConfigPageTextOps *configPageText(void);

#ifdef __cplusplus
}

/* The image a logo object holds: none here (height 0, no data). */
class PclImageSubject {
public:
    virtual ~PclImageSubject();
    virtual int getHeight();
    virtual int getData(char *buffer, int size, int offset);
};

/* The logo object of the PCL configuration page: the font it is printed with and its image. */
class PclImage {
public:
    PclImage();
    ~PclImage();
    PclImage(const PclImage &) = delete;
    PclImage &operator=(const PclImage &) = delete;
    void setFont(int number, int size, const char *escape);
    /* The image's height in 1/72 inch. */
    int getHeightIn72UnitsPerInch(int linesPerInch);
    /* Up to size bytes of the image's data from offset; 0 at the end. */
    int getData(char *buffer, int size, int offset);

    int fontNumber;
    int pointSize;
    char symbolSet[16];
    int requests = 0;

private:
    PclImageSubject *subject;
};
#endif

#endif
