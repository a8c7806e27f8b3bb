/*
 * The IPsec toolkit as the card's IPsec manager calls it: global set-up, the event loop, the
 * policy manager with its services, rules and tunnels, the commit of a batch, the packet
 * interceptor and the inspection of what is in force.
 *
 * Threads: the event loop runs in the task that calls ssh_event_loop_run; every callback
 * (creation, commit completion, descriptor events, destruction) runs in that task, from the
 * loop, never inside the call that asked for it. All other calls are made from that task or,
 * before the loop runs, from the task that will run it; only ssh_event_loop_abort and the
 * inspection calls may come from any task.
 *
 * Enforcement: ssh_pm_commit turns the batch into the kernel's IPsec policies (XFRM) of the
 * process's network namespace, bound to the card's device (the rule's interface name, a stack
 * name such as "umac0" or a host device). Rules are allow, block or protect policies by
 * precedence (a higher precedence wins); a manual-key tunnel also installs its security
 * associations, where the kernel has ESP (else its traffic is dropped, never sent in the
 * clear). IKE-keyed tunnels install their protect policies; a tunnel with a pre-shared key, a
 * peer and a local address is negotiated with the peer after the commit, with IKEv2 where it is
 * among the tunnel's versions, else with IKEv1 Main Mode and Quick Mode (AES-CBC-128,
 * HMAC-SHA2-256, MODP 2048; ESP AES-CBC-128 with HMAC-SHA2-256-128 in transport mode), its
 * child SA put in the kernel; other IKE-keyed tunnels
 * and tunnels whose negotiation fails keep their traffic waiting for keys (dropped). A traffic selector item from "::" to "::" stands for every IPv6 address. Where the process shares the
 * machine's namespace, or the device is not there, nothing is installed: the rules are kept,
 * classified and counted only (ssh_pm_inspect says which).
 */
#ifndef IPSEC_TOOLKIT_H
#define IPSEC_TOOLKIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshPmRec *SshPm;
typedef struct SshPmRuleRec *SshPmRule;
typedef struct SshPmTunnelRec *SshPmTunnel;
typedef struct SshPmServiceRec *SshPmService;
typedef struct SshIkev2TsRec *SshIkev2Ts;
typedef struct SshIkev2ContextRec *SshIkev2Context;

#define SSH_IPSEC_INVALID_INDEX 0xddffffffu

/* ---- Global set-up: each returns 1 (or nothing); they only record what was asked. */
int ssh_global_init(void);
void ssh_global_uninit(void);
int ssh_x509_library_initialize_framework(void *configuration);
int ssh_x509_library_register_functions(int type, void *decoder, void *context);
void ssh_x509_library_uninitialize(void);
int ssh_pk_provider_register(const char *name);
void ssh_debug_uninit(void);
/* Adds bytes to the random pool; the estimate says how many bits of them are random (0 for
 * fixed data). The pool is also fed from the host's random source at the first call. */
void ssh_random_add_noise(const void *buffer, size_t bytes, size_t estimatedBits);
/* Bits of entropy the pool has been credited with (the host's source and the callers'). */
size_t ssh_random_credited_bits(void);

/* ---- Event loop. Descriptors are the firmware's (select of the RTOS library). */
typedef void (*SshIoCallback)(unsigned int events, void *context);
#define SSH_IO_READ 1u
#define SSH_IO_WRITE 2u
void ssh_event_loop_initialize(void);
/* Runs until ssh_event_loop_abort; returns in the task that called it. */
void ssh_event_loop_run(void);
void ssh_event_loop_abort(void);
void ssh_event_loop_uninitialize(void);
/* Watches a descriptor (below 2048): 1, or 0 when it is out of range, watched already or no
 * memory. The callback gets the events that were asked for and are ready. */
int ssh_io_register_fd(int fd, SshIoCallback callback, void *context);
/* Which events wake the callback (SSH_IO_ bits; 0 none). */
void ssh_io_set_fd_request(int fd, unsigned int events);
/* Stops watching; keepOpen 1 leaves the descriptor open (the toolkit never closes it). */
void ssh_io_unregister_fd(int fd, int keepOpen);

/* ---- Policy manager. The callback gets the manager, or null when it could not be made. */
typedef void (*SshPmCreateCB)(SshPm pm, void *context);
typedef void (*SshPmDestroyCB)(void *context);
typedef void (*SshPmStatusCB)(SshPm pm, int success, void *context);
typedef void (*SshPmDpdCB)(SshPm pm, const void *peer, int down, void *context);
/* params: 68 bytes, or null. */
void ssh_pm_create(const char *machineContext, const void *params, SshPmCreateCB callback, void *context);
/* Removes everything the manager installed, then calls the callback. */
void ssh_pm_destroy(SshPm pm, SshPmDestroyCB callback, void *context);
void ssh_pm_set_dpd(SshPm pm, uint16_t interval, uint16_t workers, SshPmDpdCB callback, void *context);
SshIkev2Context ssh_pm_get_ikev2_context(SshPm pm);
void *ssh_pm_get_externalkey(SshPm pm);
void ssh_pm_reset_auth_domains(SshPm pm);
/* A CA certificate (DER) for IKE: 1, or 0. */
int ssh_pm_auth_domain_add_ca(SshPm pm, void *domain, const unsigned char *cert, size_t length, uint32_t flags);
int ssh_pm_set_host_kerberos_principal_realm(SshPm pm, const char *principal);
int ssh_pm_add_ike_preshared_key(SshPm pm, void *domain, uint32_t idType, uint32_t idEncoding, const unsigned char *id,
                                 size_t idLength, uint32_t keyEncoding, const unsigned char *key, size_t keyLength);
/* Decodes a secret: encoding 1 text, 2 hexadecimal. 1 with the bytes (caller frees with
 * free), or 0 on a bad encoding or text. */
int ssh_pm_decode_secret(uint32_t encoding, const unsigned char *secret, size_t length, unsigned char **out,
                         size_t *outLength);
/* IKE retransmission settings kept in the IKE contexts. */
void ssh_ikev2_update_retry_limit(SshIkev2Context ike, uint32_t limit);
void ssh_ikev2_update_retry_timer(SshIkev2Context ike, uint32_t seconds);
void ssh_ikev1_update_retry_limit(SshIkev2Context ike, uint32_t limit);
void ssh_ikev1_update_retry_timer(SshIkev2Context ike, uint32_t seconds);

/* ---- Addresses. */
typedef struct SshIpAddrRec {
    uint8_t family; /* 4, 6, or 0 when unset */
    uint8_t bytes[16];
} SshIpAddrStruct, *SshIpAddr;
/* 1 when the text is an IPv4 or IPv6 address, else 0. */
int ssh_ipaddr_parse(SshIpAddr address, const char *text);
/* The address's text into buffer (size bytes, cut to fit). */
void ssh_ipaddr_print(const SshIpAddrStruct *address, char *buffer, size_t size);

/* ---- Traffic selectors: items of protocol, address range and port range. */
SshIkev2Ts ssh_ikev2_ts_allocate(SshPm pm);
void ssh_ikev2_ts_free(SshPm pm, SshIkev2Ts ts);
/* 1, or 0 for a range whose ends differ in family or run backwards. */
int ssh_ikev2_ts_item_add(SshIkev2Ts ts, uint8_t protocol, const SshIpAddrStruct *start, const SshIpAddrStruct *end,
                          uint16_t portStart, uint16_t portEnd);

/* ---- Services: a named match of the rule's traffic (the ports stay in the selectors). */
SshPmService ssh_pm_service_create(SshPm pm, const char *name);
void ssh_pm_service_destroy(SshPmService service);

/* ---- Rules. Flags: SSH_PM_RULE_PASS passes (with a tunnel: protects), SSH_PM_RULE_REJECT
 * refuses (the kernel drops: it answers nothing), 0 drops. */
#define SSH_PM_RULE_PASS 0x1u
#define SSH_PM_RULE_REJECT 0x2u
SshPmRule ssh_pm_rule_create(SshPm pm, uint32_t precedence, uint32_t flags, SshPmTunnel fromTunnel,
                             SshPmTunnel toTunnel, SshPmService service);
/* Selector 0 the source side, 1 the destination side; the rule keeps its own copy. 1 or 0. */
int ssh_pm_rule_set_ts(SshPmRule rule, int index, SshIkev2Ts ts);
int ssh_pm_rule_set_ifname(SshPmRule rule, const char *ifname);
/* 1 inbound to the local stack, 0 outbound from it. */
int ssh_pm_rule_set_local_stack(SshPmRule rule, int direction);
/* Adds the rule to the open batch (the manager then owns it): its id, or
 * SSH_IPSEC_INVALID_INDEX (the rule is freed). */
uint32_t ssh_pm_rule_add(SshPm pm, SshPmRule rule);
/* A rule not added. */
void ssh_pm_rule_free(SshPm pm, SshPmRule rule);
/* Removes a rule in force (or added in the open batch) at the next commit. */
void ssh_pm_rule_delete(SshPm pm, uint32_t id);

/* ---- Tunnels. Algorithm bits: ciphers 0x4 null, 0x8 des-cbc, 0x10 3des-cbc, 0x20 aes-cbc,
 * 0x40 aes-ctr; integrity 0x400 hmac-md5-96, 0x800 hmac-sha1-96, 0x1000 xcbc-aes-96, 0x2000
 * the SHA-2 family; 0x100000 AH, 0x40000 ESP, 0x400000 tunnel mode; 0x4000 32-bit and
 * 0x20000000 64-bit sequence numbers. Flags: 0x1 per-port, 0x4 transport, 0x8 no anti-replay.
 * Tunnels are reference counted: a rule keeps its tunnel. Setters give 1 or 0. */
#define SSH_PM_ALG_IPSEC_SA 0x2000000u
#define SSH_PM_ALG_IKE_SA 0x1000000u
SshPmTunnel ssh_pm_tunnel_create(SshPm pm, uint32_t algorithms, uint32_t flags, const char *name);
void ssh_pm_tunnel_destroy(SshPm pm, SshPmTunnel tunnel);
int ssh_pm_tunnel_set_algorithm_properties(SshPmTunnel tunnel, uint32_t algorithm, uint32_t minKeySize,
                                           uint32_t maxKeySize, uint32_t defaultKeySize);
/* Manual keys: the key text is the inbound cipher key, inbound integrity key, outbound cipher
 * key, outbound integrity key, each as long as its algorithm's key (encoding 1 text, 2 hex). */
int ssh_pm_tunnel_set_manual(SshPmTunnel tunnel, uint32_t espSpiIn, uint32_t espSpiOut, uint32_t ahSpiIn,
                             uint32_t ahSpiOut, uint16_t ipcompCpiIn, uint16_t ipcompCpiOut, uint32_t encoding,
                             const unsigned char *keys, size_t keysLength);
int ssh_pm_tunnel_set_ike_groups(SshPmTunnel tunnel, uint32_t groups);
int ssh_pm_tunnel_set_pfs_groups(SshPmTunnel tunnel, uint32_t groups);
int ssh_pm_tunnel_set_ike_life(SshPmTunnel tunnel, uint32_t seconds);
int ssh_pm_tunnel_set_ike_algorithms(SshPmTunnel tunnel, uint32_t algorithms);
int ssh_pm_tunnel_set_ike_versions(SshPmTunnel tunnel, uint8_t versions);
/* The key: encoding 2 hexadecimal, else its own bytes. Identities: 2 an address text, 3 a host
 * name, 4 a mail address, 5 a key id; other types stand for the tunnel's local (or peer) address. */
int ssh_pm_tunnel_set_preshared_key(SshPmTunnel tunnel, uint32_t flags, uint32_t encoding, const unsigned char *key,
                                    size_t length, uint32_t order);
int ssh_pm_tunnel_set_local_identity(SshPmTunnel tunnel, uint32_t flags, uint32_t idType, uint32_t encoding,
                                     const unsigned char *id, size_t length, uint32_t order);
int ssh_pm_tunnel_set_remote_identity(SshPmTunnel tunnel, uint32_t flags, uint32_t idType, uint32_t encoding,
                                      const unsigned char *id, size_t length, uint32_t order);
int ssh_pm_tunnel_add_kerberos(SshPmTunnel tunnel);
int ssh_pm_tunnel_add_peer(SshPmTunnel tunnel, const char *address);
int ssh_pm_tunnel_add_local_ip(SshPmTunnel tunnel, const char *address, uint32_t precedence);
/* kind 0 seconds, 1 kilobytes. */
int ssh_pm_tunnel_set_life(SshPmTunnel tunnel, int kind, uint32_t value);
/* The tunnel's flag word and its per-port word (bit 0: ports are narrowed to their start). */
uint32_t ssh_pm_tunnel_get_flags(SshPmTunnel tunnel);
uint32_t ssh_pm_tunnel_get_port_mode(SshPmTunnel tunnel);

/* ---- The batch: rules added and deleted since the last commit or abort. The commit puts the
 * batch in force as a whole and calls the callback with 1; with 0 nothing changed: the rules in
 * force before stay in force and the batch is discarded. ssh_pm_abort discards it at once. */
void ssh_pm_commit(SshPm pm, SshPmStatusCB callback, void *context);
void ssh_pm_abort(SshPm pm);
/* 1 while rules are added or deleted and not yet committed or aborted. */
int ssh_pm_batch_open(SshPm pm);

/* ---- Interceptor: the packet path of the card's interfaces. */
void ssh_rtos_attach_interfaces_job(void);
void ssh_rtos_detach_interfaces(void);
void ssh_interceptor_notify_interface_change(void);
void ssh_pm_redo_flows(SshPm pm);
/* Marks the manager's interface-change request: the interfaces are read again at once. */
void ssh_pm_request_interface_change(SshPm pm);

/* ---- Statistics, taken from the kernel's IPsec counters and SAs of the card's namespace (all
 * zero where the card shares the machine's namespace). These may be called from any task: each
 * callback runs later in the loop's task, exactly once, also when there is nothing to report.
 *
 * Global statistics: three blocks of 32-bit words.
 *   ike[10]: 0 IKE SAs up, 1 IKE SAs made, 2 IKEv1 Main Mode attempts, 3 their failures,
 *     4 IKEv2 attempts, 5 Quick Mode attempts, 6 their failures, 7 IKEv2 failures (refused or
 *     given up), 8 IKE messages dropped (malformed or not of the exchange), 9 half-open
 *     exchanges timed out; counted since the manager was made (a Quick Mode fails when the
 *     peer makes no child SA or deletes it at once).
 *   pm[22]: 0 rules in force, 1 tunnels in force, 2 commits, 3 SAs in force, 10 rekeys.
 *   engine[64] (word 32 + n of the whole): 12 SAs in the kernel, 14 flows, 27 ESP packets
 *     received, 28 ESP packets sent, 29 AH received, 30 AH sent, 35 packets dropped by the
 *     kernel's IPsec (errors of input and output), 40 dropped by block policies, 41 rejected
 *     (kept 0: the kernel drops rejected traffic as it drops blocked), 42 ESP integrity
 *     failures, 43 AH integrity failures, 44 replayed packets, 46 fragment errors (kept 0),
 *     48 packets without an SA for their SPI, 49 packets no policy matched. */
typedef void (*SshPmGlobalStatsCB)(SshPm pm, const uint32_t *ike, const uint32_t *pmStats, const uint32_t *engine,
                                   void *context);
void ssh_pm_get_global_stats(SshPm pm, SshPmGlobalStatsCB callback, void *context);

/* Flows: one per protected traffic of a tunnel in force whose SAs the kernel holds, numbered
 * from 0 in the order of a snapshot taken when the first index is asked for (previous
 * SSH_IPSEC_INVALID_INDEX); the callback gets the next index, or SSH_IPSEC_INVALID_INDEX after
 * the last. */
typedef void (*SshPmIndexCB)(SshPm pm, uint32_t index, void *context);
void ssh_pm_get_next_flow_index(SshPm pm, uint32_t previous, SshPmIndexCB callback, void *context);
typedef struct SshPmFlowInfo {
    uint8_t protocol; /* of the protected traffic (0 any); 50 or 51 for a flow of ESP or AH itself */
    SshIpAddrStruct src, dst;
    uint16_t srcPort, dstPort;
    uint32_t forwardTransform, reverseTransform; /* SA numbers, or SSH_IPSEC_INVALID_INDEX */
    uint32_t spiOut, spiIn;
} SshPmFlowInfo;
/* info is null for an index the snapshot does not hold. */
typedef void (*SshPmFlowInfoCB)(SshPm pm, const SshPmFlowInfo *info, void *context);
void ssh_pm_get_flow_info(SshPm pm, uint32_t index, SshPmFlowInfoCB callback, void *context);
/* Flow statistics, 10 words: 4 packets sent, 5 bytes sent, 6 packets received, 7 bytes received,
 * 8 packets dropped (integrity and replay failures of the inbound SA). */
typedef void (*SshPmFlowStatsCB)(SshPm pm, const uint32_t *stats, void *context);
void ssh_pm_get_flow_stats(SshPm pm, uint32_t index, SshPmFlowStatsCB callback, void *context);

/* IKE SAs: the number-th (from 1) into out; 1, or 0 when there are fewer. */
typedef struct SshPmIkeSaInfo {
    SshIpAddrStruct local, remote;
    uint8_t initiatorCookie[8], responderCookie[8];
} SshPmIkeSaInfo;
int ssh_pm_get_ike_sa(SshPm pm, uint32_t number, SshPmIkeSaInfo *out);
/* Seconds of the toolkit's clock (monotonic). */
uint32_t ssh_time(void);

/* ---- Engine audit: ESP and AH packets received in the card's namespace whose SPI no SA of the
 * card holds (the manual tunnels' and the negotiated child SAs' inbound SPIs). The callback runs
 * in the loop's task with a copy of the packet from its IP header on; at most 16 a second are
 * reported, the rest only counted. Nothing is watched where the card shares the machine's
 * namespace. */
#define SSH_AUDIT_SPI_FAILURE 5u
#define SSH_AUDIT_FLAG_LOG 0x40000u
typedef struct SshEngineAuditEvent {
    uint32_t type; /* SSH_AUDIT_SPI_FAILURE */
    uint8_t version; /* low nibble: the packet's IP version */
    uint32_t flags; /* SSH_AUDIT_FLAG_LOG: such packets are to be audited */
    uint32_t spi;
} SshEngineAuditEvent;
/* auditFlags: the engine's audit flags (bit 1: audit switched off). */
typedef void (*SshEngineSpiFailureCB)(SshPm pm, uint32_t auditFlags, const SshEngineAuditEvent *event,
                                      const unsigned char *packet, size_t length, void *context);
void ssh_pm_set_spi_failure_callback(SshPm pm, SshEngineSpiFailureCB callback, void *context);

/* ---- Inspection: what is in force. */
typedef enum SshPmInspectAction {
    SSH_PM_INSPECT_DROP = 0,
    SSH_PM_INSPECT_PASS = 1,
    SSH_PM_INSPECT_REJECT = 2,
    SSH_PM_INSPECT_PROTECT = 3
} SshPmInspectAction;
typedef struct SshPmInspectSelector {
    uint8_t protocol;
    char start[46];
    char end[46];
    uint16_t portStart;
    uint16_t portEnd;
} SshPmInspectSelector;
typedef struct SshPmInspectRule {
    uint32_t id;
    uint32_t precedence;
    uint32_t flags;
    int inbound;
    int action; /* SshPmInspectAction */
    char service[80]; /* "" without a service */
    char tunnel[80]; /* "" without a tunnel */
    char ifname[16];
    int selectors; /* 0, 1 or 2 sides set */
    SshPmInspectSelector side[2]; /* 0 source, 1 destination (first item of each) */
    uint32_t kernelPolicies; /* XFRM policies it stands for (0 when nothing is installed) */
} SshPmInspectRule;
typedef struct SshPmInspectTunnel {
    char name[80];
    uint32_t algorithms;
    uint32_t flags;
    int manual;
    uint32_t espSpiIn, espSpiOut, ahSpiIn, ahSpiOut;
    uint32_t ikeGroups, pfsGroups, ikeAlgorithms, ikeVersions, ikeLife;
    uint32_t lifeSeconds, lifeKilobytes;
    uint32_t minKey[4], maxKey[4], defaultKey[4]; /* ESP cipher, ESP integrity, IKE cipher, IKE integrity */
    char peer[46];
    char local[46];
    int kerberos;
    int presharedKey; /* 1 when one is set (never shown) */
    uint32_t localIdType, remoteIdType;
    int kernelStates; /* SAs installed */
} SshPmInspectTunnel;
typedef struct SshPmInspection {
    int kernel; /* 1 when the rules are in the kernel of the card's own namespace */
    int kernelEsp; /* 1 when that kernel keeps ESP SAs: else protected traffic is dropped */
    int interceptorAttached;
    uint32_t rules;
    uint32_t commits, failedCommits;
    uint32_t retryLimit, retryTimerMs, ikev1RetryLimit, ikev1RetryTimer;
    uint32_t dpdInterval, dpdWorkers;
    uint32_t caCertificates;
    uint32_t interfaceChanges;
    uint64_t lastCommitMicroseconds; /* the last commit's time with the traffic gate closed */
} SshPmInspection;
/* The summary; 0, or -1 without a manager. */
int ssh_pm_inspect(SshPm pm, SshPmInspection *out);
/* The rules in force in precedence order (highest first): up to max of them; the count in force. */
int ssh_pm_inspect_rules(SshPm pm, SshPmInspectRule *rules, int max);
/* The tunnels the rules in force use: up to max; their count. */
int ssh_pm_inspect_tunnels(SshPm pm, SshPmInspectTunnel *tunnels, int max);
/* The manager made last (null before the first or after its destruction), for tests. */
SshPm ssh_pm_current(void);

#ifdef __cplusplus
}
#endif
#endif
