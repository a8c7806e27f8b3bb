// The begin-image and end-image ticket tables and the IMAGE_TICKET and END_IMAGE messages made
// from them.
#include "imageClient.h"
#include "pipeTags.h"
#include "pitInternal.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Keeps two fixed tables of id, length and value, and serialises either one into a message. Both
// share the same helpers, which take a Table descriptor, so the public begin and end functions are
// thin wrappers. Ids and lengths are registered once at start-up, values are set or synced per
// image, and a ticket is a snapshot of the table at the moment it is built. Values are not cleared
// by building a ticket, so an entry that is not set again goes out with its former value.
const char kFile[] = "imageTickets";

struct ImageTicketEntry {
  uint16_t id;
  uint16_t length;
  uint32_t value;
};

ImageTicketEntry beginTable[kBeginImageEntries] = {};
ImageTicketEntry endTable[kEndImageEntries] = {};

// Pairs a table with its size and the words used in log lines, so that one helper serves both
// sides. It points at the entries and does not own them.
struct Table {
  ImageTicketEntry* entries;
  int count;
  const char* name;  // "Begin" / "End"
  const char* side;  // "begin" / "end"
};
const Table kBegin{beginTable, kBeginImageEntries, "Begin", "begin"};
const Table kEnd{endTable, kEndImageEntries, "End", "end"};

bool inRange(const Table& t, int itKey) { return itKey >= 0 && itKey < t.count; }

// Leaves the entry's value untouched. Id and length are narrowed to 16 bits, the width they have
// in the message.
int setId(const Table& t, int itKey, int length, int id) {
  if (!inRange(t, itKey)) {
    printf("IT:   _set%sImageId(%d, %d, %d) unknown itKey\n", t.name, itKey, length, id);
    return 0;
  }
  t.entries[itKey].id = static_cast<uint16_t>(id);
  t.entries[itKey].length = static_cast<uint16_t>(length);
  return 1;
}

// Stops at the first bad key; triples before it remain registered.
int setIds(const Table& t, int count, va_list ap) {
  for (int i = 0; i < count; i++) {
    int itKey = va_arg(ap, int);
    int length = va_arg(ap, int);
    int id = va_arg(ap, int);
    if (!setId(t, itKey, length, id)) return 0;
  }
  return 1;
}

int setValue(const Table& t, int itKey, uint32_t value) {
  if (!inRange(t, itKey)) {
    printf("IT:   _set%sImageValue(%d, %d) unknown itKey\n", t.name, itKey, static_cast<int>(value));
    return 0;
  }
  t.entries[itKey].value = value;
  return 1;
}

// The ticket entry is written before the pipe tag, so an action triggered by the tag already sees
// the new ticket value. An id without a tag is only logged: the ticket value stands and the result
// is still 1. A bad key returns 0 and touches neither table.
int syncValue(const Table& t, int itKey, uint32_t value) {
  if (!setValue(t, itKey, value)) return 0;
  const uint32_t id = t.entries[itKey].id;
  if (!pitSetTagValue(id, value))
    printf("IT:   %s image itKey = %d associates with unmapped id = %d\n", t.side, itKey, static_cast<int>(id));
  return 1;
}

// Applies f to the pairs in argument order and stops at the first refusal, without undoing earlier
// ones. The count must match the arguments, since va_arg cannot detect a missing pair.
template <typename F>
int eachPair(int count, va_list ap, F f) {
  for (int i = 0; i < count; i++) {
    int itKey = va_arg(ap, int);
    uint32_t value = va_arg(ap, uint32_t);
    if (!f(itKey, value)) return 0;
  }
  return 1;
}

// Unlike the setters, which return 0, a bad key ends the program here, because a getter has no
// spare result to report it with.
const ImageTicketEntry& entry(const Table& t, int itKey) {
  if (!inRange(t, itKey)) {
    printf("IT:   %s image itKey = %d unknown\n\n", t.side, itKey);
    die(kFile, __LINE__);
  }
  return t.entries[itKey];
}

// Layout is type, a zero byte, a 16-bit total length, then 8 bytes per entry. Entry 2 starts at 4
// + 8 * 2 = 20, and the last begin entry, 24, fills bytes 196 to 203 of 204.
void* ticket(const Table& t, uint8_t type) {
  const uint32_t bytes = 4 + 8 * static_cast<uint32_t>(t.count);
  auto* m = static_cast<uint8_t*>(bufAlloc(bytes));
  m[0] = type;
  m[1] = 0;
  const uint16_t length = static_cast<uint16_t>(bytes);
  memcpy(m + 2, &length, 2);
  for (int i = 0; i < t.count; i++) {
    uint8_t* a = m + 4 + 8 * i;
    memcpy(a, &t.entries[i].id, 2);
    memcpy(a + 2, &t.entries[i].length, 2);
    // The value field always takes 4 bytes, even where the entry's length says 1 or 2, so the
    // entries stay at a fixed spacing.
    memcpy(a + 4, &t.entries[i].value, 4);
  }
  return m;
}

}  // namespace

int setBeginImageId(int itKey, int length, int id) { return setId(kBegin, itKey, length, id); }
int setEndImageId(int itKey, int length, int id) { return setId(kEnd, itKey, length, id); }

int setBeginImageIds(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = setIds(kBegin, count, ap);
  va_end(ap);
  return rc;
}

int setEndImageIds(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = setIds(kEnd, count, ap);
  va_end(ap);
  return rc;
}

int setBeginImageValue(int itKey, uint32_t value) { return setValue(kBegin, itKey, value); }
int setEndImageValue(int itKey, uint32_t value) { return setValue(kEnd, itKey, value); }

int setBeginImageValues(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = eachPair(count, ap, [](int k, uint32_t v) { return setValue(kBegin, k, v); });
  va_end(ap);
  return rc;
}

int setEndImageValues(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = eachPair(count, ap, [](int k, uint32_t v) { return setValue(kEnd, k, v); });
  va_end(ap);
  return rc;
}

int getBeginImageId(int itKey) { return entry(kBegin, itKey).id; }
int getEndImageId(int itKey) { return entry(kEnd, itKey).id; }
uint32_t getBeginImageValue(int itKey) { return entry(kBegin, itKey).value; }
uint32_t getEndImageValue(int itKey) { return entry(kEnd, itKey).value; }

int syncBeginImageValue(int itKey, uint32_t value) { return syncValue(kBegin, itKey, value); }
int syncEndImageValue(int itKey, uint32_t value) { return syncValue(kEnd, itKey, value); }

int syncBeginImageValues(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = eachPair(count, ap, [](int k, uint32_t v) { return syncValue(kBegin, k, v); });
  va_end(ap);
  return rc;
}

int syncEndImageValues(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = eachPair(count, ap, [](int k, uint32_t v) { return syncValue(kEnd, k, v); });
  va_end(ap);
  return rc;
}

void* getBeginImageTicket() { return ticket(kBegin, IMAGE_TICKET); }
void* getEndImageTicket() { return ticket(kEnd, END_IMAGE); }

// Ids and lengths go as well as values, so the tables must be registered again before the next
// useful ticket.
void pitForgetTickets() {
  memset(beginTable, 0, sizeof beginTable);
  memset(endTable, 0, sizeof endTable);
}
