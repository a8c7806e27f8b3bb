// The media tables of the IPP server and their look-ups.
#include "ippMedia.h"

#include <string.h>

namespace {

// The names of the printer's custom size range, written by the printer object.
char customMinName[IppMedia::cCustomMinNameLength + 1] = "custom_min_                         ";
char customMaxName[IppMedia::cCustomMaxNameLength + 1] = "custom_max_                        ";

void copyCut(char *destination, size_t capacity, const char *text)
{
    size_t n = text == nullptr ? 0 : strnlen(text, capacity);
    if (n > 0)
        memcpy(destination, text, n);
    destination[n] = '\0';
}

} // namespace

// Every size starts with margins of 0.5 mm, no feed values and no trays.
IppMediaSizeRow IppMedia::qvIppMediaSizeTable[IppMedia::cMediaSizeRows] = {
    {0, "CUSTOM", customMinName, 3590, 6000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "CUSTOM", customMaxName, 15118, 22204, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {2, "LETTER", "na_letter_8.5x11in", 21590, 27940, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {3, "LEGAL", "na_legal_8.5x14in", 21590, 35560, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {1, "EXECUTIVE", "na_executive_7.25x10.5in", 18415, 26670, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {15, "STATEMENT", "na_invoice_5.5x8.5in", 13970, 21590, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {10, "EIGHTPOINT5X13", "na_foolscap_8.5x13in", 21590, 33020, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {78, "THREEBYFIVE", "na_index-3x5_3x5in", 7620, 12700, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {74, "FOURBYSIX", "na_index-4x6_4x6in", 10160, 15240, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {122, "FIVEBYSEVEN", "na_5x7_5x7in", 12700, 17780, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {75, "FIVEBYEIGHT", "na_index-5x8_5x8in", 12700, 20320, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {26, "A4", "iso_a4_210x297mm", 21000, 29700, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {25, "A5", "iso_a5_148x210mm", 14800, 21000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {24, "A6", "iso_a6_105x148mm", 10500, 14800, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {36, "RA4", "iso_ra4_215x305mm", 21500, 30500, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {45, "JISB5", "jis_b5_182x257mm", 18200, 25700, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {44, "JISB6", "jis_b6_128x182mm", 12800, 18200, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {34, "SIXTEENK195X270", "prc_16k_195x270mm", 19500, 27000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {89, "SIXTEENK184X260", "prc_16k_184x260mm", 18400, 26000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {17, "ROC16K", "roc_16k_7.75x10.75in", 19685, 27305, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "JPOST", "jpn_hagaki_100x148mm", 10000, 14800, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {72, "JPOSTD", "jpn_oufuku_148x200mm", 14800, 20000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {102, "COM9", "na_number-9_3.875x8.875in", 9842, 22542, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {81, "COM10", "na_number-10_4.125x9.5in", 10477, 24130, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {80, "MONARCH", "na_monarch_3.875x7.5in", 9842, 19050, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {100, "B5", "iso_b5_176x250mm", 17600, 25000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {91, "C5", "iso_c5_162x229mm", 16200, 22900, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "C6", "iso_c6_114x162mm", 11400, 16200, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {90, "DL", "iso_dl_110x220mm", 11000, 22000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {27, "A3", "iso_a3_297x420mm", 29700, 42000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {6, "LEDGER", "na_ledger_11x17in", 27940, 43180, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {120, "TWELVEX18", "na_arch-b_12x18in", 30480, 45720, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {39, "RA3", "iso_ra3_305x430mm", 30500, 43000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {38, "SRA3", "iso_sra3_320x450mm", 32000, 45000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {37, "SRA4", "iso_sra4_225x320mm", 22500, 32000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {46, "JISB4", "jis_b4_257x364mm", 25700, 36400, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {19, "ROC8K", "roc_8k_10.75x15.5in", 27305, 39370, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "HUNDREDBYONEFIFTY", "om_small-photo_100x150mm", 10000, 15000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "EIGHTK270X390", "prc_8k_270x390mm", 27000, 39000, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "EIGHTK260X368", "prc_8k_260x368mm", 26000, 36800, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "Oficio216x340", "na_oficio_8.5x13.4in", 21590, 34036, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "THREEPOINTFIVEBYFIVE", "oe_photo-l_3.5x5in", 8890, 12700, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "Chou3Envelope", "jpn_chou3_120x235mm", 12000, 23500, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
    {0, "Chou4Envelope", "jpn_chou4_90x205mm", 9000, 20500, 50, 50, 50, 50, 0, 0, {0, 0}, 0},
};

// Rows 18, 20, 22 to 26, 28, 29, 31, 32, 35 to 38, 42 and 49 to 51 are the maker's own paper
// products, under neutral names of this firmware.
IppMediaTypeRow IppMedia::qvIppMediaTypeTable[IppMedia::cMediaTypeRows] = {
    {"Plain", "stationery", "PLAIN", 0},
    {"Preprinted", "stationery-preprinted", "PREPRINTED", 0},
    {"Letterhead", "stationery-letterhead", "LETTERHEAD", 0},
    {"Transparency", "transparency", "TRANSPARENCY", 0},
    {"Prepunched", "stationery-prepunched", "PREPUNCHED", 0},
    {"Labels", "labels", "LABELS", 0},
    {"Bond", "stationery-bond", "BOND", 0},
    {"Recycled", "com.qv.recycled", "RECYCLED", 0},
    {"Color", "stationery-colored", "COLOR", 0},
    {"Light", "stationery-lightweight", "LIGHT", 0},
    {"Heavy", "stationery-heavyweight", "HEAVY", 0},
    {"Card Stock", "cardstock", "CARDSTOCK", 0},
    {"Rough", "com.qv.rough", "ROUGH", 0},
    {"Envelope", "envelope", "ENVELOPE", 0},
    {"Gloss", "photographic-semi-gloss", "GLOSSY", 0},
    {"Heavy Gloss", "photographic-high-gloss", "HEAVYGLOSSY", 0},
    {"Gloss Film", "photographic-film", "TOUGHPAPER", 0},
    {"Extra Heavy", "com.qv.extra-heavy", "EXTRAHEAVY", 0},
    {"Brochure Gloss 120", "com.qv.brochure-gloss-120", "BROCHGLOSS120", 0},
    {"Extra Heavy Gloss", "com.qv.extra-heavy-gloss", "EXTRAHEAVYGLOSSY", 0},
    {"Brochure Gloss 150", "com.qv.brochure-gloss-150", "BROCHGLOSS150", 0},
    {"Mid Weight", "com.qv.midweight", "MIDWEIGHTTYPE", 0},
    {"Brochure Gloss 200", "com.qv.brochure-gloss-200", "BROCHGLOSS200", 0},
    {"Brochure Matte 120", "com.qv.brochure-matte-120", "BROCHMATTE120", 0},
    {"Brochure Matte 150", "com.qv.brochure-matte-150", "BROCHMATTE150", 0},
    {"Brochure Matte 200", "com.qv.brochure-matte-200", "BROCHMATTE200", 0},
    {"Cover Gloss 250", "com.qv.cover-gloss-250", "COVERGLOSS250", 0},
    {"Card Glossy", "cardGlossy", "CARDGLOSSYTYPE", 0},
    {"Cover Matte 250", "com.qv.cover-matte-250", "COVERMATTE250", 0},
    {"Photo Gloss 180", "com.qv.photo-gloss-180", "PHOTOGLOSS180", 0},
    {"Card Glossy", "com.qv.cardstock-glossy", "CARDGLOSSYTYPE", 0},
    {"Photo Satin 180", "com.qv.photo-satin-180", "PHOTOSATIN180", 0},
    {"Photo Matte 180", "com.qv.photo-matte-180", "PHOTOMATTE180", 0},
    {"none", "com.qv.shelf-edge-label", "SHELFEDGELABELS", 0},
    {"Intermediate", "com.qv.intermediate", "INTERMEDIATE", 0},
    {"Premium Plain 90", "com.qv.premium-plain-90", "PREMIUMPLAIN90", 0},
    {"Premium Plain 100", "com.qv.premium-plain-100", "PREMIUMPLAIN100", 0},
    {"Film Clear", "com.qv.film-clear", "FILMCLEAR", 0},
    {"Film Opaque", "com.qv.film-opaque", "FILMOPAQUE", 0},
    {"Matte", "photographic-matte", "PLAIN", 0},
    {"MatteBrochure", "com.qv.matte-brochure", "BROCHMATTE", 0},
    {"MatteCover", "com.qv.matte-cover", "COVERMATTE", 0},
    {"Waterproof Paper", "com.qv.waterproof", "WATERPROOF", 0},
    {"HeavyEnvelope", "envelope-heavyweight", "HEAVYENVELOPE", 0},
    {"HeavyRough", "com.qv.heavy-rough", "HEAVYROUGH", 0},
    {"Vellum", "stationery-fine", "VELLUM", 0},
    {"TabStock", "tab-stock", "TAB", 0},
    {"Bond", "stationery-bond", "BOND", 0},
    {"Color", "stationery-colored", "COLOR", 0},
    {"Postcard Gloss", "com.qv.postcard-gloss", "POSTCARDGLOSS", 0},
    {"Postcard Matte", "com.qv.postcard-matte", "POSTCARDMATTE", 0},
    {"Label Sheet Clear", "com.qv.label-clear", "none", 0},
};

IppTrayRow IppMedia::qvIppTrayNameAndBitTable[IppMedia::cTrayRows] = {
    {"tray-1", 0x1},
    {"tray-2", 0x2},
    {"tray-3", 0x4},
    {"tray-4", 0x8},
    {"tray-5", 0x10},
    {"tray-6", 0x20},
    {"tray-7", 0x40},
    {"tray-8", 0x80},
    {"tray-9", 0x100},
    {"tray-10", 0x2000},
    {"tray-11", 0x4000},
    {"tray-12", 0x8000},
    {"tray-13", 0x10000},
    {"tray-14", 0x20000},
    {"tray-15", 0x40000},
    {"auto", 0x80000},
    {"MultiPurpose_Tray", 0x1},
    {"Tray1", 0x1},
    {"Tray2", 0x2},
    {"Tray3", 0x4},
    {"Tray4", 0x8},
    {"Tray5", 0x10},
    {"Tray6", 0x20},
};

// ---- types

const char *IppMedia::getQvMediaTypeName(int row) const { return qvIppMediaTypeTable[row].qvMediaTypeName; }

const char *IppMedia::getIppMediaTypeName(int row) const { return qvIppMediaTypeTable[row].ippMediaTypeName; }

const char *IppMedia::getMediaTypePjlStr(int row) const { return qvIppMediaTypeTable[row].pjlMediaType; }

int IppMedia::getMediaTypeTableIndex(const char *keyword) const
{
    if (keyword == nullptr)
        return -1;
    for (int row = 0; row < cMediaTypeRows; row++)
        if (strcmp(qvIppMediaTypeTable[row].ippMediaTypeName, keyword) == 0)
            return row;
    return -1;
}

void IppMedia::setMediaTypeSuppInTrays(const char *keyword, const char *trayName)
{
    int row = getMediaTypeTableIndex(keyword);
    if (row >= 0)
        qvIppMediaTypeTable[row].supportedSources |= getMediaSourceBitByName(trayName);
}

// ---- sizes

const char *IppMedia::getPrnPjlStr(int row) const { return qvIppMediaSizeTable[row].pjlPaperName; }

void IppMedia::setPrnPjlStr(int row, const char *text)
{
    copyCut(qvIppMediaSizeTable[row].pjlPaperName, sizeof qvIppMediaSizeTable[row].pjlPaperName - 1, text);
}

const char *IppMedia::getIppMediaSizeName(int row) const { return qvIppMediaSizeTable[row].ippMediaSizeName; }

void IppMedia::setIppMediaName(int row, const char *text)
{
    if (row == 0)
        copyCut(customMinName, cCustomMinNameLength, text);
    else if (row == 1)
        copyCut(customMaxName, cCustomMaxNameLength, text);
}

const char *IppMedia::getIppMediaSizeNameByEnum(uint32_t pjlCode) const
{
    for (int row = 0; row < cMediaSizeRows; row++)
        if (qvIppMediaSizeTable[row].pjlSizeCode == pjlCode)
            return qvIppMediaSizeTable[row].ippMediaSizeName;
    return "";
}

uint32_t IppMedia::getMediaWidth(int row) const { return qvIppMediaSizeTable[row].width; }

uint32_t IppMedia::getMediaHight(int row) const { return qvIppMediaSizeTable[row].height; }

void IppMedia::setMediaWidth(int row, uint32_t value) { qvIppMediaSizeTable[row].width = value; }

void IppMedia::setMediaHight(int row, uint32_t value) { qvIppMediaSizeTable[row].height = value; }

uint32_t IppMedia::getMediaWidthByEnum(uint32_t pjlCode) const
{
    for (int row = 0; row < cMediaSizeRows; row++)
        if (qvIppMediaSizeTable[row].pjlSizeCode == pjlCode)
            return qvIppMediaSizeTable[row].width;
    return 0;
}

uint32_t IppMedia::getMediaHightByEnum(uint32_t pjlCode) const
{
    for (int row = 0; row < cMediaSizeRows; row++)
        if (qvIppMediaSizeTable[row].pjlSizeCode == pjlCode)
            return qvIppMediaSizeTable[row].height;
    return 0;
}

uint32_t IppMedia::getPjlEnumValue(int row) const { return qvIppMediaSizeTable[row].pjlSizeCode; }

uint32_t IppMedia::getMediaTopMargin(int row) const { return qvIppMediaSizeTable[row].topMargin; }

uint32_t IppMedia::getMediaBottomMargin(int row) const { return qvIppMediaSizeTable[row].bottomMargin; }

uint32_t IppMedia::getMediaRightMargin(int row) const { return qvIppMediaSizeTable[row].rightMargin; }

uint32_t IppMedia::getMediaLeftMargin(int row) const { return qvIppMediaSizeTable[row].leftMargin; }

void IppMedia::setMediaTopMargin(int row, uint32_t value) { qvIppMediaSizeTable[row].topMargin = value; }

void IppMedia::setMediaBottomMargin(int row, uint32_t value) { qvIppMediaSizeTable[row].bottomMargin = value; }

void IppMedia::setMediaRightMargin(int row, uint32_t value) { qvIppMediaSizeTable[row].rightMargin = value; }

void IppMedia::setMediaLeftMargin(int row, uint32_t value) { qvIppMediaSizeTable[row].leftMargin = value; }

const char *IppMedia::getFeedDirection(int row) const
{
    switch (qvIppMediaSizeTable[row].feedDirection) {
    case 3: return "short-edge-first";
    case 4: return "long-edge-first";
    default: return "";
    }
}

uint8_t IppMedia::getFeedDirectionEnum(int row) const { return qvIppMediaSizeTable[row].feedDirection; }

void IppMedia::setFeedDirection(int row, const char *word)
{
    uint8_t value = 0;
    if (word != nullptr && strcmp(word, "ShortEdgeFirst") == 0)
        value = 3;
    else if (word != nullptr && strcmp(word, "LongEdgeFirst") == 0)
        value = 4;
    qvIppMediaSizeTable[row].feedDirection = value;
}

uint8_t IppMedia::getFeedOrientation(int row) const { return qvIppMediaSizeTable[row].feedOrientation; }

void IppMedia::setFeedOrientation(int row, const char *word)
{
    uint8_t value = 0;
    if (word != nullptr && strcmp(word, "Portrait") == 0)
        value = 3;
    else if (word != nullptr && strcmp(word, "Landscape") == 0)
        value = 4;
    qvIppMediaSizeTable[row].feedOrientation = value;
}

int IppMedia::getMediaSizeTableIndex(const char *pjlPaperName, int) const
{
    if (pjlPaperName == nullptr)
        return -1;
    for (int row = 0; row < cMediaSizeRows; row++)
        if (strcmp(qvIppMediaSizeTable[row].pjlPaperName, pjlPaperName) == 0)
            return row;
    return -1;
}

int IppMedia::getMediaSizeTableIndex(const char *ippName) const
{
    if (ippName == nullptr)
        return -1;
    for (int row = 0; row < cMediaSizeRows; row++)
        if (strcmp(qvIppMediaSizeTable[row].ippMediaSizeName, ippName) == 0)
            return row;
    return -1;
}

void IppMedia::setMediaSizeSuppInTrays(const char *ippSizeName, const char *trayName)
{
    int row = getMediaSizeTableIndex(ippSizeName);
    if (row >= 0)
        qvIppMediaSizeTable[row].supportedSources |= getMediaSourceBitByName(trayName);
}

uint32_t IppMedia::getMedaiSourceSupportedForMedaiSize(int row) const
{
    return qvIppMediaSizeTable[row].supportedSources;
}

// ---- sources

uint32_t IppMedia::getMediaSourceBitByName(const char *trayName) const
{
    if (trayName == nullptr)
        return 0;
    for (int row = 0; row < cTrayRows; row++)
        if (strcmp(qvIppTrayNameAndBitTable[row].name, trayName) == 0)
            return qvIppTrayNameAndBitTable[row].bit;
    return 0;
}

const char *IppMedia::getMediaSourceNameByBit(uint32_t bit) const
{
    for (int row = 0; row < cTrayRows; row++)
        if (qvIppTrayNameAndBitTable[row].bit == bit)
            return qvIppTrayNameAndBitTable[row].name;
    return nullptr;
}
