/* The configuration and security pages: the layout of a page into numbered lines (components,
 * lines, a column that folds into two), the section functions that give each item's label and
 * value, and the shared value formatters. Private to netfw_ui; the page-text entries the rest
 * of the card calls are in configPageText.h and uiLib.h. */
#ifndef CFG_PAGE_H
#define CFG_PAGE_H

#include <stddef.h>
#include <stdint.h>

#include "nls.h"

/* Every line and every section buffer holds this many bytes with the terminator. */
constexpr int cCpLineSize = 256;
/* Display columns of one component at most. */
constexpr int cCpMaxColumns = 128;
/* Marks a line on which a section begins; a page breaks only there. */
constexpr uint32_t cCpSectionStart = 0x1000000u;
/* The gap between the two columns of a folded page, replaced by the line getters. */
extern const char cCpGapToken[];

/* A section function: item index, label and value buffers (cCpLineSize each), the component
 * width, the language: 0 when the item was produced, -1 past the section's end. Index -1 asks
 * a section for its title. */
typedef int (*CpSectionFunc)(int item, char *label, char *value, int width, qvLanguage_t language);

/* ---- text helpers (UTF-8, cut at a character boundary) */
/* Display columns of the text. */
int cpColumns(const char *text);
/* Cuts the text to at most columns display columns. */
void cpCutColumns(char *text, int columns);
/* Appends text at out (room bytes from out, terminator included); the bytes written. */
int cpAppend(char *out, size_t room, const char *text);
/* Blanks up to columns (bounded by room); the bytes written. */
int cpBlanks(char *out, size_t room, int columns);
/* Writes a printf text into a section buffer, cut at a character boundary. */
int cpFormat(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* ---- layout */
class CpComponent {
public:
    explicit CpComponent(int width);
    virtual ~CpComponent();
    /* Writes this component's text at buffer (room bytes, terminator included), then the
     * following ones: the bytes written. */
    virtual int print(char *buffer, size_t room, qvLanguage_t language);
    /* A diagnostic description, then the following ones. */
    virtual int show(char *buffer, size_t room);
    void addComponent(CpComponent *component);
    /* Ends the chain before component (which is not deleted). */
    void cutComponent(CpComponent *component);

    int width;
    CpComponent *next = nullptr;

protected:
    int printNext(char *buffer, size_t room, qvLanguage_t language);
    int showNext(char *buffer, size_t room);
};

class CpCell : public CpComponent {
public:
    explicit CpCell(int width);
};

class CpBlock : public CpCell {
public:
    CpBlock(CpSectionFunc function, int index, int width);
    int print(char *buffer, size_t room, qvLanguage_t language) override;
    int show(char *buffer, size_t room) override;
    /* The item line of a label and a value in width columns: the value right-aligned after
     * "label:", or alone left-aligned when the label is empty. */
    static void formatColumnText(const char *label, const char *value, int width, char *out);

    CpSectionFunc function;
    int index;
    int pageWidth;
    int spare = 4;
};

class CpBlockTitle : public CpCell {
public:
    CpBlockTitle(CpSectionFunc function, uint32_t titleId);
    int print(char *buffer, size_t room, qvLanguage_t language) override;
    int show(char *buffer, size_t room) override;

    CpSectionFunc function;
    uint32_t titleId;
};

class CpGap : public CpCell {
public:
    CpGap(int width, bool token);
    int print(char *buffer, size_t room, qvLanguage_t language) override;
    int show(char *buffer, size_t room) override;

    bool token;
};

class CpBlockGap : public CpBlock {
public:
    explicit CpBlockGap(int width);
    int print(char *buffer, size_t room, qvLanguage_t language) override;
    int show(char *buffer, size_t room) override;
};

class CpLine : public CpComponent {
public:
    CpLine();
    ~CpLine() override;
    CpLine &operator=(const CpLine &other);
    CpLine(const CpLine &) = delete;
    int print(char *buffer, size_t room, qvLanguage_t language) override;
    int show(char *buffer, size_t room) override;
    void add(CpComponent *component);
    /* Appends a line at the end of the chain, numbered one past the last. */
    void add(CpLine *line);
    void cut(CpComponent *component);
    void cut(CpLine *line);
    /* Takes the right line's components behind a gap of gapWidth columns. */
    void merge(CpLine *right, int gapWidth, bool token);
    /* Deletes the components (not the following lines). */
    void clearComponents();

    CpComponent *first = nullptr;
    uint32_t format = 0;
    int lineIndex = 0;
    CpLine *nextLine = nullptr;
};

class CpColumn {
public:
    CpColumn(int width, bool gapToken);
    ~CpColumn();
    CpLine *newLine();
    void add(CpComponent *component);
    void newVerticalSpace(CpComponent *component);
    void setBookmark();
    void resequence();
    void fold();
    int print(char *buffer, size_t room, qvLanguage_t language);
    int show(char *buffer, size_t room);

    CpLine *firstLine;
    CpLine *bookmark;
    CpLine *current;
    int lineCount = 0;
    int columnWidth;
    bool gapToken;
};

class PageFormat {
public:
    virtual ~PageFormat();
    void makePage(CpColumn &column, int page, int width);
    void section(CpColumn &column, uint32_t titleId, CpSectionFunc function, int lines, int width, bool count);
    void vectorize(CpColumn &column, int maximum);
    /* The next line after line on which the page may break: 0 (the line in result), -1 past the
     * end. */
    int findPageBreak(int line, int *result) const;
    /* Line text into buffer (cCpLineSize bytes): its length, 0 for an empty line, -1 past the
     * end; the line's format word through format. */
    int getText(int line, char *buffer, uint32_t *format, qvLanguage_t language) const;
    int count() const { return lineCount; }

protected:
    PageFormat() = default;

private:
    CpLine *lines = nullptr;
    int lineCount = 0;
};

class PageFormatStandard : public PageFormat {
public:
    explicit PageFormatStandard(int page = 0, int width = 40);
};

class PageFormatEnhanced : public PageFormat {
public:
    explicit PageFormatEnhanced(int maximum, int page = 0, int width = 40);
};

/* The sections of page page into the column. */
void makePageMirlPlatform(PageFormat &format, CpColumn &column, int page, int width);

/* ---- shared formatters (value buffers of cCpLineSize bytes); "--------" marks an unreadable
 * value */
extern const char cCpUnreadable[];
void showBasicName(uint32_t key, char *value);
void showBasicNameAppleMacRoman(uint32_t key, char *value);
void showBasicNumber(uint32_t key, char *value);
void showNameOrNothing(uint32_t key, char *value);
void showNameOrNotApplicable(uint32_t key, char *value, qvLanguage_t language);
void showNameOrNotSpecified(uint32_t key, char *value, qvLanguage_t language);
void showIpAddrOrNotSpecified(uint32_t key, char *value, qvLanguage_t language);
/* The text of the key's instance port, or "Unknown" when it is unreadable or empty. */
void showPortNameOrUnknown(int port, uint32_t key, char *value, qvLanguage_t language);
enum class CpDecision { specified = 1, enabled = 2, yes = 3, on = 4 };
void showNumberAsDecision(uint32_t key, CpDecision kind, char *value, qvLanguage_t language);
void configPageGetErrorStatus(int state, int code, char *value, qvLanguage_t language);
void configPageGetErrorMsg(int code, int width, char *value, qvLanguage_t language);
void configPageAppendString(uint32_t id, char *value, qvLanguage_t language);
int pruiNlsGetString2(uint32_t id, const char *first, const char *second, char *out, qvLanguage_t language);
int configPageGetIntMessage(uint32_t id, int first, int second, char *out, qvLanguage_t language);
void configPageTcpConfigBy(uint32_t method, bool tftp, char *value, qvLanguage_t language);
/* A text for the printed page: HTML escapes of a display copy undone, bytes that do not print
 * replaced by '?', cut at a character boundary to the buffer. */
void cpPrintable(const char *text, char *value);
/* The language text of the id (empty when there is none). */
void cpText(uint32_t id, char *out, qvLanguage_t language);
/* The end date of a stored certificate into value. */
enum class CpCertDate { read, missing };
CpCertDate cpCertEndDate(uint32_t key, char *value);
/* Item k of the configuration page's security settings (shared with the security page). */
int cpSecuritySettingsItem(int k, char *label, char *value, qvLanguage_t language);
/* The card status text for the state and error code. */
int pruiGetIoCardStatus(int state, int code, char *buffer, qvLanguage_t language);

/* ---- the printer's USB host port */
/* The number (from 1) of the next attached device after the device after (0 to start) that
 * is configured and not one of the printer's own functions; 0 when there is none. */
int cfgPageFindNextUsbDevice(int after);
struct UsbDeviceInfo {
    /* Fills the texts of the port: 1 a device found (its mode "Device Not Supported"), 2 none
     * found (texts "Unknown", mode "Device Not Found"), 0 a port of another mode. */
    int gatherPortInfo(int port, qvLanguage_t language);

    char name[cCpLineSize];
    char manufacturer[cCpLineSize];
    char serial[cCpLineSize];
    char mode[cCpLineSize];
    char spare[cCpLineSize];
};

/* ---- sections of the configuration page */
int SectionGeneralInformation(int item, char *label, char *value, int width, qvLanguage_t language);
int SectionUsbPrinterInformation(int item, char *label, char *value, int width, qvLanguage_t language);
int SectionSecuritySettings(int item, char *label, char *value, int width, qvLanguage_t language);
int SectionNetworkStatisticsEthernet(int item, char *label, char *value, int width, qvLanguage_t language);
int SectionProtocolTcpIp(int item, char *label, char *value, int width, qvLanguage_t language);
int SectionProtocolIPv4(int item, char *label, char *value, int width, qvLanguage_t language);
int SectionProtocolIPv6(int item, char *label, char *value, int width, qvLanguage_t language);

/* ---- sections of the security pages */
int SecurityPageSectionSecuritySettings(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionIDCertificate(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionCACertificate(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionWirelessInformation(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionLocalAddresses(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionAnnouncementAgent(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSection8021XErrorLog(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionIkeStats(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionIpsecStats(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionXcastRules(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionIpsecRules(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionActiveRules(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionSaTable(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionIsakmpTable(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionIpsecErrorLog(int item, char *label, char *value, int width, qvLanguage_t language);
int SecurityPageSectionNetworkServices(int item, char *label, char *value, int width, qvLanguage_t language);

/* ---- the security snapshots: rebuilt at a page's first break request, read by its lines;
 * both under one lock so that one page shows one configuration */
void cpSecurityLock(void);
void cpSecurityUnlock(void);
bool cpIpsecActive(void);
void cpRebuildRules(void);
void cpRebuildSaTables(void);
void cpRebuildDot1xLog(void);
int cpSaPageCount(void);

#endif
