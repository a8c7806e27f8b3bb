// The configuration page generators: the paging machinery of CfgPrintJob and one subclass per
// page description language. A generator writes its job piece by piece into a buffer the
// manager owns; a step that runs out of room returns 1 (send the buffer, call again), 0 when
// it is complete.
#ifndef CFG_PRINT_JOB_H
#define CFG_PRINT_JOB_H

#include <stdint.h>

#include <string>

#include "configPageText.h"

// Letter-sized pages in 1/72 inch.
constexpr int cCfgPageHeight = 792;
constexpr int cCfgLineSize = 256;
// Room for one formatted line, escapes and all.
constexpr int cCfgFormatSize = 4 * cCfgLineSize + 128;

// The page request values (cKeyCfgPrintRequest).
enum CfgPageRequest {
    cCfgRequestConfig = 1,
    cCfgRequestProtocolChain = 2,
    cCfgRequestProtocol = 3,
    cCfgRequestSecurity = 24
};

// The page identifiers of the security chain's pages: the security page, the association
// pages and the three closing pages.
struct CfgChainPages {
    int security;
    int association;
    int closing[3];
};

class CfgPrintJob {
public:
    explicit CfgPrintJob(int request);
    virtual ~CfgPrintJob();

    virtual int getLine(int line, char *buffer);
    virtual int findPageBreak(int from, int *next);
    virtual int initPageBreakArr();
    // The page end (blank lines and the footer) into buffer; with no buffer only its length.
    virtual int loadPageBreak(char *buffer);
    // The formatted form of one text line into out (cCfgFormatSize bytes); its length.
    virtual int makeLine(char *out, const char *text) = 0;
    virtual int initCfgPrintJob() = 0;
    virtual int addTitle() = 0;
    virtual int initBody() = 0;
    virtual int addBody() = 0;
    virtual int addLastLine() = 0;
    // The page break at the end of the buffer; sets pageBreakDeferred when it does not fit.
    virtual int addPageBreak() = 0;
    // The characters of a line that fit across the page.
    virtual int lineColumns() const { return 106; }
    // After a body line went into the buffer, and after a page break.
    virtual void lineDone() {}
    virtual void afterBreak() {}

    int initPaging();
    int loadBody();
    int checkPageBreak();
    void addToCfgPrintJobLen(int n) { len += n; }
    int getYAxisUnitsUsed(int lines, int unitsPerLine, int page) const;
    int getLinesLeftOnPage(int unitsPerLine, int page) const;
    int getNextPageBreak(int limit, int page) const;
    int getEndOfPageStr(char *buffer) const;
    int getTitleLine(char *buffer);
    void initVertUnitsPerLineLpiMargins(int unitsPerLine, int titleHeight, int top, int bottom);

    // Appends bytes when they fit below the buffer size (a NUL always fits after them).
    bool append(const void *bytes, int n);
    bool append(const char *text);
    bool appendf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The line text cut to what fits across the page.
    void cutLine(char *text) const;
    // The common page break with the generator's page-end text, and the common job end.
    int breakWith(const char *e, int eLength);
    int lastWith(int reserve, const char *e, int eLength);

    int request;
    int languageCount = 1;
    char *buffer = nullptr;
    char lineText[cCfgLineSize] = {};
    char footer[cCfgLineSize] = {};
    int pieceLen = 0;
    int lineNum = 0;
    int pjl = 0;
    int extraLines = 0;
    int *breakArr = nullptr;
    PclImage image;
    int len = 0;
    char title[40] = {};
    int *pageStart = nullptr;
    int pageStartCount = 0;
    int linesPerPage = 0;
    int currPage = 1;
    int pageBreakDeferred = 0;
    int lastLine = 0;
    int pageCount = 1;
    int breakCount = 0;
    int bodyPitch = 14;
    int titlePitch = 10;
    int unitsPerLine = 9;
    int titleHeight = 12;
    int topMargin = 54;
    int bottomMargin = 54;
    int nextBreakLine = 0;
    int breakMade = -1;
    int pageBreakPending = 0;
    int lineFitted = 1;
    int bufferSize = 0;
    int language = 0;
    int bitMapOn = 0;
    int textOn = 1;
    // Lines already placed on the current page (the title not counted).
    int linesOnPage = 0;
    // The long title text of getTitleLine (the NLS text, up to 128 bytes).
    char titleText[132] = {};

protected:
    // A line or break of the security chain's pages: false when the request is not one of them.
    bool chainLine(int line, char *out, int languageArg, const CfgChainPages &pages, int *length) const;
    bool chainBreak(int from, int *next, const CfgChainPages &pages, int *result) const;
    // The security chain's footer numbering: its page number, or 0 outside the chain.
    int chainPage() const;
    int saCount() const;
};

class PclCfg : public CfgPrintJob {
public:
    explicit PclCfg(int request) : CfgPrintJob(request) {}
    int makeLine(char *out, const char *text) override;
    int initCfgPrintJob() override;
    int addTitle() override;
    int initBody() override;
    int addBody() override { return loadBody(); }
    int addLastLine() override;
    int addPageBreak() override;
    const char *getCharType() const;
    int leftMargin = 6;
};

class MultiNlsBitMapPcl : public PclCfg {
public:
    explicit MultiNlsBitMapPcl(int request) : PclCfg(request) {}
    int getLine(int line, char *buffer) override;
    int initPageBreakArr() override;
    int addTitle() override;
    int addBody() override;
    int loadBitMap();
    int linesPerLanguage = 0;
    int imageOffset = 0;
};

class AsciiCfg : public CfgPrintJob {
public:
    explicit AsciiCfg(int request) : CfgPrintJob(request) {}
    int getLine(int line, char *buffer) override;
    int findPageBreak(int from, int *next) override;
    int makeLine(char *out, const char *text) override;
    int initCfgPrintJob() override;
    int addTitle() override;
    int initBody() override;
    int addBody() override { return loadBody(); }
    int addLastLine() override;
    int addPageBreak() override;
    int lineColumns() const override { return 74; }
};

class PsCfg : public CfgPrintJob {
public:
    explicit PsCfg(int request) : CfgPrintJob(request) {}
    int loadPageBreak(char *buffer) override;
    int makeLine(char *out, const char *text) override;
    int initCfgPrintJob() override;
    int addTitle() override;
    int initBody() override;
    int addBody() override { return loadBody(); }
    int addLastLine() override;
    int addPageBreak() override;
    int lineColumns() const override { return 95; }
    // The Roman-8 encoded font after a find-font string.
    bool addPscriptQvRoman8SpecialChars();
    static const std::string &roman8Font();
    void lineDone() override;
    void afterBreak() override;
    static int encodePscriptChar(char *out, int code, const char *glyph);
    // A PostScript string body: ( ) and \ escaped, non-printing bytes in octal.
    static int escape(char *out, const char *text);
    int position = 0;
};

class Qvgl2Cfg : public CfgPrintJob {
public:
    explicit Qvgl2Cfg(int request) : CfgPrintJob(request) {}
    int makeLine(char *out, const char *text) override;
    int initCfgPrintJob() override;
    int addTitle() override;
    int initBody() override;
    int addBody() override { return loadBody(); }
    int addLastLine() override;
    int addPageBreak() override;
    int lineColumns() const override { return 95; }
    static int charHeight(int units) { return units * 1000000 / 5669; }
};

// The LIDIL page's glyph of a character code: 12 dot rows, bit 7 the leftmost column.
const uint8_t *lidilGlyph(int code);

// The LIDIL run-length compressor of a sweep block: 0, the chosen data and its length.
int Compress_Data(const uint8_t *input, uint8_t *output, int length, const uint8_t **data, int *dataLength);

class LidilCfg : public CfgPrintJob {
public:
    explicit LidilCfg(int request);
    int loadPageBreak(char *buffer) override;
    int makeLine(char *out, const char *text) override;
    int initCfgPrintJob() override;
    int addTitle() override;
    int initBody() override;
    int addBody() override { return loadBody(); }
    int addLastLine() override;
    int addPageBreak() override;
    int lineColumns() const override { return 255; }
    int imageSweep(int pos, const char *text, int scale, int colour);
    void SendLoadSweepCmd(int pos, int colour);
    void SendBuffer(int colour, const uint16_t *block);
    bool enoughPrintBufferSpace(int scale) const;

    static constexpr int cBlockWords = 104;
    static constexpr int cLineBlocks = 150;
    int sweepPending = 0;
    int pos = 0;
    int lineInProgress = 0;
    uint16_t sweep[cBlockWords] = {};
    int titleScale = 4;
    int bodyScale = 3;
    uint16_t sequence = 0;
    // The rendering state of the line in progress.
    const char *nextChar = nullptr;
    int blocksSent = 0;
    uint16_t columnBit = 0x8000;
    // The title line of the first addTitle call.
    char titleLine[cCfgLineSize + 64] = {};
    int titleStarted = 0;
    int bodyLineDone = 0;
};

#endif
