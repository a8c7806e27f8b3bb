/* Data-manager keys of group 0x02: AppleTalk. */
#ifndef DM_KEYS_02_H
#define DM_KEYS_02_H

#include <stdint.h>

constexpr uint32_t cKeyAppleTalkDevStatus = 0x18020001u;
constexpr uint32_t cKeyNetAtalkName = 0x18020002u;
constexpr uint32_t cKeyAppleTalkZone = 0x18020003u;
constexpr uint32_t cKeyAppleTalkNode = 0x08020004u;
constexpr uint32_t cKeyAppleTalkNetNumber = 0x08020005u;
constexpr uint32_t cKeyNetAtalkCanlStat = 0x08020006u;
constexpr uint32_t cKeyAppleTalkPortIndex = 0x08020008u;
constexpr uint32_t cKeyAppleTalkPortDescr = 0x18020009u;
constexpr uint32_t cKeyAppleTalkPortType = 0x0802000Au;
constexpr uint32_t cKeyAppleTalkIfIndex = 0x0802000Bu;
constexpr uint32_t cKeyAppleTalkPkgState = 0x08020013u;
constexpr uint32_t cKeyAppleTalkPresence = 0x08020014u; // 2 when the stack is absent
constexpr uint32_t cKeyAppleTalkWarningCode = 0x08020007u;

constexpr uint32_t cKeyAppleTalkNameRequested = 0x18020015u; // the name the web page asks for
constexpr uint32_t cKeyAppleTalkZoneList = 0x10020016u; // the zones the network reports, 33 bytes each
constexpr uint32_t cKeyAppleTalkZoneCount = 0x08020017u;
constexpr uint32_t cKeyAppleTalkZoneRequested = 0x18020018u;
constexpr uint32_t cKeyAppleTalkZoneRefresh = 0x08020019u; // the zone list's refresh requests (1, 1, 0)
constexpr uint32_t cKeyAppleTalkZoneRefreshAck = 0x0802001Bu;
constexpr uint32_t cKeyAppleTalkZoneRefreshGo = 0x0802001Cu;
constexpr uint32_t cKeyAppleTalkConfigBusy = 0x0802001Du; // 1 while a configuration is in progress

#endif
