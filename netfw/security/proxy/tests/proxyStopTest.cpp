// The proxy's and the route service's tasks at the card's stop: each counts itself among the
// watchers the stop waits for before it acknowledges the notice (an acknowledgement the stop
// does not count for ends its wait before the settings are written), and both listeners close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys0F.h"
#include "dmLib.h"
#include "eventually.h"
#include "printed.h"
#include "securityLib.h"
#include "sslProxy.h"
#include "iosLib.h"
#include "zvStop.h"

namespace {

uint32_t g_notice, g_acks;

// Whether a connection to the loopback port is taken.
bool listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(s, (const sockaddr *)&a, sizeof a) == 0;
    close(s);
    return up;
}

TEST(ProxyStop, BothTasksAreWatchersAndCloseTheirListeners)
{
    {
        Printed quiet;
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
    }
    ASSERT_EQ(dmCreateUint32(cKeySdShutdownNotice, dmGetDefault, dmSetDefault, nullptr, 0, &g_notice, 1), 0);
    ASSERT_EQ(dmCreateUint32(cKeySdShutdownAckCount, dmGetDefault, dmSetDefault, nullptr, 0, &g_acks, 1), 0);
    int before = zvShutdownWatchers();
    ASSERT_EQ(initSslProxy(), 0);
    ASSERT_TRUE(eventually([] { return listening(52577) && listening(52578); }, 30000));
    EXPECT_TRUE(eventually([&] { return zvShutdownWatchers() == before + 2; }, 30000))
        << zvShutdownWatchers() - before << " of the two tasks count themselves";
    EXPECT_EQ(zvShutdownNotify(60 * sysClkRateGet()), 2);
    EXPECT_TRUE(eventually([] { return !listening(52577) && !listening(52578); }, 30000));
}

} // namespace
