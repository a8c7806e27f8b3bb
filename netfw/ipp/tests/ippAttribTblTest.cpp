// The IPP attribute table as the request parser and the response encoder rely on it, and the
// supported-attribute sets against it.
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ippApp.h"
#include "ippUtil.h"

namespace {

const int kRows = IppApp::cIppAttribTblSize;

// The rows that carry exactly this name.
std::vector<int> rowsNamed(const char *name)
{
    // Collected in table order and compared with case, so "ipp-fax-Supported" and
    // "ipp-fax-supported" are different names.
    std::vector<int> rows;
    for (int row = 0; row < kRows; row++)
        if (strcmp(IppApp::getAttribName(row), name) == 0)
            rows.push_back(row);
    return rows;
}

TEST(IppAttribTbl, RowsSortedByLengthWithTheirLengths)
{
    // Pins the size, so that adding or removing a row has to be a deliberate change here too.
    ASSERT_EQ(kRows, 244);
    for (int row = 0; row < kRows; row++) {
        SCOPED_TRACE(IppApp::getAttribName(row));
        // Bounded by the field, so a name without a terminator gives n = 64 and fails the next
        // line without running into the following data.
        size_t n = strnlen(IppApp::getAttribName(row), sizeof IppApp::ippAttribTbl[row].name);
        ASSERT_LT(n, sizeof IppApp::ippAttribTbl[row].name) << "terminated inside its 64 bytes";
        EXPECT_EQ(IppApp::getAttribLen(row), n);
        // Row 0 has no predecessor. Equal lengths may stand side by side in any order.
        if (row > 0) {
            EXPECT_LE(IppApp::getAttribLen(row - 1), IppApp::getAttribLen(row)) << "row " << row;
        }
    }
    // The ends of the order: "all" with 3 characters and
    // "landscape-orientation-requested-preferred" with 41.
    EXPECT_EQ(IppApp::getAttribLen(0), 3u);
    EXPECT_EQ(IppApp::getAttribLen(kRows - 1), 41u);
}

TEST(IppAttribTbl, EveryGroupAndBitOnce)
{
    // Maps each group, word and mask to the name that took it first, so that a clash can report
    // both names.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::string> seen;
    for (int row = 0; row < kRows; row++) {
        const char *name = IppApp::getAttribName(row);
        SCOPED_TRACE(name);
        uint32_t group = IppApp::getGrpBitmap(row);
        uint32_t bit = IppApp::getAttribBitmap(row);
        uint32_t word = ippAttribWord(bit), mask = ippAttribMask(bit);
        EXPECT_NE(mask, 0u);
        // Subtracting 1 flips the lowest set bit and those below it: 8 & 7 is 0, but 12 & 11
        // leaves 8, which betrays a second bit.
        EXPECT_EQ(mask & (mask - 1), 0u) << "one bit";
        // An IppBitmap has four words, so a larger number would index past its end.
        EXPECT_LE(word, 3u);
        auto key = std::make_tuple(group, word, mask);
        // emplace leaves an existing entry alone and returns it, so at names the earlier row when
        // fresh is false.
        auto [at, fresh] = seen.emplace(key, name);
        EXPECT_TRUE(fresh) << "shares its group, word and bit with " << at->second;
    }
}

TEST(IppAttribTbl, GroupsTagsAndLengths)
{
    // Groups are compared as whole values. 0x11 is one row that carries both 0x01 and 0x10, as
    // job-id does, while attributes-charset has a separate row for each.
    const std::set<uint32_t> groups = {0x01, 0x02, 0x03, 0x04, 0x08, 0x10, 0x11, 0x20, 0x30};
    const std::set<uint32_t> tags = {0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x34, 0x41,
                                     0x42, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x57};
    for (int row = 0; row < kRows; row++) {
        SCOPED_TRACE(IppApp::getAttribName(row));
        EXPECT_EQ(groups.count(IppApp::getGrpBitmap(row)), 1u);
        EXPECT_EQ(tags.count(IppApp::getValueTag(row)), 1u);
        EXPECT_GT(IppApp::getValueLen(row), 0);
        EXPECT_LE(IppApp::getValueLen(row), 1023);
        // The fixed-size syntaxes.
        switch (IppApp::getValueTag(row)) {
        case 0x21:
        case 0x23: EXPECT_EQ(IppApp::getValueLen(row), 4); break;
        case 0x22: EXPECT_EQ(IppApp::getValueLen(row), 1); break;
        case 0x31: EXPECT_EQ(IppApp::getValueLen(row), 11); break;
        case 0x32: EXPECT_EQ(IppApp::getValueLen(row), 9); break;
        // Ranges (0x33) aren't pinned to one size: job-media-sheets-completed has 4 and
        // job-impressions_supported has 8.
        default: break;
        }
    }
}

TEST(IppAttribTbl, NamesAndTheirRows)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> groups; // of the rows so named, in table order; empty: none
        uint32_t bit; // of the first row
        uint32_t tag;
        int32_t max;
    } cases[] = {
        {"all", {0x30}, 1, 0x44, 255},
        {"job-template", {0x30}, 2, 0x44, 255},
        {"job-description", {0x30}, 4, 0x44, 255},
        {"printer-description", {0x30}, 8, 0x44, 255},
        {"attributes-charset", {0x01, 0x10}, 0x800, 0x47, 63},
        {"attributes-natural-language", {0x01, 0x10}, 0x40000, 0x48, 63},
        {"job-hold-until", {0x03}, 0x2, 0x42, 255},
        {"job-id", {0x11}, 0x2, 0x21, 4},
        {"identify-actions", {0x01}, 0x10000001, 0x44, 255},
        {"printer-geo-location", {0x20}, 0x20000008, 0x57, 1023},
        {"printer-fax-modem-number", {0x20}, 0x30000040, 0x45, 254},
        {"media", {0x02}, 0x400, 0x44, 63},
        {"job-media-sheets-completed", {0x10}, 0x2000000, 0x33, 4},
        {"landscape-orientation-requested-preferred", {0x20}, 0x20000001, 0x23, 4},
        {"job-impressions_supported", {0x20}, 0x10000020, 0x33, 8},
        {"job-impressions-supported", {}, 0, 0, 0},
        {"ipp-fax-Supported", {0x20}, 0x30000080, 0x22, 1},
        {"ipp-fax-supported", {}, 0, 0, 0},
        {"id", {}, 0, 0, 0},
        {"landscape-orientation-requested-preferred-x", {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> rows = rowsNamed(c.name);
        std::vector<uint32_t> groups;
        for (int row : rows)
            groups.push_back(IppApp::getGrpBitmap(row));
        // Comparing the whole list checks the number of rows and their order as well as the
        // groups; a name that must not exist expects an empty list.
        EXPECT_EQ(groups, c.groups);
        // Without a row there is no rows[0] to read.
        if (rows.empty())
            continue;
        EXPECT_EQ(IppApp::getAttribBitmap(rows[0]), c.bit);
        EXPECT_EQ(IppApp::getValueTag(rows[0]), c.tag);
        EXPECT_EQ(IppApp::getValueLen(rows[0]), c.max);
    }
    // Exactly two names stand in two rows.
    std::map<std::string, int> count;
    for (int row = 0; row < kRows; row++)
        count[IppApp::getAttribName(row)]++;
    std::vector<std::string> doubled;
    // The map iterates in name order, so the expected list below is alphabetical and doesn't
    // depend on the order of the table.
    for (const auto &[name, n] : count)
        if (n > 1)
            doubled.push_back(name + ":" + std::to_string(n));
    // The count is part of the text, so a third row of either name would fail as ":3".
    EXPECT_EQ(doubled, (std::vector<std::string>{"attributes-charset:2", "attributes-natural-language:2"}));
    // No row has a name of 2 characters or more than 41.
    for (int row = 0; row < kRows; row++) {
        // This gap is why "id" finds nothing above, as the 43 characters of the name ending in
        // "-x" do past the upper end.
        EXPECT_NE(IppApp::getAttribLen(row), 2u);
        EXPECT_LE(IppApp::getAttribLen(row), 41u);
    }
}

// Every attribute of a supported set is a row of the set's group; the sets keep their words.
TEST(IppAttribTbl, SupportedSetsNameRowsOfTheirGroup)
{
    struct Case {
        const char *name;
        // A reference to the live set, while words holds the expected copy.
        const IppBitmap &set;
        uint32_t group;
        IppBitmap words;
    } cases[] = {
        {"printer description", ZV_SUPPORT_PRNT_ATTRIB, 0x20, {{0x0EFFED7F, 0x0FFFF18F, 0x0FFFFFDF, 0x000FFFFF}}},
        {"reduced printer description", ZV_SUPPORT_PRNT_ATTRIB_DEF, 0x20, {{0x08FF6C3F, 0x00000009, 0, 0}}},
        {"job defaults", ZV_SUPPORT_JOB_DEF_ATTRIB, 0x04, {{0x003FFF78, 0, 0, 0}}},
        {"job supported", ZV_SUPPORT_JOB_SUPP_ATTRIB, 0x08, {{0x0FFFFEF8, 0x00000007, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gathers the bits of the rows whose group equals c.group exactly; a row of group 0x30
        // doesn't count towards 0x20.
        IppBitmap ofGroup = {{0, 0, 0, 0}};
        for (int row = 0; row < kRows; row++)
            if (IppApp::getGrpBitmap(row) == c.group)
                ofGroup.word[ippAttribWord(IppApp::getAttribBitmap(row))] |=
                    ippAttribMask(IppApp::getAttribBitmap(row));
        for (int w = 0; w < 4; w++) {
            // Pins the contents, so that an attribute can't enter or leave a set unnoticed.
            EXPECT_EQ(c.set.word[w], c.words.word[w]) << "word " << w;
            // Keeps the set's bits that no row of the group has: a set of 1010 against rows of
            // 1000 leaves 0010 and fails. The reverse is allowed, so a row may be missing from the
            // set.
            EXPECT_EQ(c.set.word[w] & ~ofGroup.word[w], 0u) << "word " << w << ": bits without a row";
        }
    }
}

} // namespace
