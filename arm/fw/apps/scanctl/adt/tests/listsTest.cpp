/*
 * Drives the SQ and DQ list functions over six one-letter nodes and compares the resulting chains
 * as strings. The fixture owns the nodes and two heads, q and r; make builds a list from a string
 * of names, and walk or walkBack turns a list back into text. Table rows give a start state, an
 * operation and the expected state. The loops call SetUp again for each row, because the nodes are
 * shared and still carry links from the row before.
 */
#include "sqList.h"
#include "testOutput.h"

#include <string>
#include <vector>

namespace {

const bool threadsafe = useThreadsafeDeathTests();

// The list functions know nothing of this type and reach the links by position, so next and prev
// must stay the first two fields, in this order.
struct Node {
  Node* next;
  Node* prev;
  char name;
};

struct Lists : testing::Test {
  Node n[6];
  SqHead q, r;
  void SetUp() override {
    // Links start as 0x1 rather than null, so an operation that forgets to write a link leaves a
    // chain that cannot pass for a properly ended one.
    for (int i = 0; i < 6; i++) n[i] = {reinterpret_cast<Node*>(0x1), reinterpret_cast<Node*>(0x1), char('a' + i)};
    initSQ(&q);
    initSQ(&r);
  }
  Node* e(char c) { return &n[c - 'a']; }
  SqHead make(const char* names) {
    SqHead h;
    initSQ(&h);
    for (const char* p = names; *p; p++) addlastSQ(e(*p), &h);
    return h;
  }
  // The chain from first, checked against last and the terminating null link.
  static std::string walk(const SqHead& h) {
    std::string s;
    Node* p = static_cast<Node*>(h.first);
    Node* last = nullptr;
    // The guard ends the walk after ten steps, more than the six nodes can fill, so a cycle gives
    // a wrong string instead of an endless loop.
    for (int guard = 0; p && guard < 10; guard++, p = p->next) {
      s += p->name;
      last = p;
    }
    // An empty list passes this check only if last is null as well, since the local last was never
    // set.
    if (last != h.last) s += "!last";
    return s;
  }
  static std::string walkBack(const SqHead& h) {
    std::string s;
    for (Node* p = static_cast<Node*>(h.last); p; p = p->prev) s += p->name;
    return s;
  }
};

TEST_F(Lists, SingleOperations) {
  struct Case {
    const char* start;
    const char* op;
    char arg1, arg2;
    const char* after;
    // For rem this holds the expected int result, 1 or 0, and not a node name. For addfirst it is
    // not checked.
    char returned;  // 0: null
  } cases[] = {
      {"", "addfirst", 'a', 0, "a", 0},
      {"ab", "addfirst", 'c', 0, "cab", 0},
      {"", "addlast", 'a', 0, "a", 'a'},
      {"ab", "addlast", 'c', 0, "abc", 'c'},
      {"", "remfirst", 0, 0, "", 0},
      {"a", "remfirst", 0, 0, "", 'a'},
      {"abc", "remfirst", 0, 0, "bc", 'a'},
      {"", "remlast", 0, 0, "", 0},
      {"a", "remlast", 0, 0, "", 'a'},
      {"abc", "remlast", 0, 0, "ab", 'c'},
      {"abc", "remafter", 'a', 0, "ac", 'b'},
      {"abc", "remafter", 'b', 0, "ab", 'c'},
      {"abc", "remafter", 'c', 0, "abc", 0},
      {"", "remafter", 'a', 0, "", 0},
      {"", "addafter", 'b', 'a', "a", 'a'},
      {"bc", "addafter", 'b', 'a', "bac", 'a'},
      {"bc", "addafter", 'c', 'a', "bca", 'a'},
      {"abc", "rem", 'b', 0, "ac", 1},
      {"abc", "rem", 'c', 0, "ab", 1},
      {"abc", "rem", 'a', 0, "bc", 1},
      {"a", "rem", 'a', 0, "", 1},
      {"abc", "rem", 'd', 0, "abc", 0},
      {"", "rem", 'a', 0, "", 0},
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(std::string(c.start) + " " + c.op + " " + c.arg1);
    q = make(c.start);
    // Neither 0 nor 1, so a rem row can only match if remSQ really ran.
    int ret = -1;
    void* got = nullptr;
    std::string op = c.op;
    if (op == "addfirst")
      addfirstSQ(e(c.arg1), &q);
    else if (op == "addlast")
      got = addlastSQ(e(c.arg1), &q);
    else if (op == "remfirst")
      got = remfirstSQ(&q);
    else if (op == "remlast")
      got = remlastSQ(&q);
    else if (op == "remafter")
      got = remafterSQ(e(c.arg1), &q);
    else if (op == "addafter")
      got = addafterSQ(e(c.arg1), e(c.arg2), &q);
    else if (op == "rem")
      ret = remSQ(e(c.arg1), &q);
    EXPECT_EQ(walk(q), c.after);
    if (op == "rem") {
      EXPECT_EQ(ret, c.returned);
    } else if (op != "addfirst") {
      // The row that calls remafter on an empty list expects null although a's link still holds
      // 0x1, so the result cannot come from following that link.
      EXPECT_EQ(got, c.returned ? e(c.returned) : nullptr);
      // Removed elements leave with a cleared link.
      if (got && op.rfind("rem", 0) == 0) {
        EXPECT_EQ(static_cast<Node*>(got)->next, nullptr);
      }
    }
  }
}

TEST_F(Lists, JoiningLists) {
  struct Case {
    const char* op;
    const char* dst;
    const char* src;
    const char* dstAfter;
    const char* srcAfter;
  } cases[] = {
      {"catlast", "ab", "cd", "abcd", ""},
      {"catlast", "", "cd", "cd", ""},
      {"catlast", "ab", "", "ab", ""},
      {"catfirst", "ab", "cd", "cdab", ""},
      {"catfirst", "", "cd", "cd", ""},
      {"catfirst", "ab", "", "ab", ""},
      {"copylast", "ab", "cd", "abcd", "cd"},
      {"copylast", "", "cd", "cd", "cd"},
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(std::string(c.op) + " " + c.dst + "+" + c.src);
    q = make(c.dst);
    r = make(c.src);
    std::string op = c.op;
    if (op == "catlast")
      catlastSQ(&q, &r);
    else if (op == "catfirst")
      catfirstSQ(&q, &r);
    else
      copylastSQ(&q, &r);
    // walk adds "!last" when the tail pointer is off, so these two comparisons cover both ends of
    // both heads.
    EXPECT_EQ(walk(q), c.dstAfter);
    EXPECT_EQ(walk(r), c.srcAfter);
  }
}

TEST_F(Lists, Membership) {
  q = make("abc");
  EXPECT_EQ(memberSQ(e('a'), e('a')), 1);
  EXPECT_EQ(memberSQ(e('c'), e('a')), 1);
  EXPECT_EQ(memberSQ(e('a'), e('b')), 0);  // links only go forward
  EXPECT_EQ(memberSQ(e('d'), e('a')), 0);
  // Works because the head's first pointer can be read like an element's next link; the search
  // then goes a, b.
  EXPECT_EQ(memberSQ(e('b'), &q), 1);  // a head as start
  EXPECT_EQ(memberSQ(e('a'), nullptr), 0);
  EXPECT_EQ(nextSQ(e('a')), e('b'));
}

TEST_F(Lists, DoublyLinked) {
  struct Case {
    const char* ops;  // f<x> addfirst, l<x> addlast, b<next><x> addbefore
    const char* forward;
  } cases[] = {
      {"la", "a"},
      {"fa", "a"},
      {"lalblc", "abc"},
      {"fafbfc", "cba"},
      {"lalcbcb", "abc"},
      {"lalbbad", "dab"},
      {"bxa", "a"},
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(c.ops);
    initDQ(&q);
    std::string ops = c.ops;
    std::string expect = c.forward;
    for (size_t i = 0; i < ops.size();) {
      if (ops[i] == 'b') {
        // x stands for node f, which no row puts in the list. The row bxa thus names a successor
        // that is absent from an empty list and expects a to become the only element.
        addbeforeDQ(e(ops[i + 1] == 'x' ? 'f' : ops[i + 1]), e(ops[i + 2]), &q);
        i += 3;
      } else {
        if (ops[i] == 'f')
          addfirstDQ(e(ops[i + 1]), &q);
        else
          addlastDQ(e(ops[i + 1]), &q);
        i += 2;
      }
    }
    EXPECT_EQ(walk(q), expect);
    // The same chain must read reversed through prev: lalbbad builds a, ab, dab, so walkBack has
    // to give bad.
    std::string back(expect.rbegin(), expect.rend());
    EXPECT_EQ(walkBack(q), back);
    EXPECT_EQ(static_cast<Node*>(q.first)->prev, nullptr);
  }
}

TEST_F(Lists, RemfirstOnACorruptListStops) {
  q = make("a");
  // Element a has no successor, yet last is not a. Removing the only element meets this
  // contradiction and must stop the process rather than go on.
  q.last = e('b');  // last names another element
  EXPECT_DIES(remfirstSQ(&q), "In sqList.cpp at line [0-9]+ thread [0-9a-f]+ encountered an assertion failure.");
}

}  // namespace
