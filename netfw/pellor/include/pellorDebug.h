/* The cloud connector's service commands, called by name from the debug console. Each reports
 * through a TelnetDebug sink (which shows nothing) and returns 0 unless said otherwise; a text
 * argument that is missing changes nothing. */
#ifndef PELLOR_DEBUG_H
#define PELLOR_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

int cloudRegister(void);
int cloudDeregister(void);
int getCloudPrinterID(void);
int printInstructionPage(void);
/* The document at url sent to the card's raw print port; 1. */
int printCloudURL(const char *url);
int getCloudEmailAddr(void);
int setCloudURL(const char *url);
int setCloudSchemaVersion(const char *text);
int setCloudConfigName(const char *text);
int setCloudCertValidation(int flag);
int setCloudSerialNumber(const char *text);
int setDeviceJid(const char *jid);
int setCloudPrinterJid(const char *jid);
int setCloudPrinterKey(const char *key);
int setCloudPrinterId(const char *id);
int CloudUseTLS(int flag);
int whiteSpaceWindow(int seconds);
int pingRetryWindow(int seconds);
/* The proxy control key := the second argument (the console's decimal number); -1 when the
 * key refuses it. */
int useProxy(int first, int value);
int xmppConnect(void);
int xmppDisconnect(void);
int xmppShowSettings(void);
int xmppShowStatus(void);
/* 1. */
int showSettings(void);
int state_cloud(void);
int cloudList(void);
int Pellor_commands(void);

#ifdef __cplusplus
}
#endif
#endif
