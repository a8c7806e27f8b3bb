/* The page-text service of the printed information pages: one line of the configuration,
 * protocol or security pages, or the next line on which such a page may break, and the logo
 * image of the PCL page. The card's control-panel library supplies it; callers below it (the
 * configuration-page printer) reach it through this header alone.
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
    ~PclImage() { delete subject; }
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
