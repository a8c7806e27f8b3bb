/*
 * The forms of the page archives: the form table (one row per form, by form number), the
 * field rows of a form, the field kinds and status flags, the dynamic-select and repeat
 * descriptors, the option-name tables, and the registry that fixes every form's number, name,
 * page, value-block size and field count.
 *
 * The tables are constant; the web server's form runtime reads them while it serves or takes
 * a form.
 */
#ifndef WEBUI_FORMS_H
#define WEBUI_FORMS_H

#include <stdint.h>

#include "ewsArchive.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Field kinds. */
enum {
    VORAWEB_FIELD_ATTRIBUTE = 0,
    VORAWEB_FIELD_RADIO_GROUP = 1,
    VORAWEB_FIELD_RADIO_OPTION = 2,
    VORAWEB_FIELD_SELECT = 3,
    VORAWEB_FIELD_SELECT_OPTION = 4,
    VORAWEB_FIELD_MULTI_SELECT_OPTION = 5,
    VORAWEB_FIELD_CHECKBOX = 6,
    VORAWEB_FIELD_TEXT = 7,
    VORAWEB_FIELD_UNSIGNED_DECIMAL = 9,
    VORAWEB_FIELD_DECIMAL = 10,
    VORAWEB_FIELD_HEX_INTEGER = 11,
    VORAWEB_FIELD_DOTTED_ADDRESS = 13,
    VORAWEB_FIELD_FILE_HANDLE = 18,
    VORAWEB_FIELD_FILE_NAME = 19,
    VORAWEB_FIELD_DYNAMIC_SELECT = 21,
    VORAWEB_FIELD_DYNAMIC_MULTI_SELECT = 22,
    VORAWEB_FIELD_REPEAT_START = 23,
    VORAWEB_FIELD_REPEAT_END = 24,
    VORAWEB_FIELD_REPEAT_RADIO_GROUP = 25,
    VORAWEB_FIELD_REPEAT_RADIO_OPTION = 26,
};

/* Status byte bits of a field. */
#define VORAWEB_STATUS_SET 0x01u
#define VORAWEB_STATUS_OWNED 0x02u
#define VORAWEB_STATUS_RETURNED 0x10u
#define VORAWEB_STATUS_PARSE_ERROR 0x20u

/* One field row: eight 32-bit words on the card. */
typedef struct VorawebFieldRow {
    uint32_t kind;
    const void *defaultValue; /* string, 32-bit value, or a descriptor (kinds 21 to 23) */
    uint32_t valueOffset;
    uint32_t statusOffset;
    const char *name;
    const uint32_t *optionList; /* kinds 1 and 3: 0-terminated option ids */
    uint32_t optionId; /* kinds 2 and 4 */
    uint32_t last; /* 0 */
} VorawebFieldRow;

typedef void *(*VorawebFormFn)(EwsContext_s *context, void *valueBlock);

/* One form: five 32-bit words on the card. */
typedef struct VorawebFormRow {
    VorawebFormFn serve;
    VorawebFormFn submit;
    uint32_t valueBlockSize;
    uint32_t fieldCount;
    const VorawebFieldRow *fields;
} VorawebFormRow;

/* The option a select function fills. */
typedef struct VorawebOption {
    const void *value; /* element kind 10: a signed 32-bit number; 7: the text */
    const char *text; /* null: the value is shown */
    uint32_t selected;
} VorawebOption;
typedef void *(*VorawebSelectFn)(EwsContext_s *context, VorawebOption *option, void *handle);

/* A dynamic select: the element kind (7 or 10), the select function, and two further words
 * (the custom-service page's list). */
typedef struct VorawebDynamicSelect {
    uint32_t elementKind;
    VorawebSelectFn select;
    uint32_t extra[2];
} VorawebDynamicSelect;

/* A repeated group: the string id whose value points to the row count; the count's offset in
 * the value block; rows from start to end (low half) and bytes of one row's values (high
 * half); bytes of one row's statuses (low half) and the most rows (high half, 0: 16). */
typedef struct VorawebRepeat {
    uint32_t countStringId;
    uint32_t countOffset;
    uint32_t rowsAndValueBytes;
    uint32_t statusBytesAndMaximum;
} VorawebRepeat;

#if defined(__i386__) || defined(__arm__)
#ifdef __cplusplus
static_assert(sizeof(VorawebFieldRow) == 32, "field rows are 32 bytes");
static_assert(sizeof(VorawebFormRow) == 20, "form rows are 20 bytes");
static_assert(sizeof(VorawebRepeat) == 16, "repeat descriptors are four words");
#else
_Static_assert(sizeof(VorawebFieldRow) == 32, "field rows are 32 bytes");
_Static_assert(sizeof(VorawebFormRow) == 20, "form rows are 20 bytes");
#endif
#endif

/* The registry: every form of the two archives with the numbers its table must hold. */
enum { VORAWEB_ARCHIVE_MANAGEMENT = 0, VORAWEB_ARCHIVE_CERTIFICATE = 1 };
typedef struct VorawebFormEntry {
    uint8_t archive;
    uint8_t number;
    const char *name;
    const char *page;
    uint16_t valueBlockSize;
    uint16_t fieldCount;
} VorawebFormEntry;
#define VORAWEB_FORM_ENTRIES 92
#define VORAWEB_MANAGEMENT_FORMS 79
#define VORAWEB_CERTIFICATE_FORMS 13
extern const VorawebFormEntry vorawebFormRegistry[VORAWEB_FORM_ENTRIES];

/* The form tables (forms whose page is not written yet are empty rows) and the option-name
 * tables (option id n is entry n - 1). */
extern const VorawebFormRow voraweb_form_table[VORAWEB_MANAGEMENT_FORMS];
extern const VorawebFormRow websecurity_form_table[VORAWEB_CERTIFICATE_FORMS];
#define VORAWEB_MANAGEMENT_OPTIONS 151
#define VORAWEB_CERTIFICATE_OPTIONS 21
extern const char *const voraweb_enum_table[VORAWEB_MANAGEMENT_OPTIONS];
extern const char *const websecurity_enum_table[VORAWEB_CERTIFICATE_OPTIONS];

/* The compiled forms of the written pages. */
extern const VorawebFormRow vorawebForm_TCPv4Form, vorawebForm_TCPv6Form, vorawebForm_successresultForm,
    vorawebForm_airprintsuccessresultForm, vorawebForm_errorbackForm, vorawebForm_resultsForm,
    vorawebForm_secresultsForm, vorawebForm_errorresultForm, vorawebForm_allprotoForm, vorawebForm_RefreshForm,
    vorawebForm_SupportForm, vorawebForm_secresetForm, vorawebForm_snmpcredsForm, vorawebForm_NetidForm,
    vorawebForm_TCPForm, vorawebForm_LpdForm, vorawebForm_AppForm, vorawebForm_TcpCfgForm, vorawebForm_USBForm,
    vorawebForm_PCAPForm, vorawebForm_welcomeForm, vorawebForm_levelForm, vorawebForm_wizarderrorForm,
    vorawebForm_mgmtprotoForm, vorawebForm_snmpForm, vorawebForm_snmplegacyForm, vorawebForm_protocolsForm,
    vorawebForm_reviewForm, vorawebForm_snmpv1v2credsForm, vorawebForm_IPsecmain, vorawebForm_ipsecDelForm,
    vorawebForm_IPsecConfirm, vorawebForm_AdvancedOpt, vorawebForm_IPsecAddrtmpl, vorawebForm_ipsecTmplDelForm,
    vorawebForm_IPsecSrvtmpl, vorawebForm_IPsecAction, vorawebForm_IPsecSummary, vorawebForm_AddrTemplCreate,
    vorawebForm_IPsecTmpCreate, vorawebForm_IPsecIKEDefdetails, vorawebForm_ManualKeycfg, vorawebForm_IPsecProtocfg,
    vorawebForm_IPsectmplcfg, vorawebForm_CstServicecfg, vorawebForm_ServTemplCreate, vorawebForm_SelectCustServ,
    vorawebForm_IPsecVIdetails;
extern const VorawebFormRow vorawebForm_KerberosConfig, vorawebForm_KerbManualConfig;
/* The IPsec template and service template views. */
extern const VorawebFormRow vorawebForm_IPsecPoldetails, vorawebForm_IPsecSrvTmpdetails, vorawebForm_IPsecsrvdetails;
extern const VorawebFormRow vorawebForm_IPsecIdenAuth, vorawebForm_IKEAuthcfg, vorawebForm_DHGrpcfg,
    vorawebForm_IKEAdvanced;
extern const VorawebFormRow vorawebForm_certerrorForm, vorawebForm_certexportForm, vorawebForm_certfinishForm,
    vorawebForm_certimportForm, vorawebForm_certinfoForm, vorawebForm_certinstallForm, vorawebForm_certoptionForm,
    vorawebForm_certresultsForm, vorawebForm_certsaveForm, vorawebForm_certstatusForm, vorawebForm_certvalidityForm,
    vorawebForm_certviewForm;
/* The HTTPS management page's form. */
extern const VorawebFormRow vorawebForm_httpmgmtForm;
/* The web services tab's forms. */
extern const VorawebFormRow vorawebForm_cloudconfigForm, vorawebForm_cloudcfgcnfmForm, vorawebForm_cloudcfgresForm,
    vorawebForm_PellorRegStateForm, vorawebForm_MoreAppsForm, vorawebForm_PellorProxyForm, vorawebForm_PellorDebugForm,
    vorawebForm_Pellordebugtmpl;
/* The AppleTalk, DLC/LLC and NetWare pages' forms. */
extern const VorawebFormRow vorawebForm_AppleForm, vorawebForm_DLCForm, vorawebForm_NetwareForm,
    vorawebForm_AnnounceAgent;
/* The security wizard's password, SNMPv3 and access-list pages and the logoff page. */
extern const VorawebFormRow vorawebForm_passwordForm, vorawebForm_ZvLogoff, vorawebForm_snmpv3credsForm,
    vorawebForm_aclForm;
/* The 802.1X pages' forms. */
extern const VorawebFormRow vorawebForm_dot1xCfgForm, vorawebForm_dot1xResetConfForm;
/* The AirPrint pages' forms. */
extern const VorawebFormRow vorawebForm_airprintstatusform, vorawebForm_airprintparamform,
    vorawebForm_AirprintMobStatusForm, vorawebForm_AirprintMobParamForm;

/* A field of a form's value block by its name: its value slot, and its status byte in
 * *status; null when the form has no such field. */
void *webuiFormField(const VorawebFormRow *form, void *values, const char *name, uint8_t **status);
/* The text of a text field (the empty text when unset), and whether it came in the request. */
const char *webuiFormText(const VorawebFormRow *form, void *values, const char *name);
int webuiFormReturned(const VorawebFormRow *form, void *values, const char *name);
/* A number field's (or a select's, a checkbox's) value, 0 when unset. */
uint32_t webuiFormWord(const VorawebFormRow *form, void *values, const char *name);
/* Fills a field for serving (status Set): a text (not copied: it must outlive the form) or a
 * number. */
void webuiFormSetText(const VorawebFormRow *form, void *values, const char *name, const char *text);
void webuiFormSetWord(const VorawebFormRow *form, void *values, const char *name, uint32_t value);

/* The same for a field of a repeated group, in one of its rows: the rows the form runtime made
 * (for serving, from the group's count; for a submit, from the posted prefixes). Null, "" or 0
 * past the last row or for a field outside a group. */
uint32_t webuiFormRowCount(const VorawebFormRow *form, void *values, const char *name);
void *webuiFormRowField(const VorawebFormRow *form, void *values, uint32_t row, const char *name, uint8_t **status);
const char *webuiFormRowText(const VorawebFormRow *form, void *values, uint32_t row, const char *name);
int webuiFormRowReturned(const VorawebFormRow *form, void *values, uint32_t row, const char *name);
uint32_t webuiFormRowWord(const VorawebFormRow *form, void *values, uint32_t row, const char *name);
void webuiFormRowSetText(const VorawebFormRow *form, void *values, uint32_t row, const char *name, const char *text);
void webuiFormRowSetWord(const VorawebFormRow *form, void *values, uint32_t row, const char *name, uint32_t value);

#ifdef __cplusplus
}
#endif
#endif
