#include "sqList.h"

#include "threadSupport.h"

namespace {

SqElement* sq(void* e) { return static_cast<SqElement*>(e); }
DqElement* dq(void* e) { return static_cast<DqElement*>(e); }

}  // namespace

void initSQ(SqHead* q) { q->first = q->last = nullptr; }
void initDQ(SqHead* q) { q->first = q->last = nullptr; }

void addfirstSQ(void* e, SqHead* q) {
  sq(e)->next = sq(q->first);
  q->first = e;
  if (q->last == nullptr) q->last = e;
}

void* addlastSQ(void* e, SqHead* q) {
  sq(e)->next = nullptr;
  if (q->first == nullptr)
    q->first = e;
  else
    sq(q->last)->next = sq(e);
  q->last = e;
  return e;
}

void* nextSQ(void* e) { return sq(e)->next; }
void* nextDQ(void* e) { return dq(e)->next; }

void catlastSQ(SqHead* dst, SqHead* src) {
  if (src->first == nullptr) return;
  if (dst->first == nullptr)
    dst->first = src->first;
  else
    sq(dst->last)->next = sq(src->first);
  dst->last = src->last;
  src->first = src->last = nullptr;
}

void catfirstSQ(SqHead* dst, SqHead* src) {
  if (src->first == nullptr) return;
  if (dst->first != nullptr)
    sq(src->last)->next = sq(dst->first);
  else
    dst->last = src->last;
  dst->first = src->first;
  src->first = src->last = nullptr;
}

void copylastSQ(SqHead* dst, SqHead* src) {
  if (src->first == nullptr) return;
  if (dst->first == nullptr)
    dst->first = src->first;
  else
    sq(dst->last)->next = sq(src->first);
  dst->last = src->last;
}

int memberSQ(void* e, void* start) {
  for (SqElement* p = sq(start); p != nullptr; p = p->next)
    if (p == e) return 1;
  return 0;
}

void* remafterSQ(void* prev, SqHead* q) {
  if (q->first == nullptr || prev == nullptr || sq(prev)->next == nullptr) return nullptr;
  SqElement* e = sq(prev)->next;
  sq(prev)->next = e->next;
  if (q->last == e) q->last = prev;
  e->next = nullptr;
  return e;
}

void* remlastSQ(SqHead* q) {
  if (q->first == nullptr) return nullptr;
  SqElement* last = sq(q->last);
  if (q->first == q->last) {
    q->first = q->last = nullptr;
  } else {
    SqElement* p = sq(q->first);
    while (p->next != last) p = p->next;
    p->next = nullptr;
    q->last = p;
  }
  last->next = nullptr;
  return last;
}

void* remfirstSQ(SqHead* q) {
  if (q->first == nullptr) return nullptr;
  SqElement* e = sq(q->first);
  if (e->next == nullptr) {
    if (q->last != e) die(__FILE_NAME__, __LINE__);  // the list is corrupt
    q->first = q->last = nullptr;
  } else {
    q->first = e->next;
  }
  e->next = nullptr;
  return e;
}

void* addafterSQ(void* prev, void* e, SqHead* q) {
  if (q->first != nullptr && prev != q->last) {
    sq(e)->next = sq(prev)->next;
    sq(prev)->next = sq(e);
    return e;
  }
  return addlastSQ(e, q);
}

int remSQ(void* e, SqHead* q) {
  if (q->first == nullptr || e == nullptr) return 0;
  if (q->first == e) {
    q->first = sq(e)->next;
    if (q->last == e) q->last = nullptr;
    sq(e)->next = nullptr;
    return 1;
  }
  for (SqElement* p = sq(q->first); p->next != nullptr; p = p->next) {
    if (p->next == e) {
      p->next = sq(e)->next;
      if (q->last == e) q->last = p;
      sq(e)->next = nullptr;
      return 1;
    }
  }
  return 0;
}

void addfirstDQ(void* e, SqHead* q) {
  dq(e)->prev = nullptr;
  dq(e)->next = dq(q->first);
  if (q->first == nullptr)
    q->last = e;
  else
    dq(q->first)->prev = dq(e);
  q->first = e;
}

void addlastDQ(void* e, SqHead* q) {
  dq(e)->next = nullptr;
  dq(e)->prev = dq(q->last);
  if (q->last == nullptr)
    q->first = e;
  else
    dq(q->last)->next = dq(e);
  q->last = e;
}

void* addbeforeDQ(void* next, void* e, SqHead* q) {
  if (q->first != nullptr && next != q->first) {
    DqElement* before = dq(next)->prev;
    dq(e)->next = dq(next);
    dq(e)->prev = before;
    before->next = dq(e);
    dq(next)->prev = dq(e);
    return e;
  }
  addfirstDQ(e, q);
  return e;
}
