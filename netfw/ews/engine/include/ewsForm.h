/*
 * The form engine: serving a form of a page archive (defaults, the form's serve function,
 * each field rendered by its type), taking a submission (one name and value at a time into
 * the value area, converted by the field's type), handing it to the form's submit function,
 * and freeing what the form owns. The tables are the archive's (form rows of five words, field
 * rows of eight); the value area is per request.
 *
 * Everything runs in the task "VoraWebT" inside request steps.
 */
#ifndef EWS_FORM_H
#define EWS_FORM_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Field types. */
enum {
    EWS_FIELD_ATTRIBUTE = 0,
    EWS_FIELD_RADIO = 1,
    EWS_FIELD_RADIO_BUTTON = 2,
    EWS_FIELD_SELECT = 3,
    EWS_FIELD_SELECT_OPTION = 4,
    EWS_FIELD_MULTI_OPTION = 5,
    EWS_FIELD_CHECKBOX = 6,
    EWS_FIELD_TEXT = 7,
    EWS_FIELD_UDECIMAL = 9,
    EWS_FIELD_DECIMAL = 10,
    EWS_FIELD_HEX = 11,
    EWS_FIELD_DOTTED_IP = 13,
    EWS_FIELD_FILE = 18,
    EWS_FIELD_TEXT2 = 19,
    EWS_FIELD_DYNAMIC_SELECT = 21,
    EWS_FIELD_DYNAMIC_MULTI = 22,
    EWS_FIELD_REPEAT_START = 23,
    EWS_FIELD_REPEAT_END = 24,
    EWS_FIELD_FORM_RADIO = 25,
    EWS_FIELD_FORM_RADIO_BUTTON = 26,
    EWS_FIELD_DYNAMIC = 30,
    EWS_FIELD_TYPES = 31,
};

/* Status byte bits. */
#define EWS_FIELD_PRESENT 0x01u
#define EWS_FIELD_OWNED 0x02u
#define EWS_FIELD_RECEIVED 0x10u
#define EWS_FIELD_ERROR 0x20u

#define EWS_FORM_NAMESPACE 0xFFFFu
#define EWS_FORM_END 0xFFFFu
#define EWS_TOKEN_FIELD "CSRFToken"

/* A field row (eight words). */
typedef struct EwsFormField {
    uint32_t type;
    const void *arg; /* default, default text, repeat or select descriptor */
    uint32_t valueOffset;
    uint32_t statusOffset;
    const char *name;
    const uint32_t *options; /* radio and single select: 0-terminated option ids */
    uint32_t optionValue; /* option rows: the value they stand for */
    const char *optionText; /* multi-select options: their text */
} EwsFormField;

typedef void *(*EwsFormFn)(EwsContext_s *context, void *values);

/* A form row (five words). */
typedef struct EwsFormDescriptor {
    EwsFormFn serve;
    EwsFormFn submit; /* a URL to redirect to, or null for 204 */
    uint32_t size;
    uint32_t fieldCount;
    const EwsFormField *fields;
} EwsFormDescriptor;

/* A repeated group: the string id whose value points to the element count, the count's offset
 * in the top-level area, field rows from start to end (low half) and bytes of one element's
 * values (high half), bytes of one element's statuses (low half) and the most elements (high
 * half; 0: 16). */
typedef struct EwsRepeatDescriptor {
    uint32_t iterator;
    uint32_t countOffset;
    uint32_t fieldsAndValueSize;
    uint32_t statusSizeAndMaximum;
} EwsRepeatDescriptor;

/* A dynamic select: the element type, the option function, for type 22 the offset of the
 * element count in the value area and the most elements (0: 16). */
typedef struct EwsSelectOption {
    const void *value;
    const char *text;
    uint32_t selected;
} EwsSelectOption;
typedef void *(*EwsSelectFn)(EwsContext_s *context, EwsSelectOption *option, void *handle);
typedef struct EwsDynamicSelect {
    uint32_t elementType;
    EwsSelectFn select;
    uint32_t countOffsetAndMaximum[2];
} EwsDynamicSelect;

#if defined(__i386__) || defined(__arm__)
#ifdef __cplusplus
static_assert(sizeof(EwsFormField) == 32, "field rows are eight words");
static_assert(sizeof(EwsFormDescriptor) == 20, "form rows are five words");
static_assert(sizeof(EwsRepeatDescriptor) == 16, "repeat descriptors are four words");
#endif
#endif

/* What a request's form holds (the context's "later" word). */
typedef struct EwsUploadFile {
    struct EwsUploadFile *next;
    void *handle;
    EwsFileSystem *fileSystem;
} EwsUploadFile;

typedef struct EwsFormState {
    uint32_t formIndex;
    const EwsFormDescriptor *form;
    const char *const *enumTable;
    uint32_t enums;
    uint8_t *values; /* the top-level area */
    uint8_t *valueBase; /* the current element's (or the top level) */
    uint8_t *statusBase;
    uint32_t repetition; /* the element being served */
    uint32_t csrfAccepted;
    uint32_t submitting;
    EwsUploadFile *files; /* the request's open uploads */
    /* the multipart part being read */
    char partFileName[128];
    char partType[64];
    char partDisposition[256];
    char partEncoding[64];
    int32_t partLength;
    void *partHandle; /* the upload's handle */
    EwsFileSystem *partFileSystem;
    uint32_t partFailed;
    void *reader; /* the form-data reader */
} EwsFormState;

/* The request's form state, made on first use; null without memory. */
EwsFormState *ewsFormState(EwsContext_s *context);

struct EwsArchive;
int ewsFormServe(EwsContext_s *context, const struct EwsArchive *archive, uint32_t code);
int ewsFormSubmitStart(EwsContext_s *context, void *argument);
/* value null: an upload part opens its target. */
int ewsFormSubmitSet(EwsContext_s *context, const char *name, const char *value);
void *ewsFormSubmitAction(EwsContext_s *context);
void ewsFormFree(EwsContext_s *context);
const char *ewsFormEnumToString(EwsContext_s *context, uint32_t value);
void ewFieldInitializeToNullString(void *value);
/* Serves field n (from 1) of the context's form; 0, or 2 to abort. */
int ewsFormRenderField(EwsContext_s *context, uint32_t n);
/* The form's fields from the context's form state (null when none). */
const EwsFormField *ewsFormField(EwsContext_s *context, uint32_t n);
/* Moves the serving bases to element index of the repeated group at field n (or back to the
 * top level for index ~0). */
void ewsFormRepeatSelect(EwsContext_s *context, uint32_t n, uint32_t index);
/* The element count of the repeated group at field n. */
uint32_t ewsFormRepeatCount(EwsContext_s *context, uint32_t n);
/* Closes an upload: off the open-file list; with close set its file system's close runs with
 * status 13 first. */
void fs_fileClose(EwsContext_s *context, void *handle, int close);

/* The submit converters by type (tests call them directly): 0 done, 3 twice, 4 no memory, 16
 * bad value. */
typedef int (*EwsSubmitFn)(EwsContext_s *context, const EwsFormField *field, uint8_t *value, uint8_t *status,
                           const char *text);
EwsSubmitFn ewsFieldSubmitter(uint32_t type);
/* The free functions of texts and dynamic multi-selects (the value's memory goes). */
void ewFieldFreeText(EwsContext_s *context, const EwsFormField *field, void *value);
void ewFieldFreeDynamicMultiSel(EwsContext_s *context, const EwsFormField *field, void *value);
/* The value size of a type's row. */
uint32_t ewsFieldValueSize(uint32_t type);

/* The post hook of uploads: the upload's handle and its file system, or null (refused). It
 * hands the part to the receiver registered with ewsFilePostRegister (none: refused). */
void *ewaFilePost(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem);
typedef void *(*EwsFilePostFn)(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem);
void ewsFilePostRegister(EwsFilePostFn receiver);

/* Body states 4 and 7 (form data), and the form state's end with its request. */
int ewsParseFormData(EwsContext_s *context);
void ewsFormCleanup(EwsContext_s *context);

/* ---- the form token and the session's part in forms */
/* 1 when the submitted token is the session's (or checking is off and it is empty). */
int ewaValidateHiddenFormValue(EwsContext_s *context, EwsString *value);
int ewaCompareFormHiddenValue(EwsContext_s *context, const char *text);
char *ewaGetHiddenFormValue(EwsContext_s *context, char *buffer, uint32_t size);

#ifdef __cplusplus
}
#endif
#endif
