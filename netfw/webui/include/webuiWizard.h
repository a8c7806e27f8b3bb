/*
 * The wizard session record that every wizard of the pages shares (one wizard at a time; a
 * second browser is kept out for 120 seconds after the running wizard's last step), the
 * certificate wizard's state, and the upload and download callbacks of certificate files.
 */
#ifndef WEBUI_WIZARD_H
#define WEBUI_WIZARD_H

#include <stddef.h>
#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CommonWizardInfo_t {
    uint32_t errorBackPage; /* the page "/error_back.htm" returns to; 0 none */
    uint32_t state; /* 0 none, 1 running, 2 taken over by its own browser */
    uint32_t time; /* seconds of the card's clock at the last step */
    uint32_t wizardId; /* never 0 while a wizard runs; also in the browser's wizard cookie */
    uint32_t kind; /* 1 certificate, 4 security, 5 HTTPS management, 6 IPsec; others 802.11 */
} CommonWizardInfo_t;
extern CommonWizardInfo_t CommonWizardInfo;

enum { WEBUI_WIZARD_LOCK_SECONDS = 120 };
enum {
    WEBUI_WIZARD_CERT = 1,
    WEBUI_WIZARD_SECURITY = 4,
    WEBUI_WIZARD_HTTPS = 5,
    WEBUI_WIZARD_IPSEC = 6,
};

/* A wizard's start (the status page of the wizard of kind): 1 and a new record (state 1, a
 * new non-zero id, also in the connection's wizardId) when the browser may run it; 0 when
 * another browser's wizard stepped less than 120 seconds ago (the record's kind becomes kind,
 * the caller answers "/wizard_error.html"). */
int webuiWizardStart(EwsContext_s *context, uint32_t kind);
/* A later step served with hide (the page's "Hide" value): 1 and the record's time and the
 * connection's wizardId refreshed when hide is the running wizard's id, else 0. */
int webuiWizardStep(EwsContext_s *context, uint32_t hide);
/* The end of a wizard (finish, cancel): the record is cleared and the certificate buffers and
 * the export pass phrase wiped and freed. */
void webuiWizardEnd(void);
/* A non-zero random wizard id. */
uint32_t webuiWizardNewId(void);

/* The record's id printed "%ld" (25-byte static buffer): the "wizardid" cookie's value. */
char *getClientIdCookie(CommonWizardInfo_t record);

/* ---- certificate wizard state */
#define WEBUI_CERT_IMPORT_LIMIT 16347
#define WEBUI_CERT_INSTALL_LIMIT 21251
typedef struct CertWizard_t {
    uint32_t certKind; /* 1 the card's own, 2 the CA certificate */
    uint32_t origin; /* 1 status page, 2 802.11 wizard, 3 802.1X, 5 HTTPS management, 6 IPsec identity */
    uint32_t reserved;
    uint32_t word3;
    uint32_t keySize; /* 1024 or 2048 */
    uint32_t caInstallChosen;
    uint32_t caInstallReady;
    uint32_t word7, word8;
    uint32_t action; /* 0 none, 1 renew, 2 request, 3 install, 4 import, 6 delete the CA certificate */
    uint8_t content[WEBUI_CERT_INSTALL_LIMIT];
    char subject[477];
    char startDate[22];
    char endDate[22];
    char validityPeriod[5];
    uint32_t afterPeriod;
    uint32_t signature; /* 0 SHA-1 .. 4 SHA-512 */
} CertWizard_t;
extern CertWizard_t certwizard;
extern uint8_t CertificateCA[WEBUI_CERT_INSTALL_LIMIT];
extern uint32_t certificateStatusType;
extern uint8_t *certFileBuffer;
extern int32_t certFileLen;
extern uint8_t *certBuffer;
extern uint8_t *keyBuffer;
extern uint32_t certSubmitDone;
extern uint32_t fileNameInvalid;
extern char *exportPassword; /* 33 bytes while an export runs */
extern void *webui_cert_fsh;

void InitCertWzdStruct(void);
uint32_t getCertificateStatusType(void);
/* Wipes and frees the transfer buffers and the export pass phrase; resets the request's
 * upload binding when context is not null. */
void unRegisterContext(EwsContext_s *context);

/* Gives certFileBuffer size zeroed bytes (what was there is wiped), certFileLen 0; 0 without
 * memory. */
int webuiCertBufferAllocate(size_t size);

/* The post hook for a file part posted to "/websecurity/cert_import.htm" (a ".pfx" name) or
 * "/websecurity/cert_install.html" (any name): the handle and the certificate upload's file
 * system, or null. */
void *webuiCertFilePost(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem);

/* The file-system callbacks of certificate transfers. */
void *cert_get(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem *fileSystem);
int cert_write(EwsContext_s *context, void *file, const uint8_t *data, uint32_t length);
int cert_read(EwsContext_s *context, void *file, uint8_t *buffer, uint32_t size);
int cert_close(void *file, int status);

#ifdef __cplusplus
}
#endif
#endif
