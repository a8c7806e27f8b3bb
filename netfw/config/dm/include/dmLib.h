/* The data manager: typed configuration and status objects under 32-bit keys, their change
 * notification, value lists, start and cold reset. Every call returns -1 (or null) on failure
 * and leaves one of the S_dm_ codes in the calling task's errno. */
#ifndef DM_LIB_H
#define DM_LIB_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Key word: bit 31 persistent, 30 set always, 29-27 type, 24 always persistent, 23-16 group. */
#define DM_KEY_PERSISTENT 0x80000000u
#define DM_KEY_SET_ALWAYS 0x40000000u
#define DM_KEY_TYPE_MASK 0x38000000u
#define DM_KEY_ALWAYS_PERSISTENT 0x01000000u
#define DM_TYPE_UINT32 0x08000000u
#define DM_TYPE_STRUCT 0x10000000u
#define DM_TYPE_STRING 0x18000000u
#define DM_TYPE_IPADDR 0x20000000u
#define DM_TYPE_UNICODE 0x28000000u
#define DM_MAX_PERS_LEN 4096u

#define S_dm_KEY_EXISTS 0x03130001
#define S_dm_BAD_LEN 0x03130002
#define S_dm_BAD_INDEX 0x03130003
#define S_dm_NO_KEY 0x03130005
#define S_dm_SET_ERROR 0x03130006
#define S_dm_BAD_PTR 0x03130007
#define S_dm_EVENT_OBJECT 0x03130008
#define S_dm_GET_ERROR 0x03130009
#define S_dm_BAD_PARAM 0x0313000A
#define S_dm_BAD_LIST 0x0313000B
#define S_dm_BAD_SIZE 0x0313000C
#define S_dm_ALREADY_INITIALIZED 0x0313000D
#define S_dm_NOT_INITIALIZED 0x0313000E
#define S_dm_READ_ONLY 0x0313000F
#define S_dm_BAD_COUNT 0x03130010
#define S_dm_VALIDATE_ERROR 0x03130011
#define S_dm_NO_VALIDATE 0x03130012
#define S_dm_WRONG_TYPE 0x03130013
#define S_dm_UNSUPPORTED 0x03130014
#define S_dm_BAD_VALUE 0x03130015
#define S_dm_NO_VALUE 0x03130016

#define DM_COLD_RESET_REQUEST 512u
#define DM_START_COLD 1u
#define DM_START_COLD_RESET 4u
#define DM_RUN_MODE_NO_RESET 2u

typedef int (*DmGetFunc)(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
typedef int (*DmSetFunc)(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
/* A validator sees the value and its length; the value always fits the key's type (4 bytes for
 * 32-bit and IPv4 keys, a text that ends within its length, at most the maximum size). */
typedef int (*DmValidateFunc)(uint32_t key, const void *value, uint32_t length);
typedef int (*DmThrowFunc)(uint32_t key, uint32_t index, uint32_t value);

/* Where every change is announced; nmThrow unless replaced. */
extern DmThrowFunc pNmThrow;

static inline int isPersistent(uint32_t key) { return (int)(key >> 31); }
static inline int isSetAlways(uint32_t key) { return (key & DM_KEY_SET_ALWAYS) != 0; }
static inline int isAlwaysPersistent(uint32_t key) { return (key & DM_KEY_ALWAYS_PERSISTENT) != 0; }
static inline uint32_t dmKeyType(uint32_t key) { return key & DM_KEY_TYPE_MASK; }
static inline int isType(uint32_t key, uint32_t type) { return dmKeyType(key) == type; }

int dmCreateUint32(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, uint32_t def, void *context,
                   uint32_t count);
int dmSetUint32(uint32_t key, uint32_t value, uint32_t index);
int dmGetUint32(uint32_t key, uint32_t *out, uint32_t index);
int dmValidateUint32(uint32_t key, uint32_t value);

int dmCreateIpAddr(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, uint32_t def, void *context,
                   uint32_t count);
int dmSetIpAddr(uint32_t key, uint32_t address, uint32_t index);
int dmGetIpAddr(uint32_t key, uint32_t *out, uint32_t index);
int dmValidateIpAddr(uint32_t key, uint32_t address);

int dmCreateString(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const char *def,
                   uint32_t maxLength, void *context, uint32_t count);
int dmSetString(uint32_t key, const char *value, uint32_t index);
int dmGetString(uint32_t key, char *buffer, uint32_t size, uint32_t index);
int dmValidateString(uint32_t key, const char *value);

int dmCreateStruct(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const void *def, uint32_t size,
                   void *context, uint32_t count);
int dmSetStruct(uint32_t key, const void *value, uint32_t length, uint32_t index);
int dmGetStruct(uint32_t key, void *buffer, uint32_t size, uint32_t index);
int dmValidateStruct(uint32_t key, const void *value);

int dmCreateUniCode(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const unsigned char *def,
                    uint32_t defLength, uint32_t maxSize, void *context, uint32_t count);
int dmSetUniCode(uint32_t key, const unsigned char *value, uint32_t length, uint32_t index);
int dmGetUniCode(uint32_t key, unsigned char *buffer, uint32_t size, uint32_t index);
int dmValidateUniCode(uint32_t key, const unsigned char *value, uint32_t length, uint32_t index);

int dmIncrement(uint32_t key, int32_t amount, uint32_t index);
int dmDestroy(uint32_t key);
/* Asks the writer to save the persistence image again (the storage key changed); 0, or -1. */
int dmSaveSoon(void);

/* Start and end. */
int dmInit(uint32_t startType, uint32_t runMode);
int dmShutdown(void);
int dmFileOpsShutdown(void);
int dmSemMGiveForce(void);
int dmModTest(void);
int dmFileOpsModTest(void);
uint32_t dmStartType(void);

/* The persistence writer "tDmFileOps" and the image for backup and restore. */
int dmFileOpsSpawn(void);
int tDmFileOps(int, int, int, int, int, int, int, int, int, int);
void tDmFileOps_release(void);
void tDmFileOps_poller(int tid, int, int, int);
void dmFileOpsWDCallback(int);
/* After a change of persistent values: 1 when it waits for a save credit (it is written when
 * the next one comes, or at the stop), 0 when it is written or nothing waits. Gives the writer
 * up to a second to take the change in hand. */
int dmFileOpsSaveDeferred(void);
int dmGetNvramAccessCtrlKey(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int dmSetNvramAccessCtrlKey(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int dmValidateNvramAccessCtrlKey(uint32_t key, const void *value, uint32_t length);
int importDm(const void *image, int length);
int exportDm(void *destination);
int getDmBufPtr(uint8_t **out);

/* Callbacks for values in plain variables. */
int dmGetDefault(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int dmSetDefault(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int dmGetDefaultArray(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int dmSetDefaultArray(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int dmValDefault(uint32_t key, const void *value, uint32_t length);

/* Objects whose value lives in storage of their own (allocated here and kept for the card's
 * life) behind the default callbacks above: counters and settings that no module keeps in a
 * variable. The type is the key's: a 32-bit number or an IPv4 address (size 4; def points to
 * the first value, null for 0), a string (size: the bytes of its longest text with the
 * terminator; def the first text, null for ""), a structure (size bytes; def the first bytes, null for zeroes); other types fail with
 * S_dm_WRONG_TYPE. dmCreateOwn fails as the dmCreate calls do (S_dm_KEY_EXISTS when the key is
 * taken); dmEnsure creates the object only when no object has the key yet and answers 0 in
 * both cases. */
int dmCreateOwn(uint32_t key, uint32_t size, const void *def);
int dmEnsure(uint32_t key, uint32_t size, const void *def);

/* Text conversion, index 0 of 32-bit, string and IPv4 keys. */
int dmSetFromString(uint32_t key, const char *text, uint32_t index);
int dmGetToString(uint32_t key, char *buffer, uint32_t size, uint32_t index);

/* Read or default: the value at the index, or the fallback where the plain get fails (no such
 * key, another type, an index past the count, a failed callback), errno left as it set it.
 * The string form clears the buffer (size bytes, at least 1), reads into it or copies the
 * fallback (null for "") cut to size, and ends the text within the buffer: 0 when the key was
 * read, -1 when the fallback stands. */
static inline uint32_t dmGetUint32Or(uint32_t key, uint32_t fallback, uint32_t index)
{
    uint32_t v = 0;
    return dmGetUint32(key, &v, index) == -1 ? fallback : v;
}
static inline uint32_t dmGetIpAddrOr(uint32_t key, uint32_t fallback, uint32_t index)
{
    uint32_t v = 0;
    return dmGetIpAddr(key, &v, index) == -1 ? fallback : v;
}
static inline int dmGetStringOr(uint32_t key, char *buffer, uint32_t size, const char *fallback, uint32_t index)
{
    memset(buffer, 0, size);
    if (dmGetString(key, buffer, size, index) != -1) {
        buffer[size - 1] = 0;
        return 0;
    }
    memset(buffer, 0, size);
    if (fallback != 0)
        strncpy(buffer, fallback, size - 1);
    return -1;
}

/* Queries. */
int dmGetLength(uint32_t key, uint32_t *length, uint32_t index);
int dmKeyMaxSize(uint32_t key);
int dmNumObjects(uint32_t key);
void *dmGetContext(uint32_t key);
int dmCheckPersKey(uint32_t key);
int dmGetParsKeyInfo(uint32_t key, uint32_t *length, uint32_t *count);
/* The object's values are secrets its module keeps in a form of its own (its callbacks encrypt
 * them): the persistence image holds none of them (an existing copy is wiped and the image
 * saved again), and the scratch copy of a set's change check is wiped. 0, or -1 with
 * S_dm_NO_KEY. */
int dmMarkSecret(uint32_t key);
/* The object's get callback answers some readers a masked form of its values and its set
 * callback keeps the stored value where a masked one is written back: the persistent copy of
 * a value set is read back through the get callback, which answers the stored form while
 * dmReadingStoredForm() is 1. 0, or -1 with S_dm_NO_KEY. */
int dmMarkMasked(uint32_t key);
int dmReadingStoredForm(void);

/* Reset-key callbacks. */
int dmValidateResetPersKeyFunc(uint32_t key, const void *value, uint32_t length);
int dmValidateResetPersWipeKeyFunc(uint32_t key, const void *value, uint32_t length);
int dmValidateResetKeyFunc(uint32_t key, const void *value, uint32_t length);
int dmGetResetKey(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int dmSetResetKey(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);

extern uint32_t BackupRestoreFlag;
extern const char *cDM_PERSISTENCE_FILE;
extern const char *cDM_SFS_MNT;

/* Value lists: pairs of key and caller's value set or read under one hold of the lock. */
typedef struct DmListHandle *DM_LIST_ID;
int dmListCreate(DM_LIST_ID *list);
int dmListAddUint32(DM_LIST_ID list, uint32_t key, uint32_t *value, uint32_t index);
int dmListAddIpAddr(DM_LIST_ID list, uint32_t key, uint32_t *address, uint32_t index);
int dmListAddString(DM_LIST_ID list, uint32_t key, char *value, uint32_t length, uint32_t index);
int dmListAddStruct(DM_LIST_ID list, uint32_t key, void *value, uint32_t length, uint32_t index);
int dmListAddUniCode(DM_LIST_ID list, uint32_t key, unsigned char *value, uint32_t length, uint32_t index);
int dmListSet(DM_LIST_ID list, int *count);
int dmListGet(DM_LIST_ID list, int *count);
int dmListDestroy(DM_LIST_ID list);

#ifdef __cplusplus
}

/* dmGetUint32Or that also tells whether the key was read. */
inline uint32_t dmGetUint32Or(uint32_t key, uint32_t fallback, uint32_t index, bool *read)
{
    uint32_t v = 0;
    *read = dmGetUint32(key, &v, index) != -1;
    return *read ? v : fallback;
}

/* Overloaded forms, chosen by the type of the value. */
inline int dmCreate(uint32_t k, DmGetFunc g, DmSetFunc s, DmValidateFunc v, uint32_t d, void *c, uint32_t n)
{
    return dmCreateUint32(k, g, s, v, d, c, n);
}
inline int dmCreate(uint32_t k, DmGetFunc g, DmSetFunc s, DmValidateFunc v, unsigned long d, void *c, uint32_t n)
{
    return dmCreateIpAddr(k, g, s, v, (uint32_t)d, c, n);
}
inline int dmCreate(uint32_t k, DmGetFunc g, DmSetFunc s, DmValidateFunc v, const char *d, uint32_t max, void *c,
                    uint32_t n)
{
    return dmCreateString(k, g, s, v, d, max, c, n);
}
inline int dmCreate(uint32_t k, DmGetFunc g, DmSetFunc s, DmValidateFunc v, const void *d, uint32_t size, void *c,
                    uint32_t n)
{
    return dmCreateStruct(k, g, s, v, d, size, c, n);
}
inline int dmCreate(uint32_t k, DmGetFunc g, DmSetFunc s, DmValidateFunc v, const unsigned char *d, uint32_t len,
                    uint32_t max, void *c, uint32_t n)
{
    return dmCreateUniCode(k, g, s, v, d, len, max, c, n);
}
inline int dmSet(uint32_t k, uint32_t v, uint32_t i) { return dmSetUint32(k, v, i); }
inline int dmSet(uint32_t k, unsigned long v, uint32_t i) { return dmSetIpAddr(k, (uint32_t)v, i); }
inline int dmSet(uint32_t k, const char *v, uint32_t i) { return dmSetString(k, v, i); }
inline int dmSet(uint32_t k, const void *v, uint32_t len, uint32_t i) { return dmSetStruct(k, v, len, i); }
inline int dmSet(uint32_t k, const unsigned char *v, uint32_t len, uint32_t i) { return dmSetUniCode(k, v, len, i); }
inline int dmGet(uint32_t k, uint32_t *v, uint32_t i) { return dmGetUint32(k, v, i); }
inline int dmGet(uint32_t k, unsigned long *v, uint32_t i) { return dmGetIpAddr(k, (uint32_t *)v, i); }
inline int dmGet(uint32_t k, char *v, uint32_t size, uint32_t i) { return dmGetString(k, v, size, i); }
inline int dmGet(uint32_t k, void *v, uint32_t size, uint32_t i) { return dmGetStruct(k, v, size, i); }
inline int dmGet(uint32_t k, unsigned char *v, uint32_t size, uint32_t i) { return dmGetUniCode(k, v, size, i); }
inline int dmValidate(uint32_t k, uint32_t v) { return dmValidateUint32(k, v); }
inline int dmValidate(uint32_t k, unsigned long v) { return dmValidateIpAddr(k, (uint32_t)v); }
inline int dmValidate(uint32_t k, const char *v) { return dmValidateString(k, v); }
inline int dmValidate(uint32_t k, const void *v) { return dmValidateStruct(k, v); }
inline int dmValidate(uint32_t k, const unsigned char *v, uint32_t len, uint32_t i)
{
    return dmValidateUniCode(k, v, len, i);
}
inline int dmListAdd(DM_LIST_ID l, uint32_t k, uint32_t *v, uint32_t i) { return dmListAddUint32(l, k, v, i); }
inline int dmListAdd(DM_LIST_ID l, uint32_t k, unsigned long *v, uint32_t i)
{
    return dmListAddIpAddr(l, k, (uint32_t *)v, i);
}
inline int dmListAdd(DM_LIST_ID l, uint32_t k, char *v, uint32_t len, uint32_t i)
{
    return dmListAddString(l, k, v, len, i);
}
inline int dmListAdd(DM_LIST_ID l, uint32_t k, void *v, uint32_t len, uint32_t i)
{
    return dmListAddStruct(l, k, v, len, i);
}
inline int dmListAdd(DM_LIST_ID l, uint32_t k, unsigned char *v, uint32_t len, uint32_t i)
{
    return dmListAddUniCode(l, k, v, len, i);
}
#endif
#endif
