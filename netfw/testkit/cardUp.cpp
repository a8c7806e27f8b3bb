// The card's bring-up by level for tests.
#include "cardUp.h"

#include <mutex>

#include "iosLib.h"
#include "nmLib.h"
#include "platformUp.h"
#include "tmAlarmLib.h"
#include "tmLib.h"
#include "vslPlatform.h"

testing::AssertionResult cardUpTo(CardLevel level, const CardStart &start)
{
    if (start.platform == CardPlatform::Launch)
        vslTestPlatformUp();
    if (start.constructors) {
        static std::once_flag once;
        std::call_once(once, ezv_call_ctors);
    }
    if (level == CardLevel::Platform)
        return testing::AssertionSuccess();
    if (tmInit() != 0)
        return testing::AssertionFailure() << "tmInit failed";
    if (start.store != nullptr)
        start.store();
    if (level >= CardLevel::Notifications && nmInit() != 0)
        return testing::AssertionFailure() << "nmInit failed";
    if (dmInit(start.startType, start.runMode) != 0)
        return testing::AssertionFailure() << "dmInit(" << start.startType << ", " << start.runMode
                                           << ") failed, errno 0x" << std::hex << errnoGet();
    if (level >= CardLevel::Sessions && TransactionManagerInit() != 0)
        return testing::AssertionFailure() << "TransactionManagerInit failed";
    return testing::AssertionSuccess();
}
