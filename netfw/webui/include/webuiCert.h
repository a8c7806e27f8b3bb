/*
 * The certificate archive ("/websecurity/"): its value and include functions, the state its
 * values read, and the certificate wizard's pages (status, option, validity, finish, request,
 * view, results, error, install, import, export, save).
 */
#ifndef WEBUI_CERT_H
#define WEBUI_CERT_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The archive's value function (ids 1 to 497: texts, and conditions answering the request
 * context for true) and its include function (ids 1 to 7); null for any other id. */
void *websecurity_string(EwsContext_s *context, uint32_t id);
const char *websecurity_include(EwsContext_s *context, uint32_t id);

/* State of the results and view pages. */
extern uint32_t uiCertStatusType; /* getCertificateStatusType as the results page fetched it */
extern uint32_t secresult; /* the certificate operation's state (key 0x08430018) */
extern int32_t refreshCounter; /* serves of the results page */
extern uint32_t certDmKey; /* the certificate the view page shows */
extern char CertSubjName[477];
extern char ZVNewCertSubjName[477];
extern uint32_t ExportPrivKey;

/* A field of the stored certificate of key (decoded once, kept until close 1): field and index
 * as the view page names them, issuer 1 for the issuer's name, mode -1 certificate fields, else
 * name attributes. Null when absent; "xxxxxxxxx" when it could not be decoded. */
char *getCertContentFieldValue(uint32_t key, int field, int index, int issuer, int close, int mode);

/* NLS 130 when the card's (CA) certificate is stored, else 131, as the result text. */
char *webSSLServerCertificateInstalledString(EwsContext_s *context);
char *webSSLCACertificateInstalledString(EwsContext_s *context);

/* The request text (key 0x2843000b) in a 21252-byte static buffer; certFileLen its length;
 * the action becomes 2 unless the status type is 4. */
char *certWzdCertReq(void);
/* start, " - ", end (45-byte static). */
char *getCertWzdValidityPeriod(void);
/* The import error text of code and "<br />" as the result text. */
void showErrorMsgForImportCertificate(int code, EwsContext_s *context);
/* The PKCS#12 file in certFileBuffer opened with passphrase: the key pair and the certificate
 * added to list; 0, an import error code, or -1. */
int set_ImportCertificateKey(const char *passphrase, void *list);

/* The serve and submit handlers of the wizard's forms. */
void *ewaFormServe_certstatusForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certstatusForm(EwsContext_s *context, void *values);
void *ewaFormServe_certoptionForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certoptionForm(EwsContext_s *context, void *values);
void *ewaFormServe_certvalidityForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certvalidityForm(EwsContext_s *context, void *values);
void *ewaFormServe_certfinishForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certfinishForm(EwsContext_s *context, void *values);
void *ewaFormServe_certinfoForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certinfoForm(EwsContext_s *context, void *values);
void *ewaFormServe_certviewForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certviewForm(EwsContext_s *context, void *values);
void *ewaFormServe_certresultsForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certresultsForm(EwsContext_s *context, void *values);
void *ewaFormServe_certerrorForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certerrorForm(EwsContext_s *context, void *values);
void *ewaFormServe_certinstallForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certinstallForm(EwsContext_s *context, void *values);
void *ewaFormServe_certimportForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certimportForm(EwsContext_s *context, void *values);
void *ewaFormServe_certexportForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certexportForm(EwsContext_s *context, void *values);
void *ewaFormServe_certsaveForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_certsaveForm(EwsContext_s *context, void *values);

#ifdef __cplusplus
}
#endif
#endif
