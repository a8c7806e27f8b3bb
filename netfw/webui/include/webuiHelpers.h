/*
 * Page text helpers: the card's addresses as page text (IPv4, MAC, the client's address,
 * domain names, the IPv6 address and router tables), markup builders (step images, refresh,
 * script, style and help tags, support links, the reload command, the configuration page),
 * request-derived texts (escaped for where the page puts them), and the actions of submit
 * handlers that change configuration (last configuring client, security log).
 */
#ifndef WEBUI_HELPERS_H
#define WEBUI_HELPERS_H

#include <stddef.h>
#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- addresses */
char *getIPAddress(EwsContext_s *context, uint32_t key);
char *getIPAddressBuf(char *buf, int size);
char *getMacAddr(void);
char *getMacAddr2(void);
char *getClientIPAddr(EwsContext_s *context);
char *webDname(uint32_t key);
char *webIpv4(EwsContext_s *context);
char *webIpv6(EwsContext_s *context);
char *getAddrDetails(EwsContext_s *context);

/* IPv6 address records as the network configuration gives them (32 bytes each). */
typedef struct WebuiIpv6Record {
    uint8_t address[16];
    uint16_t prefixLength;
    uint8_t pad1[2];
    uint8_t inUse;
    uint8_t kind; /* 1 link-local, 2 stateless, 3 DHCPv6, 4 manual */
    uint8_t pad2[2];
    uint32_t preferred; /* seconds; 0xFFFFFFFF infinite */
    uint32_t valid;
} WebuiIpv6Record;
/* A default router record (28 bytes). */
typedef struct WebuiIpv6Router {
    uint8_t address[16];
    uint32_t lifetime;
    char interfaceName[8];
} WebuiIpv6Router;
/* The tables' sources (the network configuration's; a test may set its own). */
typedef int (*WebuiIpv6Reader)(void *buffer, int size);
extern WebuiIpv6Reader webuiIpv6AddressReader;
extern WebuiIpv6Reader webuiIpv6RouterReader;
extern WebuiIpv6Reader webuiIpv6PrefixReader;

char *getLinkLocal(void);
char *getStateless(void);
char *getDhcpv6(void);
char *getallIPv6Address(EwsContext_s *context);
char *getDefaultRouter(EwsContext_s *context);
int isIPv6AddressExists(const char *text);

/* ---- markup */
char *progressBar(int steps, int current);
/* seconds 0 and page null: the configured refresh interval (null when 0 or unreadable). */
char *metaRefresh(int seconds, const char *page);
char *getJavascriptHtml(const char *language, const char *src);
char *getStylesheetHtml(const char *href);
char *getEwsHelpLinkHtml(EwsContext_s *context);
char *getSupportInfo(EwsContext_s *context, uint32_t key, const char *title);
char *getEscapedSupportInfo(uint32_t key);
char *getReloadURL(EwsContext_s *context, const char *scheme, const char *format);
/* One chunk of the configuration page a call; null at the end (the next call starts again). */
char *getConfigPage(EwsContext_s *context);
/* The configuration page's line source: line n of section s into buf (flags: bit 0x100 a
 * heading); 0, or -1 when there is no such line. */
typedef int (*WebuiConfigLineFn)(int n, int ten, char *buf, uint32_t *flags, int nlsLanguage, int section);
extern WebuiConfigLineFn webuiConfigLine;

/* ---- request-derived texts */
char *getContextHostName(EwsContext_s *context);
char *displayUserAgent(EwsContext_s *context);
char *getTokenFromQueryString(EwsContext_s *context, int n);
char *getMaxPrecedence(void);
char *getMemoryInfo(EwsContext_s *context);
char *getBKTFrameworkUrl(void);
char *getBKTFramenameUrl(void);

/* ---- actions */
void setLastConfigIP(EwsContext_s *context);
/* The connection's peer as the client that security audit messages name. */
void updateLastClient(EwsContext_s *context);
void sysLogWebUI(EwsContext_s *context);

/* ---- escaping for a place in the page (into out of size bytes, cut on a whole character or
 * entity; out) */
char *webuiEscapeText(const char *text, char *out, size_t size);
char *webuiEscapeScript(const char *text, char *out, size_t size);

#ifdef __cplusplus
}
#endif
#endif
