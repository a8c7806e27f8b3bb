// A TFTP configuration run that arrives while another is in progress is refused and leaves the
// warnings of the run in progress on the IPv4 list.
#include <gtest/gtest.h>
#include <string.h>

#include "dmKeys4D.h"
#include "dmLib.h"
#include "netcfgBase.h"
#include "netcfgTestSupport.h"
#include "tcpTftp.h"

namespace {

uint32_t firstWarning()
{
    warn_node r;
    memset(&r, 0, sizeof r);
    dmGetStruct(cKeyTcpStatWarnIPv4, &r, sizeof r, 0);
    return r.code;
}

TEST(TftpRun, ASecondRunKeepsTheWarningsOfTheRunInProgress)
{
    netcfgUp(true);
    statusClear(cKeyTcpStatWarnIPv4, 0, 0);
    goTftp.inProgress = 1; // a run holds the transfer
    ASSERT_EQ(statusWarnX(cKeyTcpStatWarnIPv4, 74, 0, "3: bogus-keyword"), 0);
    EXPECT_EQ(tcpTftpConfig(), TCP_TFTP_BUSY);
    EXPECT_EQ(firstWarning(), 74u) << "the second run cleared the first one's warning";
    goTftp.inProgress = 0;
    statusClear(cKeyTcpStatWarnIPv4, 0, 0);
}

} // namespace
