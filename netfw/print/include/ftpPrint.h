/* The FTP print server: "tMirlFtp" starts the listener task "tMirlFtpSrvr" on TCP port 21;
 * each client (at most 4) gets a task "tFtpSession%d"; every file stored (STOR) is one print
 * job. Active data connections come from port 20, passive ones go to ports 5120 to 5122.
 * FTP printing is off until key 0x8801200A is 1 (telnet "ftp-printing 1"). */
#ifndef FTP_PRINT_H
#define FTP_PRINT_H

#include <stdint.h>

#include "ftpCtl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the package-state and enable keys (values 0 or 1); 0 or the data manager's failure. */
int ftpPrintVantorCreateKeys(void);
int ftpModuleTest(void);
/* Clears the client table, creates the control semaphore, registers the services: 0 or
 * 0x80000001. */
int ftp_init(void);
int ftp_print_init(void);
/* Starts "tMirlFtpSrvr" once ftp_init has run; 0 or 0x80000000. */
int ftp_activate(void);
int ftp_print_actv(void);
/* The module entries of the start-up tables; each acts once. */
int vantor_ftpPrintInit(void);
int vantor_ftpPrintActv(void);
/* 0 not initialised, 1 initialised, 2 task running, 3 socket, 4 bound, 5 listening. */
uint32_t ftpServerState(void);
/* The clients connected now (each has its session task until it has cleaned up). */
int ftpClientCount(void);

/* "busy", "ready", a printer problem, or empty. */
int ftp_get_printer_state(char *text);
/* Puts the text prefix in front of the data (14 bytes of room); the new length. */
int initPrinterForText(char *buffer, int length);

#ifdef __cplusplus
}
#endif

#endif
