// The cloud manager's fake cloud and XMPP task.
#include "pellorMgrFake.h"

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmKeys4B.h"
#include "dmLib.h"

FakeCloud g_fake;

// A firmwareChanged of -1 is the quiet default: the manager then asks for the firmware but sends
// no capabilities event. A test that wants another result sets it after this call.
void FakeCloud::reset()
{
    std::lock_guard<std::mutex> hold(lock);
    reg = dereg = tunnel = instr = setCfg = getCfg = email = port = eSuccess;
    address = "printer42@print.cloud.example";
    firmwareChanged = -1;
    duringRegister = nullptr;
    calls.clear();
}

// The lock is held for this one append, since the manager may run in a task of its own while the
// test reads the list.
void FakeCloud::call(const std::string &what)
{
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(what);
}

// Reading also empties the list, so a second call returns only what came in between. The calls
// "email" and "deregister" give "email deregister".
std::string FakeCloud::callText()
{
    std::lock_guard<std::mutex> hold(lock);
    std::string s;
    for (const std::string &c : calls)
        s += (s.empty() ? "" : " ") + c;
    calls.clear();
    return s;
}

namespace {

CloudReturnEnum fakeRegister()
{
    g_fake.call("register");
    // The hook runs after the call is recorded, outside the lock, and before the result is read,
    // so it can act in the middle of a registration and still choose how it ends.
    if (g_fake.duringRegister)
        g_fake.duringRegister();
    return g_fake.reg;
}
CloudReturnEnum fakeDeregister()
{
    g_fake.call("deregister");
    return g_fake.dereg;
}
CloudReturnEnum fakeForget()
{
    g_fake.call("forget");
    return eSuccess;
}
CloudReturnEnum fakeTunnel()
{
    g_fake.call("tunnel");
    return g_fake.tunnel;
}
CloudReturnEnum fakeInstructions(int *)
{
    g_fake.call("instructions");
    return g_fake.instr;
}
CloudReturnEnum fakeSetConfig(bool sips, bool apps, bool email, int *)
{
    // to_string writes a bool as 0 or 1, so switches of false, true, true are recorded as
    // "set(0,1,1)".
    g_fake.call("set(" + std::to_string(sips) + "," + std::to_string(apps) + "," + std::to_string(email) + ")");
    return g_fake.setCfg;
}
CloudReturnEnum fakeGetConfig(bool *sips, bool *apps, bool *email, int *)
{
    // The three switches read back as on even when the result set is a failure, so the manager has
    // to go by the result.
    g_fake.call("get");
    *sips = *apps = *email = true;
    return g_fake.getCfg;
}
CloudReturnEnum fakeEmail(char *buffer, int size, int *)
{
    g_fake.call("email");
    // The buffer is left untouched on failure; on success the address is cut to the size given and
    // terminated.
    if (g_fake.email == eSuccess)
        snprintf(buffer, (size_t)size, "%s", g_fake.address.c_str());
    return g_fake.email;
}
CloudReturnEnum fakePort(uint16_t *port)
{
    g_fake.call("port");
    *port = 5222;
    return g_fake.port;
}
void fakeEvent(uint8_t event) { g_fake.call("event(" + std::to_string(event) + ")"); }
int fakeFirmware()
{
    g_fake.call("firmware");
    return g_fake.firmwareChanged;
}
int fakeProactive()
{
    g_fake.call("proactive");
    return 0;
}

} // namespace

// The entries are matched by position with the members of PellorCloudOps. Several have the same
// signature, so two of them exchanged would still compile and run the wrong operation.
const PellorCloudOps g_fakeCloud = {fakeRegister,     fakeDeregister, fakeForget,    fakeTunnel,
                                    fakeInstructions, fakeSetConfig,  fakeGetConfig, fakeEmail,
                                    fakePort,         fakeEvent,      fakeFirmware,  fakeProactive};

bool pellorMgrFakeKeys()
{
    const uint32_t zero = 0, idle = 120;
    g_fake.reset();
    // The chain stops at the first key that cannot be made, and the caller then gets false.
    return dmEnsure(mirlKeyVoraWebStarted, 4, &zero) == 0 && dmEnsure(cKeyBpState, 4, &zero) == 0 &&
           dmEnsure(cKeyTcpAppIPPCtrl, 4, &zero) == 0 && dmEnsure(mirlKeyInterfaceState, 4, &zero) == 0 &&
           dmEnsure(mirlKeyFipsModeStatus, 4, &zero) == 0 && dmEnsure(cKeyBpPeriphIdentified, 4, &zero) == 0 &&
           dmEnsure(mirlKeyTcpConfigIdleTimeout, 4, &idle) == 0;
}
