// The media tables: their rows, the first-match rules of every look-up, the setters and the
// bounded custom range names. The tables are class-wide: each test puts them back as they were.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ippMedia.h"

class IppPrinter {};

namespace {

class Media : public ::testing::Test {
protected:
    // The rows are copied byte by byte. The names of rows 0 and 1 are saved as text as well,
    // because setIppMediaName overwrites their characters in place and a copied row would not
    // bring them back.
    void SetUp() override
    {
        memcpy(sizes, IppMedia::qvIppMediaSizeTable, sizeof sizes);
        memcpy(types, IppMedia::qvIppMediaTypeTable, sizeof types);
        memcpy(trays, IppMedia::qvIppTrayNameAndBitTable, sizeof trays);
        customMin = media.getIppMediaSizeName(0);
        customMax = media.getIppMediaSizeName(1);
    }
    // The names go back through the setter, which cuts at 36 and 35 characters. The initial names
    // have exactly those lengths (11 + 25 and 11 + 24), so nothing is lost on the way.
    void TearDown() override
    {
        media.setIppMediaName(0, customMin.c_str());
        media.setIppMediaName(1, customMax.c_str());
        memcpy(IppMedia::qvIppMediaSizeTable, sizes, sizeof sizes);
        memcpy(IppMedia::qvIppMediaTypeTable, types, sizeof types);
        memcpy(IppMedia::qvIppTrayNameAndBitTable, trays, sizeof trays);
    }
    // Declared before media, which is initialised from it.
    IppPrinter printer;
    IppMedia media{printer};
    // The three arrays take their lengths from the class's own row counts, so the sizeof copies in
    // SetUp and TearDown cover whole tables even after rows are added.
    IppMediaSizeRow sizes[IppMedia::cMediaSizeRows];
    IppMediaTypeRow types[IppMedia::cMediaTypeRows];
    IppTrayRow trays[IppMedia::cTrayRows];
    std::string customMin, customMax;
};

TEST_F(Media, InitialRows)
{
    // The padding spaces fill each name up to the longest text its buffer takes, 36 characters for
    // row 0 and 35 for row 1.
    EXPECT_EQ(customMin, "custom_min_" + std::string(25, ' '));
    EXPECT_EQ(customMax, "custom_max_" + std::string(24, ' '));
    for (int row = 0; row < IppMedia::cMediaSizeRows; row++) {
        SCOPED_TRACE(row);
        EXPECT_EQ(media.getMediaTopMargin(row), 50u);
        EXPECT_EQ(media.getMediaBottomMargin(row), 50u);
        EXPECT_EQ(media.getMediaRightMargin(row), 50u);
        EXPECT_EQ(media.getMediaLeftMargin(row), 50u);
        EXPECT_EQ(media.getFeedDirectionEnum(row), 0);
        EXPECT_EQ(media.getFeedOrientation(row), 0);
        EXPECT_EQ(media.getMedaiSourceSupportedForMedaiSize(row), 0u);
    }
    // Sizes are in hundredths of a millimetre: 8.5 inches are 215.9 mm, hence 21590 for LETTER.
    // Code 0 is shared by rows 0, 1, 40 and 43, which is why a look-up by code depends on row
    // order. ipp is null for the two custom rows, whose names are checked above.
    struct Size {
        int row;
        uint32_t code;
        const char *pjl, *ipp;
        uint32_t width, height;
    } rows[] = {
        {0, 0, "CUSTOM", nullptr, 3590, 6000},
        {1, 0, "CUSTOM", nullptr, 15118, 22204},
        {2, 2, "LETTER", "na_letter_8.5x11in", 21590, 27940},
        {11, 26, "A4", "iso_a4_210x297mm", 21000, 29700},
        {40, 0, "Oficio216x340", "na_oficio_8.5x13.4in", 21590, 34036},
        {43, 0, "Chou4Envelope", "jpn_chou4_90x205mm", 9000, 20500},
    };
    for (const Size &s : rows) {
        SCOPED_TRACE(s.row);
        EXPECT_EQ(media.getPjlEnumValue(s.row), s.code);
        EXPECT_STREQ(media.getPrnPjlStr(s.row), s.pjl);
        if (s.ipp != nullptr) {
            EXPECT_STREQ(media.getIppMediaSizeName(s.row), s.ipp);
        }
        EXPECT_EQ(media.getMediaWidth(s.row), s.width);
        EXPECT_EQ(media.getMediaHight(s.row), s.height);
    }
    for (int row = 0; row < IppMedia::cMediaTypeRows; row++) {
        SCOPED_TRACE(row);
        // A type name either begins with "com.qv." or holds no dot at all. rfind with position 0
        // matches at the start of the text only.
        EXPECT_EQ(std::string(media.getIppMediaTypeName(row)).rfind("com.qv.", 0) == 0 ||
                      strchr(media.getIppMediaTypeName(row), '.') == nullptr,
                  true);
        EXPECT_NE(media.getMediaTypePjlStr(row)[0], '\0');
        EXPECT_EQ(IppMedia::qvIppMediaTypeTable[row].supportedSources, 0u);
    }
    // The first 16 rows have a bit each; the last seven repeat bits of earlier rows, being further
    // names of the same trays. The bits 0x200 to 0x1000 belong to no row.
    const uint32_t bits[IppMedia::cTrayRows] = {0x1,   0x2,    0x4,    0x8,    0x10,    0x20,    0x40,    0x80,
                                                0x100, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000,
                                                0x1,   0x1,    0x2,    0x4,    0x8,     0x10,    0x20};
    for (int row = 0; row < IppMedia::cTrayRows; row++)
        EXPECT_EQ(IppMedia::qvIppTrayNameAndBitTable[row].bit, bits[row]) << row;
}

TEST_F(Media, FirstMatchLookups)
{
    EXPECT_EQ(std::string(media.getIppMediaSizeNameByEnum(0)), customMin) << "row 0, never a later row with code 0";
    EXPECT_STREQ(media.getIppMediaSizeNameByEnum(26), "iso_a4_210x297mm");
    EXPECT_STREQ(media.getIppMediaSizeNameByEnum(999), "");
    // Row 0's width; row 1, which also has code 0, would give 15118.
    EXPECT_EQ(media.getMediaWidthByEnum(0), 3590u);
    EXPECT_EQ(media.getMediaHightByEnum(3), 35560u);
    // An unknown code gives 0 here and an empty name above, so callers have to tell 0 from a real
    // measure.
    EXPECT_EQ(media.getMediaWidthByEnum(999), 0u);
    EXPECT_EQ(media.getMediaHightByEnum(999), 0u);

    // The whole keyword is compared, with case: "stationery-bond" gives row 6 although row 0 holds
    // its beginning, and "Stationery" gives -1. Row 47 repeats "stationery-bond" and is not
    // reached by this look-up.
    struct Type {
        const char *keyword;
        int row;
    } types[] = {{"stationery-bond", 6},          {"stationery-colored", 8}, {"stationery", 0},  {"cardGlossy", 27},
                 {"com.qv.cardstock-glossy", 30}, {"tab-stock", 46},         {"Stationery", -1}, {"", -1}};
    for (const Type &t : types)
        EXPECT_EQ(media.getMediaTypeTableIndex(t.keyword), t.row) << t.keyword;
    EXPECT_STREQ(media.getQvMediaTypeName(30), "Card Glossy");
    EXPECT_STREQ(media.getMediaTypePjlStr(39), "PLAIN");

    // The overload with a second argument searches the PJL names, the one without it the IPP
    // names. Neither finds a name of the other kind, as the last two rows show. "CUSTOM" stands in
    // rows 0 and 1 and gives 0.
    struct Size {
        const char *name;
        bool pjlForm;
        int row;
    } sizes[] = {{"LETTER", true, 2},
                 {"na_letter_8.5x11in", false, 2},
                 {"letter", true, -1},
                 {"CUSTOM", true, 0},
                 {"A4", true, 11},
                 {"iso_a4_210x297mm", false, 11},
                 {"na_letter_8.5x11in", true, -1},
                 {"LETTER", false, -1}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.pjlForm ? media.getMediaSizeTableIndex(s.name, 0) : media.getMediaSizeTableIndex(s.name), s.row);
    }

    // Three rows carry bit 0x1, and the first of them supplies the name. An unknown bit gives a
    // null pointer, unlike the empty text of the size look-up, while an unknown tray name gives
    // the bit value 0.
    EXPECT_STREQ(media.getMediaSourceNameByBit(0x1), "tray-1");
    EXPECT_STREQ(media.getMediaSourceNameByBit(0x80000), "auto");
    EXPECT_EQ(media.getMediaSourceNameByBit(0x200), nullptr) << "an unused bit";
    EXPECT_EQ(media.getMediaSourceBitByName("Tray1"), 0x1u);
    EXPECT_EQ(media.getMediaSourceBitByName("MultiPurpose_Tray"), 0x1u);
    EXPECT_EQ(media.getMediaSourceBitByName("Tray6"), 0x20u);
    EXPECT_EQ(media.getMediaSourceBitByName("tray-15"), 0x40000u);
    EXPECT_EQ(media.getMediaSourceBitByName("tray-16"), 0u);
    EXPECT_EQ(media.getMediaSourceBitByName("TRAY1"), 0u);
}

TEST_F(Media, FeedWords)
{
    // Each word goes to both setters, so a word that is valid for one is an unknown word for the
    // other.
    struct Case {
        const char *word;
        uint8_t direction;
        const char *directionText;
        uint8_t orientation;
    } cases[] = {
        {"ShortEdgeFirst", 3, "short-edge-first", 0},
        {"LongEdgeFirst", 4, "long-edge-first", 0},
        {"shortedgefirst", 0, "", 0},
        {"Portrait", 0, "", 3},
        {"Landscape", 0, "", 4},
        {"landscape", 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // Both fields get a nonzero value first. An unknown word then visibly resets its field to
        // 0 instead of leaving the old value: "Portrait" turns the direction from 4 to 0 and its
        // text to "".
        media.setFeedDirection(5, "LongEdgeFirst");
        media.setFeedOrientation(5, "Portrait");
        media.setFeedDirection(5, c.word);
        media.setFeedOrientation(5, c.word);
        EXPECT_EQ(media.getFeedDirectionEnum(5), c.direction);
        EXPECT_STREQ(media.getFeedDirection(5), c.directionText);
        EXPECT_EQ(media.getFeedOrientation(5), c.orientation);
    }
}

TEST_F(Media, SettersAndTrays)
{
    media.setMediaWidth(7, 1234);
    media.setMediaHight(7, 5678);
    media.setMediaTopMargin(7, 1);
    media.setMediaBottomMargin(7, 2);
    media.setMediaRightMargin(7, 3);
    media.setMediaLeftMargin(7, 4);
    EXPECT_EQ(media.getMediaWidth(7), 1234u);
    EXPECT_EQ(media.getMediaHight(7), 5678u);
    // Four different digits in one number, 1*1000 + 2*100 + 3*10 + 4, so two margins swapped
    // between setter and getter would change the sum.
    EXPECT_EQ(media.getMediaTopMargin(7) * 1000 + media.getMediaBottomMargin(7) * 100 +
                  media.getMediaRightMargin(7) * 10 + media.getMediaLeftMargin(7),
              1234u);
    EXPECT_EQ(media.getMediaWidth(6), 21590u) << "the neighbour row is untouched";

    // Trays add up as bits: 0x2 for "tray-2" and 0x1 for "Tray1" make 0x3. An unknown tray adds
    // nothing, and an unknown size changes no row.
    media.setMediaSizeSuppInTrays("iso_a4_210x297mm", "tray-2");
    media.setMediaSizeSuppInTrays("iso_a4_210x297mm", "Tray1");
    media.setMediaSizeSuppInTrays("iso_a4_210x297mm", "no-such-tray");
    media.setMediaSizeSuppInTrays("no-such-size", "tray-3");
    EXPECT_EQ(media.getMedaiSourceSupportedForMedaiSize(11), 0x3u);
    for (int row = 0; row < IppMedia::cMediaSizeRows; row++)
        if (row != 11) {
            EXPECT_EQ(media.getMedaiSourceSupportedForMedaiSize(row), 0u) << row;
        }

    // "auto" is 0x80000 and "tray-9" is 0x100, together 0x80100. Only the first row of a repeated
    // keyword receives them.
    media.setMediaTypeSuppInTrays("stationery-bond", "auto");
    media.setMediaTypeSuppInTrays("stationery-bond", "tray-9");
    media.setMediaTypeSuppInTrays("no-such-type", "tray-1");
    EXPECT_EQ(IppMedia::qvIppMediaTypeTable[6].supportedSources, 0x80100u);
    EXPECT_EQ(IppMedia::qvIppMediaTypeTable[47].supportedSources, 0u) << "the later row of the same keyword";

    media.setPrnPjlStr(3, "LEGALISH");
    EXPECT_STREQ(media.getPrnPjlStr(3), "LEGALISH");
    // The look-up reads the changed table, so a renamed size is found by its new name at once.
    EXPECT_EQ(media.getMediaSizeTableIndex("LEGALISH", 0), 3);
    // 100 characters are cut to 63, and the terminator follows them.
    std::string longName(100, 'P');
    media.setPrnPjlStr(3, longName.c_str());
    EXPECT_EQ(std::string(media.getPrnPjlStr(3)), std::string(63, 'P'));
    EXPECT_EQ(media.getPjlEnumValue(4), 1u) << "the next row is untouched";
}

// The printer's custom range names are cut to the buffers of rows 0 and 1.
TEST_F(Media, CustomRangeNamesStayInTheirBuffers)
{
    // The cases try each limit from both sides: 36 characters fit row 0 and 41 are cut to 36, 35
    // fit row 1 and 80 are cut to 35. An empty name is stored as it is.
    struct Case {
        int row;
        std::string text;
        std::string stored;
    } cases[] = {
        {0, "custom_min_3.5x5in", "custom_min_3.5x5in"},
        {1, "custom_max_8.5x14in", "custom_max_8.5x14in"},
        {0, std::string(36, 'a'), std::string(36, 'a')},
        {0, std::string(37, 'a') + "tail", std::string(36, 'a')},
        {1, std::string(35, 'b'), std::string(35, 'b')},
        {1, std::string(80, 'b'), std::string(35, 'b')},
        {0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        media.setIppMediaName(c.row, c.text.c_str());
        EXPECT_EQ(std::string(media.getIppMediaSizeName(c.row)), c.stored);
        // Searching for the stored text, not the given one, shows that a cut name still leads back
        // to its own row.
        EXPECT_EQ(media.getMediaSizeTableIndex(c.stored.c_str()), c.row);
    }
    // Row 0 is written first and checked only after row 1 has taken an overlong name, so an
    // overrun between the two would show.
    media.setIppMediaName(0, "custom_min_1x1in");
    media.setIppMediaName(1, std::string(200, 'z').c_str());
    EXPECT_STREQ(media.getIppMediaSizeName(0), "custom_min_1x1in") << "row 1's name does not reach row 0's";
    media.setIppMediaName(2, "na_other_1x1in");
    EXPECT_STREQ(media.getIppMediaSizeName(2), "na_letter_8.5x11in") << "only rows 0 and 1 are written";
}

} // namespace
