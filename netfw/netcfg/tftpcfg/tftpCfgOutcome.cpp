// What a line of the TFTP configuration file gives: its warning and syslog message.
#include "tftpCfgLines.h"

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "qvUtilLine.h"

namespace {

constexpr TftpCfgOutcome kNone = {0, nullptr, 0, 0};

TftpCfgOutcome labelled(uint32_t warning, const char *message) { return {warning, message, 39, 1}; }

} // namespace

extern "C" {

TftpCfgOutcome tftpCfgParseOutcome(int code)
{
    switch (code) {
    case QVL_UNKNOWN:
    case QVL_NO_COMMAND: return labelled(74, "TFTP Error Unknown Keyword - Line #");
    case QVL_TRAP_FAILED: return {76, "", 39, 1};
    case QVL_TRAP_FULL: return {78, "", 39, 1};
    default: return kNone;
    }
}

TftpCfgOutcome tftpCfgApplyOutcome(int result, uint32_t key, int capable)
{
    if (result == 0 || result == (int)0xA0000017u)
        return kNone;
    if (!capable)
        return {0, "Feature not available - Line #", 40, 1};
    switch (result) {
    case QVL_TRAP_FULL: return labelled(78, "TFTP Error TrapDest Max - Line #");
    case -54: return labelled(77, "TFTP Error Access To Long - Line #");
    case -53: return labelled(75, "TFTP Error Missing Parameter - Line #");
    case -52:
        if (key == mirlKeySnmpSetCommunity || key == mirlKeySnmpGetCommunity)
            return {0, "Failed to override manual configuration with auto", 39, 0};
        break;
    case QVL_NO_COMMAND: return labelled(74, "TFTP Error Unknown Keyword - Line #");
    case QVL_TRAP_FAILED: return labelled(76, "TFTP Error Invalid Parameter - Line #");
    default: break;
    }
    if (result == QVL_LIST_FULL && key == mirlKeyAccessListEntries)
        return labelled(77, "TFTP Error Access To Long - Line #");
    if (result == QVL_UPGRADE_UNCHECKED)
        return labelled(76, "Upgrade refused: the firmware image signature check is not available - Line #");
    if (key == mirlKeyTcpConfigPasswdAdmin)
        return {98, "Invalid Password", 39, 0};
    if (result < 0)
        return labelled(76, "TFTP Error Invalid Parameter - Line #");
    return labelled(80, "TFTP Local Error - Line #");
}

} // extern "C"
