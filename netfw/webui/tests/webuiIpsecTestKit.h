// What the IPsec page tests share: a fresh policy (the tables made again with one registered
// service) and a fresh working copy of the wizard.
#ifndef WEBUI_IPSEC_TEST_KIT_H
#define WEBUI_IPSEC_TEST_KIT_H

#include <gtest/gtest.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "pmKeys.h"
#include "webuiIpsec.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"

inline testing::AssertionResult webuiIpsecFreshPolicy()
{
    webuiSendReply = netpages::recordReply;
    pmDestroyDmKeys();
    if (pmCreateDmKeys() != 0)
        return testing::AssertionFailure() << "the policy tables cannot be made";
    PmService s;
    pmSetSimpleService(&s, "TELNET", 0, 23, 23, 6, PM_SOURCE_FIRMWARE, 0x25);
    pmRegisterService(&s);
    memset(&ipsecConfigInfo, 0, sizeof ipsecConfigInfo);
    ipsec_result_flag = 0;
    ipsec_result_buf[0] = 0;
    // The stack is down: a commit's wait returns at once when it comes back (set here).
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
    return testing::AssertionSuccess();
}

#endif
