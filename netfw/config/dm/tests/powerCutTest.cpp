// Power cuts at random points of saves and compactions: after every cut the card restarts and
// must mount the last complete version of the image (or the one being saved, when all of it
// reached the medium), and the files beside it unchanged.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "flashTestEnv.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "zvkhost.h"

namespace {

std::string image(int version)
{
    // Sizes vary so that saves fill the sector and compactions happen at many points.
    unsigned seed = (unsigned)version * 2654435761u;
    int size = 500 + (int)(seed % 9000);
    std::string s = "version " + std::to_string(version) + ":";
    while ((int)s.size() < size)
        s += (char)('A' + (seed = seed * 1103515245u + 12345u) % 26);
    return s;
}

TEST(PowerCut, EveryRestartMountsTheLastCompleteVersion)
{
    flashRuntimeUp();
    zvkhostFlashSetMode(1);
    for (int s = 0; s < 3; s++)
        ezvPersistentStorageEraseExternal(s);
    ezvFlashOpForget();
    ASSERT_EQ(sfsInit(), 0);
    const std::string beside(2000, 'b');
    ASSERT_EQ(putFile("/sfs/beside", beside), 2000);
    ASSERT_EQ(putFile("/sfs/dm", image(0)), (int)image(0).size());
    ASSERT_EQ(ezvFlashOpDrain(), 0);

    srand(20261221);
    int complete = 0, cuts = 0, compactions = 0;
    for (int round = 1; round <= 1000; round++) {
        int version = complete + 1;
        long point = rand() % 5 != 0 ? rand() % 12000 : rand() % 80000;
        zvkhostFlashCutAfter(point, -1);
        int erases = sfsEraseCount();
        putFile("/sfs/dm", image(version));
        ezvFlashOpDrain();
        compactions += sfsEraseCount() > erases;
        bool cut = zvkhostFlashIsCut();
        cuts += cut;
        // Power comes back; the card starts again from what the medium holds.
        zvkhostFlashCutAfter(-1, -1);
        ezvFlashOpForget();
        ASSERT_EQ(sfsInit(), 0) << "round " << round;
        std::string got;
        ASSERT_TRUE(getFile("/sfs/dm", &got)) << "round " << round << " cut at " << point;
        if (!cut) {
            ASSERT_EQ(got, image(version)) << "round " << round;
            complete = version;
        } else if (got == image(version)) {
            complete = version;
        } else {
            ASSERT_EQ(got, image(complete)) << "round " << round << " cut at " << point;
        }
        ASSERT_TRUE(getFile("/sfs/beside", &got)) << "round " << round;
        ASSERT_EQ(got, beside) << "round " << round;
    }
    EXPECT_GT(cuts, 400);
    EXPECT_GT(compactions, 50);
}

} // namespace
