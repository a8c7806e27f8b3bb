/* Data-manager keys of group 0x4F: the IPsec and firewall policy. */
#ifndef DM_KEYS_4F_H
#define DM_KEYS_4F_H

#include <stdint.h>

constexpr uint32_t cKeyPmIpsecState = 0x884F0001u;
constexpr uint32_t cKeyPmIkeRetries = 0x884F0002u;
constexpr uint32_t cKeyPmIkeRetryTimer = 0x884F0003u;
constexpr uint32_t cKeyPmIpsecPolicy = 0x904F0004u;
constexpr uint32_t cKeyPmIpsecService = 0x904F0005u;
constexpr uint32_t mirlKeyPmRegService = 0x104F0006u; // 242 PmService: services registered since start
constexpr uint32_t cKeyPmServiceTemplate = 0x904F0007u;
constexpr uint32_t cKeyPmIdPolicy = 0x904F0008u;
constexpr uint32_t cKeyPmRule = 0x904F0009u;
constexpr uint32_t cKeyPmModified = 0x084F000Au;
constexpr uint32_t cKeyPmStatFirst = 0x084F000Bu; // statistics 0x84f000b to 0x84f0020, read-only; IKE SAs up
constexpr uint32_t cKeyPmStatIkeSasMade = 0x084F000Cu;
constexpr uint32_t cKeyPmStatIke1Attempts = 0x084F000Du;
constexpr uint32_t cKeyPmStatQuickModeAttempts = 0x084F000Eu;
constexpr uint32_t cKeyPmStatIke1Failures = 0x084F000Fu;
constexpr uint32_t cKeyPmStatQuickModeFailures = 0x084F0010u;
constexpr uint32_t cKeyPmStatKernelSas = 0x084F0011u;
constexpr uint32_t cKeyPmStatFlows = 0x084F0012u;
constexpr uint32_t cKeyPmStatRekeys = 0x084F0013u;
constexpr uint32_t cKeyPmStatEspRx = 0x084F0014u;
constexpr uint32_t cKeyPmStatEspTx = 0x084F0015u;
constexpr uint32_t cKeyPmStatAhRx = 0x084F0016u;
constexpr uint32_t cKeyPmStatAhTx = 0x084F0017u;
constexpr uint32_t cKeyPmStatSasInForce = 0x084F0018u;
constexpr uint32_t cKeyPmStatFragErrors = 0x084F0019u;
constexpr uint32_t cKeyPmStatEspMacErrors = 0x084F001Au;
constexpr uint32_t cKeyPmStatAhMacErrors = 0x084F001Bu;
constexpr uint32_t cKeyPmStatReplayErrors = 0x084F001Cu;
constexpr uint32_t cKeyPmStatDropRule = 0x084F001Du;
constexpr uint32_t cKeyPmStatRejectRule = 0x084F001Eu;
constexpr uint32_t cKeyPmStatNoRule = 0x084F001Fu;
constexpr uint32_t cKeyPmStatLast = 0x084F0020u; // also the generic drops counter
constexpr uint32_t cKeyPmRestart = 0x084F0021u; // incremented to wake the switched-off manager
constexpr uint32_t cKeyPmSysMgrEvent = 0x104F0022u; // 16 bytes: the manager's system-manager event
constexpr uint32_t cKeyPmPolicyFail = 0x084F0023u; // the last commit failed
constexpr uint32_t cKeyPmLogCode = 0x084F0024u; // the last logged template conversion
constexpr uint32_t cKeyPmDepServicePolicy = 0x084F0025u; // deprecated service-template bits, read-only
constexpr uint32_t cKeyPmFailSafe = 0x884F0026u;
constexpr uint32_t cKeyPmPassXcastService = 0x904F0027u;
constexpr uint32_t mirlKeyPmHiLvlService = 0x104F0028u; // 64 PmService: services of the high-level rules
constexpr uint32_t mirlKeyPmHiLvlServicePolicy = 0x104F0029u; // 10 PmServicePolicy
constexpr uint32_t mirlKeyPmHiLvlIdPolicy = 0x104F002Au; // 13 PmIdPolicy
constexpr uint32_t mirlKeyPmHiLvlRule = 0x104F002Bu; // 13 PmRule
constexpr uint32_t cKeyPmIkeDpdTimer = 0x884F002Cu;
constexpr uint32_t cKeyPmSyslogDeletedRules = 0x084F002Eu; // bits of the configured rules deleted
constexpr uint32_t cKeyPmIpsecFeatureInfo = 0x884F002Fu; // marks the current record layout when stored

#endif
