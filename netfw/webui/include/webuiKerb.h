/*
 * The Kerberos pages of the IPsec wizard ("/kerberos_config.htm" with the upload of a
 * configuration file and a key table, "/kerberos_manual.htm"), their working copy, the upload
 * receiver and the values other pages show of the stored settings.
 */
#ifndef WEBUI_KERB_H
#define WEBUI_KERB_H

#include <stddef.h>
#include <stdint.h>

#include "ewsContext.h"
#include "krbTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The wizard's working copy of the Kerberos settings: the record, the SNTP record and the
 * manual-configuration flag (the first page preselects manual entry while it is set). */
typedef struct KrbWorkingCopy_t {
    KrbConfigInfo config;
    KrbSntpInfo sntp;
    uint32_t manual;
} KrbWorkingCopy_t;
extern KrbWorkingCopy_t ipsecKrbConfigInfo;
/* The working copy set to the Kerberos defaults (the identity page does it before its detour). */
void webuiKrbWorkingCopyDefaults(void);

/* ---- the upload: one at a time (the state is global) */
#define WEBUI_KRB_FILE_MAX 4096
enum { WEBUI_KRB_KEYTAB = 1, WEBUI_KRB_CONF = 2 };
extern uint8_t *KrbFileBuffer; /* the key table */
extern uint32_t KrbFileLen;
extern uint8_t *KrbConfFileBuffer; /* the configuration file */
extern uint32_t KrbConfFileLen;
extern uint32_t KrbFileType;
extern uint32_t KrbRegTrue;
extern void *Krb_fsh;
extern uint32_t KrbfileNameInvalid;

/* The web server's post hook for a file part posted to "/kerberos_config.htm": the upload's
 * handle and its file system in *fileSystem, or null (a part without a name, or named other
 * than ".conf" or ".keytab", is not received). */
void *webuiKrbFilePost(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem);
/* The upload callbacks: a chunk is copied while the file fits 4096 bytes and always counted
 * (so a larger file is refused by its count); the chunk length. */
int Krb_write(EwsContext_s *context, void *file, const uint8_t *data, uint32_t length);
int Krb_close(void *file, int status);
void *Krb_get(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem *fileSystem);
/* Wipes and frees both buffers, clears the counts and resets the request's upload binding. */
void unRegisterKrbContext(EwsContext_s *context);

/* ---- values */
/* 1 when the Kerberos agent counts Kerberos as configured, else 0. */
int isKerberosConfigured(void);
/* NLS 4874 (configured) or 67 (not) as the connection's result text. */
char *isKerberosInstalled(EwsContext_s *context);
/* Table rows of the stored settings into out (size bytes, at least 1024); returns out. */
char *getKerbViewDetails(EwsContext_s *context, char *out, size_t size);

void *ewaFormServe_KerberosConfig(EwsContext_s *context, void *values);
void *ewaFormSubmit_KerberosConfig(EwsContext_s *context, void *values);
void *ewaFormServe_KerbManualConfig(EwsContext_s *context, void *values);
void *ewaFormSubmit_KerbManualConfig(EwsContext_s *context, void *values);

#ifdef __cplusplus
}
#endif
#endif
