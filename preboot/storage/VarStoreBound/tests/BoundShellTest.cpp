// The EEPROM store through `./run preboot --shell`: nvmgmt icb on the board's EEPROM file, from
// one start to the next.
#include <stdio.h>

#include "PbTestEnv.h"

using namespace pbtest;

namespace {

int boot(TempDir &tmp, const std::string &script, std::string *out)
{
    FILE *f = fopen(tmp.file("script").c_str(), "wb");
    if (!f)
        return -1;
    fwrite(script.data(), 1, script.size(), f);
    fclose(f);
    int st = 0;
    *out =
        run(std::string(PREBOOT_BOOT) + " --root " + quote(tmp.file("root")) + " --shell " + quote(tmp.file("script")),
            &st);
    return st;
}

TEST(BoundShell, NvmgmtIcbKeepsTheBoardRecordAcrossStarts)
{
    TempDir tmp;
    std::string out;
    ASSERT_EQ(0, boot(tmp, "nvmgmt icb setsoftid 105\nnvmgmt icb stat\n", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("SoftBoardID: 0x00000105")) << out;
    EXPECT_NE(std::string::npos, out.find("Logical Capacity: 17142")) << out;
    ASSERT_EQ(0, boot(tmp, "nvmgmt icb getsoftid\n", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("SoftBoardID: 0x     105")) << out;
    std::vector<unsigned char> head = readFile(tmp.file("root/preboot/icb-eeprom.bin"), 0, 4);
    EXPECT_EQ((std::vector<unsigned char>{'E', 'B', 'K', 'M'}), head);
}

} // namespace
