// The telnet console tests' fixture: a fresh core with a NIC at 127.0.0.1 (in the test's own
// network namespace) and the server started on it as the starters do (marker, connect).
#pragma once

#include "PbTestEnv.h"
#include "Protocol/Telnet.h"
#include "TelnetConsole.h"
#include "UefiSimNet.h"

class TelnetServerTest : public pbtest::UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        UefiSimNic n = {{127, 0, 0, 1}, {255, 0, 0, 0}, 0};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, &nic));
        ASSERT_EQ(EFI_SUCCESS, TelnetConsoleEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&nic, &enabledGuid, EFI_NATIVE_INTERFACE, nullptr));
        ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(nic, nullptr, nullptr, FALSE));
    }
    // Stops the server (if it runs), as the starters do; every network child must be gone.
    void stopAndCheck()
    {
        stopServer();
        EXPECT_EQ(0u, UefiSimNetChildren()) << "every child is destroyed";
    }
    void stopServer()
    {
        EFI_HANDLE h = serverHandle();
        if (h) {
            EXPECT_EQ(EFI_SUCCESS, gBS->UninstallProtocolInterface(nic, &enabledGuid, nullptr));
            EXPECT_EQ(EFI_SUCCESS, gBS->DisconnectController(h, nullptr, nullptr));
        }
    }
    EFI_HANDLE serverHandle()
    {
        EFI_HANDLE h = nullptr;
        UINTN size = sizeof h;
        return EFI_ERROR(gBS->LocateHandle(ByProtocol, &serverGuid, nullptr, &size, &h)) ? nullptr : h;
    }
    TELNET_SERVER_PROTOCOL *server()
    {
        TELNET_SERVER_PROTOCOL *s = nullptr;
        gBS->HandleProtocol(serverHandle(), &serverGuid, (VOID **)&s);
        return s;
    }

    EFI_HANDLE nic = nullptr;
    EFI_GUID enabledGuid = TELNET_ENABLED_PROTOCOL_GUID, serverGuid = TELNET_SERVER_PROTOCOL_GUID;
};
