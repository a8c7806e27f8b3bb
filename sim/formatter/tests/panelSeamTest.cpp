// The panel seam's lines without a printer behind it: what it refuses itself ("error ..."),
// and a key that finds no formatter ("timeout"); the menu-registration answers of each menu
// generation.
#include <string>

#include <gtest/gtest.h>

#include "panelSeam.h"

namespace {

// Checks panelSeamAsk and panelMenuAnswers with no printer running. A malformed line must be
// refused with its own error text, while a well-formed one must get as far as the missing
// formatter and return timeout. That difference shows whether a line passed the parser, which the
// length limits rely on.
TEST(PanelSeam, LinesItRefuses)
{
    // Each row breaks one rule: 4294967296 is one above the largest 32-bit number, 256 is one
    // above a byte, and abc has an odd number of hex digits.
    const struct {
        const char *line;
        const char *answer;
    } cases[] = {
        {"", "error an empty line"},
        {"   ", "error an empty line"},
        {"bogus", "error no key bogus"},
        {"menu now", "error menu takes no argument"},
        {"text", "error text TEXT"},
        {"text    ", "error text TEXT"},
        {"line", "error line N [SELECTOR]"},
        {"line x", "error line N [SELECTOR]"},
        {"line 1 2 3", "error line N [SELECTOR]"},
        {"line -1", "error line N [SELECTOR]"},
        {"line 4294967296", "error line N [SELECTOR]"},
        {"page x", "error page [SELECTOR]"},
        {"packet 7", "error packet CODE OP WORD24 WORD28 [HEX]"},
        {"packet 256 0 0 0", "error packet CODE OP WORD24 WORD28 [HEX]"},
        {"packet 7 0 0 0 abc", "error packet CODE OP WORD24 WORD28 [HEX]"},
        {"packet 7 0 0 0 zz", "error packet CODE OP WORD24 WORD28 [HEX]"},
        {"packet 7 0 0 0 0x", "error packet CODE OP WORD24 WORD28 [HEX]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatter::panelSeamAsk(c.line), c.answer) << "'" << c.line << "'";
    // 256 characters are one more than the limit.
    EXPECT_EQ(formatter::panelSeamAsk("text " + std::string(256, 'x')), "error the text passes 255 bytes");
    // Two hex digits make a byte, so 512 digits are 256 bytes and 514 are 257, one on each side of
    // the limit.
    std::string full = "packet 7 11 0 0 " + std::string(512, 'a');
    std::string past = "packet 7 11 0 0 " + std::string(514, 'a');
    EXPECT_EQ(formatter::panelSeamAsk(full), "timeout") << "256 data bytes are sent";
    EXPECT_EQ(formatter::panelSeamAsk(past), "error packet CODE OP WORD24 WORD28 [HEX]");
}

TEST(PanelSeam, NoPrinterNoAnswer)
{
    // One well-formed line of each sort, so a timeout here means that the line itself was
    // accepted.
    for (const char *line : {"menu", "down", "text id=0x4, value=1", "line 0", "packet 5 0 0 1"})
        EXPECT_EQ(formatter::panelSeamAsk(line), "timeout") << line;
    // select fails earlier than the keys above, since it needs an element on show.
    EXPECT_EQ(formatter::panelSeamAsk("select"), "error no element shown") << "the flex menus show none yet";
    // rfind from position 0 tests only the start of the answer, so the rest of the message may
    // change freely.
    EXPECT_EQ(formatter::panelSeamAsk("page").rfind("error no spool file", 0), 0u);
}

TEST(PanelSeam, MenuAnswersByGeneration)
{
    using V = std::vector<uint8_t>;
    // Each answer is a run of ones closed by a 0, and the run grows as the generation falls: none
    // for 5, one for 3, two for 2, three for 1. The parentheses below keep the macro from
    // splitting at the commas.
    EXPECT_EQ(formatter::panelMenuAnswers(5), V{0});
    EXPECT_EQ(formatter::panelMenuAnswers(3), (V{1, 0}));
    EXPECT_EQ(formatter::panelMenuAnswers(2), (V{1, 1, 0}));
    EXPECT_EQ(formatter::panelMenuAnswers(1), (V{1, 1, 1, 0}));
    // Numbers without a menu generation, among them the gap at 4, must give an empty list rather
    // than a lone 0.
    for (uint32_t g : {0u, 4u, 6u})
        EXPECT_TRUE(formatter::panelMenuAnswers(g).empty()) << g;
}

} // namespace
