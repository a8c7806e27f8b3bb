// What the Bonjour advertiser's parts share: the platform storage of the core, the platform
// layer's calls, the start-up wait and the naming rules, the configuration objects.
#ifndef MDNS_INTERNAL_H
#define MDNS_INTERNAL_H

#include <stdint.h>

#include "mdnsCore.h"
#include "mdnsPlatform.h"
#include "qvApi.h"

constexpr int kMdnsServiceSlots = 10;
constexpr int kMdnsSubtypeRecords = 6;
constexpr int kMdnsTxtMax = 800;

// One DNS-SD service of the advertiser.
struct mirl_service_record {
    uint32_t txtCount;
    uint32_t state; // 0 free, 1 deregistration requested, 2 registered
    int32_t serviceNumber;
    uint32_t enableKey;
    uint32_t priority;
    mirl_service_record *owner;
    MdnsServiceSet set;
    // Apart from the set: the core may still hold a released placeholder until its next run.
    MdnsRecord noSuchService;
    uint8_t txt[kMdnsTxtMax];
    uint16_t txtLength;
};

// The card's interface as the core knows it.
struct mirlNetworkInterfaceInfo {
    vantor_resource_t *ipv4Socket;
    vantor_resource_t *ipv6Socket;
    uint8_t ipv4Open;
    uint8_t ipv6Open;
    char name[32];
    MdnsInterfaceId id;
    // The core's interface records: the IPv4 address, one per IPv6 address.
    MdnsInterface *records[1 + 7];
    int recordCount;
};

// What the TXT records need of the printer over PML, read once per registration pass (each
// read may wait 15 s for a printer that does not answer).
struct MdnsPrinterFacts {
    uint8_t read;
    uint8_t color;
    uint8_t duplex;
    uint8_t fax;
    char uuid[256]; // the value of the UUID object, empty when it gave nothing
};

// One further TXT record of the LPD service: one per queue.
struct MdnsLpdQueueRecord {
    uint32_t priority;
    MdnsExtraRecord extra;
    uint8_t active; // bits 0x3c
};

struct PlatformStorage {
    uint8_t initialised;
    vantor_resource_t *notification;
    qvMutex_t lock;
    char hostName[256];
    char defaultHostName[256];
    char fullHostName[256];
    char sysLocation[256];
    char sysContact[256];
    char serviceName[64];
    mirl_service_record slots[kMdnsServiceSlots];
    MdnsRecord subtypes[kMdnsSubtypeRecords];
    uint8_t subtypeTaken[kMdnsSubtypeRecords];
    mirlNetworkInterfaceInfo iface;
    uint32_t multicastSends;
    uint32_t unicastSends;
    uint8_t priorityChanged;
    // Acknowledgements to send (set by the notification handling, sent by the same task).
    uint8_t ackIPv4Down;
    uint8_t ackIPv6Up;
    uint8_t ackIPv6Down;
    uint8_t hostConflict;
    MdnsPrinterFacts facts;
    MdnsLpdQueueRecord lpdQueues[10];
};

extern "C" {

// ---- platform layer (the core's mDNSPlatform calls are in mdnsCore.h)
// A readable socket of the platform: one datagram of at most 1452 bytes into the core.
void read_pkt(MdnsCore *core, vantor_resource_t *socket);
// 1 when the interface is up and IPv4 (or IPv6 with an address) runs, else 0.
int check_interface_state(PlatformStorage *ps);
// The card's host label "ZAVxxxxxx" into buffer (at least 10 bytes); 0 or -1.
int getDefaultHostName(char *buffer, int size);
// The default service name "<model> [XXXXXX]" from the model given (null: read); 0 or -1.
int getDefaultServiceName(const char *model, char *buffer, int size);

// ---- the advertiser's parts the platform start-up runs
// Waits until the model is known, Bonjour and IPv4 multicast are on, the interface is up,
// the job stream is ready and the URF condition holds.
void check_startup_conditions(MdnsCore *core, PlatformStorage *ps);
// The best service at start-up; 0 or negative.
int set_highest_priority_service(PlatformStorage *ps);
// The print services: 1 to 12, 16 and 17.
int mdnsIsPrintService(uint32_t number);
int mdnsIsServiceUp(uint32_t number);
// The time the start-up waits for the printer's raster capabilities (URF) when it can print.
extern uint32_t mdnsUrfWaitSeconds;

// ---- the configuration objects
int create_mdns_qvdata_keys(void);
int validateAirPrintUint32(uint32_t key, const void *value, uint32_t length);
int set_mdns_qvdata_keys(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int validateAirPrintStatus(uint32_t key, const void *value, uint32_t length);
// The publication interval (seconds) kept by the validator; 0 off.
extern uint32_t mdnsPublicationInterval;
// Arms the publication timer (the advertiser's); a stand-in until the advertiser lands.
void mdnsArmPublicationTimer(uint32_t seconds);

// ---- the TXT records
// The record of a service (1 to 17) with its priority into buffer (size 800): its length, 0
// when none is built. queue: the LPD queue index or -1; txtCount: the "qtotal" value.
int formulate_txt_info_pstring(MdnsCore *core, uint32_t service, uint32_t priority, uint8_t *buffer, uint16_t size,
                               int queue, uint32_t txtCount);
// One length-prefixed string at destination when it fits room; the bytes written (0: none).
int cstring_to_pstring(const char *text, uint8_t *destination, int room);
void add_to_pdl_str(char *list, const char *type, int limit);
// The name of LPD queue index into name (33 bytes, or null) and its processing type; the
// name's length, 0 when the entry cannot be read.
int get_lpd_qname_and_type(int index, char *name, uint32_t *type);
// Reads the PML facts for the pass when they are not read yet.
void mdnsReadPrinterFacts(PlatformStorage *ps);
int get_admin_url(MdnsCore *core, char *buffer, int size);
int get_uuid(PlatformStorage *ps, char *buffer, int size);
int get_mac(char *buffer, int size);
int get_kind_attribute(char *buffer, int size);
int get_PaperMax_attribute(char *buffer, int size);
int is_pdl_postscript(void);
int is_pdl_pcl(void);
int is_pdl_pcl3gui(void);
int is_pdl_pclxl(void);
int is_pdl_qv_gl(void);
int is_pdl_qv_gl2(void);
int is_pdl_dw_pcl(void);
int is_pdl_pdf(void);
int is_pdl_tiff(void);
int is_pdl_jpeg(void);
int is_pdl_urf(void);
int is_binary_ps(void);
int is_copies(void);
int is_collate(void);
int is_sort(void);
int is_bind(void);
int is_staple(void);
int is_papercustom(void);
int is_scan(void);
int is_color(void);
int is_duplex(void);
int is_fax(void);
int is_authenticationRequired(void);
int is_ePCL_supported(void);
int is_ePCL_IPP_supported(void);
int is_ePCL_IPPS_supported(void);
int is_ippFaxOut(void);
int is_airprint_enabled(void);
int is_universal(void);
int is_universal_ipp(void);
int is_universal_ipps(void);
int airPrintReconfiguration(void);
}

#endif
