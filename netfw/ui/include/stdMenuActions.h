/* The actions behind the standard menu's action selections: each supplies the value shown,
 * takes the selected element's value and does its work at the commit (through the commit's
 * transaction) or at once where said. */
#ifndef STD_MENU_ACTIONS_H
#define STD_MENU_ACTIONS_H

#include <stdint.h>

#include "stdMenuEntry.h"

/* DHCP release (1) or renew (2), asked for at the commit when YES was chosen. */
class StdMESysTcpDhcpRelease : public StdMESysData {
public:
    StdMESysTcpDhcpRelease() : StdMESysTcpDhcpRelease(1) {}
    int commit(void *transaction) override;

protected:
    explicit StdMESysTcpDhcpRelease(uint32_t request) : request_(request) {}
    uint32_t request_;
};

class StdMESysTcpDhcpRenew : public StdMESysTcpDhcpRelease {
public:
    StdMESysTcpDhcpRenew() : StdMESysTcpDhcpRelease(2) {}
};

/* A value bound to its key in the direct list, written at the commit when chosen. */
class StdMESysKeyValue : public StdMESysData {
public:
    StdMESysKeyValue(uint32_t key, uint32_t start) : StdMESysData(start), key(key) {}
    void attach(int, DM_LIST_ID direct, DM_LIST_ID tcp) override;
    int commit(void *transaction) override;
    uint32_t key;
};

class StdMESysIpxFrameType : public StdMESysKeyValue {
public:
    StdMESysIpxFrameType();
};

class StdMESysLinkSpeed : public StdMESysKeyValue {
public:
    StdMESysLinkSpeed();
};

class StdMESysTcpDefaultIp : public StdMESysKeyValue {
public:
    StdMESysTcpDefaultIp();
};

/* HTTPS redirection: hidden while the key holds 0. */
class StdMESysWebSecurityHTTPS : public StdMESysData {
public:
    StdMESysWebSecurityHTTPS() : StdMESysData(2), raw(0) {}
    void attach(int, DM_LIST_ID direct, DM_LIST_ID tcp) override;
    uint32_t init() override;
    int commit(void *transaction) override;
    bool isOpaque() override { return raw == 0; }
    uint32_t raw;
};

/* RESET asks the session for the security and 802.1X resets after its commit. */
class StdMESysSecurityRestoreDefaults : public StdMESysData {
public:
    void set(uint32_t v) override;
    void setSessionPointer(StdMenuSessionWords *s) override { session = s; }
    StdMenuSessionWords *session = nullptr;
};

class StdMESysDisableIPSec : public StdMESysData {
public:
    StdMESysDisableIPSec() : StdMESysData(1) {}
    uint32_t init() override;
    int commit(void *transaction) override;
    void setSessionPointer(StdMenuSessionWords *s) override { session = s; }
    StdMenuSessionWords *session = nullptr;
};

/* SECURITY prints the security report at once. */
class StdMESysPrint : public StdMESysData {
public:
    StdMESysPrint() : StdMESysData(3) {}
    void set(uint32_t v) override;
    int commit(void *) override { return 1; }
    void setSessionPointer(StdMenuSessionWords *s) override { session = s; }
    StdMenuSessionWords *session = nullptr;
};

class StdMESysDHCPv6Policy : public StdMESysData {
public:
    StdMESysDHCPv6Policy();
    void set(uint32_t v) override;
    int commit(void *) override { return 1; }
};

/* KEEP or DISABLE the manual IPv6 address (DISABLE when there is none). */
class StdMESysManualIPV6 : public StdMESysData {
public:
    StdMESysManualIPV6();
    void set(uint32_t v) override;
    int commit(void *transaction) override;
    int pending;
};

#endif
