/* The card's packet capture: its settings, start, stop and the dump of the captured packets to
 * the capture file "/tmp/zvk_wlan.pcap" (a libpcap file) through the host interface. Any task;
 * the state is guarded inside, and the frames handed over only wait for a copy into the ring
 * (never for the dump's file). Setters return 0, or -1 for a refused value; a setter called
 * while a capture runs changes nothing and returns -1. */
#ifndef PCAP_LIB_H
#define PCAP_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCAP_FILE_NAME "/tmp/zvk_wlan.pcap"
#define PCAP_PKT_SIZE_MIN 54
#define PCAP_PKT_SIZE_MAX 1600

struct M_BLK;

/* The defaults (packet size 1540, 3300 packets, ring mode, filter off), unless a capture runs. */
int pcap_init(void);
/* Interface 0 loopback, 1 the active network interface; max packets 0 or more, cut to what 60
 * percent of the free memory holds; 0, or -1 with errno 68 (a capture runs or is being dumped),
 * 22 (a bad interface or count) or 12 (no memory). */
int pcap_start(int ifIndex, int maxPackets);
/* A frame of interface ifIndex (the Ethernet driver's: 1) into the running capture of that
 * interface, when it passes the filter; at most the packet size is kept. */
void pcap_add_pkt(int ifIndex, const void *frame, int length);
/* A loopback packet as a buffer chain, led in the capture by its address family (a 32-bit word)
 * when family is not 0; kept when it passes the filter. */
void pcap_add_mbuf(int ifIndex, struct M_BLK *chain, uint32_t family);
void pcap_stop(void);
/* Stops and writes the capture file (global header, then the packets oldest first); 0 or -1. */
int pcap_dump(void);

/* The capture's state, and the console's usage lines. */
void pcap_show(void);
void pcap_help(void);

int pcap_get_state(void); /* 1 while a capture runs */
int pcap_get_cap_pkts(void);
int pcap_get_iface(void);
int pcap_get_pkt_size(void);
int pcap_get_max_pkts(void);
int pcap_get_ring_buf_state(void);
int pcap_get_filter_state(void);
int pcap_get_filter_port(void);
/* The IPv6 filter when set, else the IPv4 filter; the MAC filter as "%02X:..."; -1 without a
 * buffer, else 0. */
int pcap_get_filter_ip_addr(char *buffer, int size);
int pcap_get_filter_mac_addr(char *buffer, int size);

int pcap_set_pkt_size(int size); /* 54 to 1600 */
int pcap_set_max_pkts(int count);
int pcap_set_ring_buf_state(int on); /* 0 or 1 */
int pcap_set_filter_state(int on); /* 0 or 1 */
int pcap_set_filter_port(int port); /* 0 to 65535 */
int pcap_set_filter_ip_addr(const char *text); /* an IPv6 or IPv4 text */
int pcap_set_filter_mac_addr(const char *text); /* six hex bytes split by ':' or '-' */

#ifdef __cplusplus
}
#endif
#endif
