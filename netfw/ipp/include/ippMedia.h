/*
 * The media vocabulary of the IPP server: the sizes, types and sources (trays) with their IPP
 * keywords, the printer's own names and PJL words, and the dimensions, margins, feed and trays
 * of each. The three tables are class-wide: a row adapted for one printer object is seen by all.
 * Rows are addressed by index (stable); callers pass valid indexes. Every search is exact and
 * case-sensitive, runs from row 0 and takes the first match. Only the IPP task uses them.
 */
#ifndef IPP_MEDIA_H
#define IPP_MEDIA_H

#include <stdint.h>

class IppPrinter;

struct IppMediaSizeRow {
    uint32_t pjlSizeCode; /* the printer's paper code, 0 when none */
    char pjlPaperName[64];
    const char *ippMediaSizeName; /* rows 0 and 1: the writable custom range names */
    uint32_t width; /* hundredths of a millimetre, like the margins */
    uint32_t height;
    uint32_t topMargin;
    uint32_t bottomMargin;
    uint32_t rightMargin;
    uint32_t leftMargin;
    uint8_t feedDirection; /* 0 unknown, 3 short edge first, 4 long edge first */
    uint8_t feedOrientation; /* 0 unknown, 3 portrait, 4 landscape */
    uint8_t spare[2];
    uint32_t supportedSources; /* tray bits */
};

struct IppMediaTypeRow {
    char qvMediaTypeName[64];
    const char *ippMediaTypeName;
    char pjlMediaType[64];
    uint32_t supportedSources;
};

struct IppTrayRow {
    char name[64];
    uint32_t bit;
};

class IppMedia {
public:
    static constexpr int cMediaSizeRows = 44;
    static constexpr int cMediaTypeRows = 52;
    static constexpr int cTrayRows = 23;
    /* Rows 0 and 1: the printer's custom size range, with writable names of these lengths. */
    static constexpr int cCustomMinNameLength = 36;
    static constexpr int cCustomMaxNameLength = 35;

    static IppMediaSizeRow qvIppMediaSizeTable[cMediaSizeRows];
    static IppMediaTypeRow qvIppMediaTypeTable[cMediaTypeRows];
    static IppTrayRow qvIppTrayNameAndBitTable[cTrayRows];

    explicit IppMedia(IppPrinter &printer) : printer_(printer) {}
    virtual ~IppMedia() {}

    IppPrinter &printer() const { return printer_; }

    /* Types. */
    const char *getQvMediaTypeName(int row) const;
    const char *getIppMediaTypeName(int row) const;
    const char *getMediaTypePjlStr(int row) const;
    int getMediaTypeTableIndex(const char *keyword) const;
    void setMediaTypeSuppInTrays(const char *keyword, const char *trayName);

    /* Sizes. */
    const char *getPrnPjlStr(int row) const;
    /* Cut to the 63 characters the row holds. */
    void setPrnPjlStr(int row, const char *text);
    const char *getIppMediaSizeName(int row) const;
    /* Rows 0 and 1 only, cut to their 36 and 35 characters; other rows are left alone. */
    void setIppMediaName(int row, const char *text);
    const char *getIppMediaSizeNameByEnum(uint32_t pjlCode) const;
    uint32_t getMediaWidth(int row) const;
    uint32_t getMediaHight(int row) const;
    void setMediaWidth(int row, uint32_t value);
    void setMediaHight(int row, uint32_t value);
    uint32_t getMediaWidthByEnum(uint32_t pjlCode) const;
    uint32_t getMediaHightByEnum(uint32_t pjlCode) const;
    uint32_t getPjlEnumValue(int row) const;
    uint32_t getMediaTopMargin(int row) const;
    uint32_t getMediaBottomMargin(int row) const;
    uint32_t getMediaRightMargin(int row) const;
    uint32_t getMediaLeftMargin(int row) const;
    void setMediaTopMargin(int row, uint32_t value);
    void setMediaBottomMargin(int row, uint32_t value);
    void setMediaRightMargin(int row, uint32_t value);
    void setMediaLeftMargin(int row, uint32_t value);
    const char *getFeedDirection(int row) const;
    uint8_t getFeedDirectionEnum(int row) const;
    void setFeedDirection(int row, const char *word);
    uint8_t getFeedOrientation(int row) const;
    void setFeedOrientation(int row, const char *word);
    /* By PJL paper name (the integer only selects this form) or by IPP name; -1 when none. */
    int getMediaSizeTableIndex(const char *pjlPaperName, int) const;
    int getMediaSizeTableIndex(const char *ippName) const;
    void setMediaSizeSuppInTrays(const char *ippSizeName, const char *trayName);
    uint32_t getMedaiSourceSupportedForMedaiSize(int row) const;

    /* Sources. */
    uint32_t getMediaSourceBitByName(const char *trayName) const;
    const char *getMediaSourceNameByBit(uint32_t bit) const;

private:
    IppPrinter &printer_;
};

#endif
