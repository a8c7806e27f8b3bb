// Singly (SQ) and doubly (DQ) linked lists. An element starts with its forward link (a DQ
// element with its forward and then its backward link). The functions never allocate and
// take no lock.
#pragma once

struct SqHead {
  void* first;
  void* last;
};
static_assert(sizeof(SqHead) == 8);

struct SqElement {
  SqElement* next;
};

struct DqElement {
  DqElement* next;
  DqElement* prev;
};

void initSQ(SqHead* q);
void initDQ(SqHead* q);
void addfirstSQ(void* e, SqHead* q);
void* addlastSQ(void* e, SqHead* q);
void* nextSQ(void* e);
void* nextDQ(void* e);
void catlastSQ(SqHead* dst, SqHead* src);
void catfirstSQ(SqHead* dst, SqHead* src);
void copylastSQ(SqHead* dst, SqHead* src);
int memberSQ(void* e, void* start);
void* remafterSQ(void* prev, SqHead* q);
void* remlastSQ(SqHead* q);
void* remfirstSQ(SqHead* q);
void* addafterSQ(void* prev, void* e, SqHead* q);
int remSQ(void* e, SqHead* q);
void addfirstDQ(void* e, SqHead* q);
void addlastDQ(void* e, SqHead* q);
void* addbeforeDQ(void* next, void* e, SqHead* q);
