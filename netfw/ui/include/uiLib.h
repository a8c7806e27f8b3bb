/* The control-panel menus and consoles: what the rest of the card calls of them (the start
 * entries of the printer's UI application, the configuration pages, the menus and the telnet
 * console). */
#ifndef UI_LIB_H
#define UI_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* The printer-UI application: its keys (cKeyPruiFlexMenuEnable, cKeyPruiNetworkName); started last by the
 * backplane's start-up (pruiActv). */
int vantor_pruiInit(void);
int pruiActv(void);
int vantor_pruiActv(void);
/* The configuration pages: the page index key cKeyConfigPageIndex, then the page formats. */
int vantor_pageInit(void);
int vantor_pageActv(void);
/* Line n of the configuration page (configPageText.h): its length, -1 past the end; buffer
 * of 256 bytes. cKeyConfigPageIndex holds the line count. */
int configPageGetLine(int line, char *buffer);
/* What the printer's USB port has: 1 an attached device, 2 none, 0 a port of another mode. */
int usbGetDeviceInfo(int port);
/* The standard menus: their session semaphore, which also guards the flex menus' commits
 * (menuInit creates it; null before). */
int menuInit(void);
struct VslSemaphore;
extern struct VslSemaphore *semStdMenuSession;
/* The telnet console: its object and service, then the daemon "mirlTD" (tcpTelnet.h). */
int telnetShell_init(void);
int telnetShell_activate(void);

#ifdef __cplusplus
}
#endif
#endif
