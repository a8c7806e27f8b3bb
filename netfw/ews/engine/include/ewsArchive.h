/*
 * Page archives: the data archive format ("EWda", big-endian, offsets from its first byte),
 * the archive object, installing an archive into the document table and removing it, and the
 * dictionary decompressor of compressed bodies.
 *
 * Install and removal take the runtime lock (ewaTaskLock); they run in any task.
 */
#ifndef EWS_ARCHIVE_H
#define EWS_ARCHIVE_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EWS_ARCHIVE_MAGIC 0x45576F62u
#define EWS_ARCHIVE_VERSION 0x202u

/* data archive header (byte offsets) */
#define EWS_DA_LENGTH 8u
#define EWS_DA_NAME 12u
#define EWS_DA_DATE 16u
#define EWS_DA_DATE1036 20u
#define EWS_DA_FIRST 24u
#define EWS_DA_DICTIONARY 28u
#define EWS_DA_HEADER_SIZE 36u

/* object descriptor (byte offsets) */
#define EWS_OD_NEXT 0u
#define EWS_OD_URL 4u
#define EWS_OD_KIND 8u
#define EWS_OD_FLAGS 9u
#define EWS_OD_NODE_COUNT 10u
#define EWS_OD_NODES 12u
#define EWS_OD_MIME 16u
#define EWS_OD_REALM 20u
#define EWS_OD_LENGTH 24u
#define EWS_OD_STORED 28u
#define EWS_OD_BODY 32u
#define EWS_OD_ATTRIBUTES 36u
#define EWS_OD_ATTRIBUTE_FLAGS 37u
#define EWS_OD_SIZE 44u

/* byte 8 */
#define EWS_KIND_MASK 0x0Fu
#define EWS_KIND_STATIC 0x20u
#define EWS_KIND_FORM 0x40u
#define EWS_KIND_HIDDEN 0x80u
/* byte 9 */
#define EWS_OD_COMPRESSED 0x01u
#define EWS_OD_SUBPATH 0x80u
/* byte 37 */
#define EWS_ATTR_COOKIES 0x01u
#define EWS_ATTR_ETAG 0x12u

/* document kinds */
#define EWS_DOC_KIND_REDIRECT 0u
#define EWS_DOC_KIND_PAGE 1u
#define EWS_DOC_KIND_FORM_TARGET 4u
#define EWS_DOC_KIND_ALIAS 5u
#define EWS_DOC_KIND_SCHEMA 6u
#define EWS_DOC_KIND_CGI 8u
#define EWS_DOC_KIND_FILE 10u
#define EWS_DOC_KIND_NO_FORM 11u

/* node: 12 bytes {position or offset, type, flags, 0, 0, argument} */
#define EWS_NODE_SIZE 12u
enum {
    EWS_NODE_STRING = 1,
    EWS_NODE_INCLUDE = 2,
    EWS_NODE_FORM = 3,
    EWS_NODE_SELECT = 9,
    EWS_NODE_REPEAT_START = 10,
    EWS_NODE_REPEAT_END = 11,
    EWS_NODE_PREFIX = 12,
    EWS_NODE_PREFIX2 = 13,
    EWS_NODE_STRING_VALUE = 16,
    EWS_NODE_NAMESPACE = 17,
    EWS_NODE_ITERATE = 18,
    EWS_NODE_ITERATE_END = 19,
    EWS_NODE_LITERAL = 24,
    EWS_NODE_IF = 26,
    EWS_NODE_IF_END = 27,
    EWS_NODE_ATTR_COOKIE = 6,
    EWS_NODE_ATTR_ETAG = 7,
    EWS_NODE_ATTR_BLOCK = 15,
};
#define EWS_NODE_FLAG_REPEAT 0x01u
#define EWS_NODE_FLAG_SCHEMA 0x02u /* strings: schema entry; conditions: opens a block */
#define EWS_NODE_FLAG_SECURE 0x04u
#define EWS_NODE_FLAG_SAVE 0x10u
#define EWS_NODE_FLAG_CLEAR 0x20u

/* The archive's functions: string(context, index) and include(context, index). */
typedef void *(*EwsStringFn)(EwsContext_s *context, uint32_t index);
typedef const char *(*EwsIncludeFn)(EwsContext_s *context, uint32_t index);
typedef struct EwsCgiRow {
    void *(*start)(EwsContext_s *context, EwsDocument *document);
    void (*data)(void *handle, EwaNetBuffer_s *chain);
} EwsCgiRow;
typedef struct EwsCookieRow {
    const char *name;
    const char *path;
} EwsCookieRow;

/* The archive object, word by word (native pointers). */
typedef struct EwsArchive {
    uint32_t magic;
    uint32_t version;
    char date[32];
    EwsStringFn string;
    EwsIncludeFn include;
    const void *formTable;
    uint32_t forms;
    const void *enumTable;
    uint32_t enums;
    uint32_t unused16[2];
    const EwsCgiRow *cgiTable;
    uint32_t unused19;
    uint32_t useCount; /* runtime */
    EwsDocument *installed; /* runtime */
    const EwsCookieRow *cookieTable;
    const void *namespaceTable;
    uint32_t unused24[7];
} EwsArchive;
#if defined(__i386__) || defined(__arm__)
#ifdef __cplusplus
static_assert(sizeof(EwsArchive) == 31 * 4, "archive object is 31 words");
#else
_Static_assert(sizeof(EwsArchive) == 31 * 4, "archive object is 31 words");
#endif
#endif

int ewsDocumentInstallArchive(EwsArchive *archive, const uint8_t *data);
int ewsDocumentRemoveArchive(EwsArchive *archive);
int ewsDocumentRemoveDataArchive(const uint8_t *data);
const char *ewsDocumentArchiveName(const uint8_t *data);
const char *ewsDocumentArchiveDate(const uint8_t *data);
const char *ewsDocumentArchiveDate1036(const uint8_t *data);

/* ---- the dictionary decompressor (48 bytes of state) */
typedef struct EwDecompressState {
    const uint8_t *dictionary;
    const uint8_t *low, *high, *lengths, *text;
    const uint8_t *source;
    uint32_t tableSize;
    uint32_t codeWidth;
    uint32_t bits;
    uint32_t bitCount;
    const uint8_t *expansion;
    uint32_t expansionLeft;
} EwDecompressState;
typedef struct EwDecompressSave {
    const uint8_t *expansion;
    uint32_t expansionLeft;
    uint32_t tableSize;
    uint32_t codeWidth;
    uint32_t bits;
    uint32_t bitCount;
    const uint8_t *source;
} EwDecompressSave;

/* A state over a compressed body (source) with the archive's dictionary; null without memory. */
EwDecompressState *ewDecompressBegin(const uint8_t *dictionary, const uint8_t *source);
/* The same in a state the caller holds (nothing to end): 0, or -1 without dictionary or source. */
int ewDecompressInit(EwDecompressState *state, const uint8_t *dictionary, const uint8_t *source);
void ewDecompressEnd(EwDecompressState *state);
/* Up to count bytes into output (null: skipped); the number produced. */
uint32_t ewDecompressRead(EwDecompressState *state, uint8_t *output, uint32_t count);
void ewDecompressSaveContext(const EwDecompressState *state, EwDecompressSave *save);
void ewDecompressRestoreContext(EwDecompressState *state, const EwDecompressSave *save);
/* The next source byte. */
int ewDecompressInput(EwDecompressState *state);

#ifdef __cplusplus
}
#endif
#endif
