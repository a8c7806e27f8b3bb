// The interface name of the qvUtil family from the portability API's interface list, beside
// its tcp twin, with the card's device attached to the stack and without.
#include <string>

#include "netLib.h"
#include "qvUtilLib.h"
#include "valLib.h"
#include "valTestSupport.h"

namespace {

class QvUtilFpDev : public DmFixture {
protected:
    ValObjects objects;
};

TEST_F(QvUtilFpDev, TheInterfaceNameFromTheInterfaceList)
{
    objects.u32(0x80c0000, 1);
    objects.str(0x180c0002, "umac", 8);
    objects.u32(0x80c0003, 0);
    char name[64] = "untouched";
    EXPECT_EQ(qvUtilTcpGetFpDev(nullptr), 0x80000001u);
    EXPECT_EQ(qvUtilTcpGetFpDev(name), 0x80000001u) << "the stack has no interface of that name";
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(tcpGetFpDev(name), 0) << "the twin reads the objects only";
    EXPECT_STREQ(name, "umac0");

    ASSERT_EQ(netDevAttach("lo", nullptr), 0);
    memset(name, 'x', sizeof name);
    EXPECT_EQ(qvUtilTcpGetFpDev(name), 0u);
    EXPECT_STREQ(name, "umac0");

    dmSetUint32(0x80c0003, 3, 0);
    EXPECT_EQ(tcpGetFpDev(name), 0);
    EXPECT_STREQ(name, "umac3");
    EXPECT_EQ(qvUtilTcpGetFpDev(name), 0x80000001u) << "no interface umac3 in the stack";
    netDevDetach();
}

} // namespace
