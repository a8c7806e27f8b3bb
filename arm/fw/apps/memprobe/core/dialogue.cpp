// The console dialogue: messages, the four reads, the run string (see memprobeDialogue.h).
#include "memprobeDialogue.h"

#include <ctype.h>
#include <limits.h>
#include <mutex>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <string>

FILE* logfd = nullptr;
int noprint = 0;
int quietlog = 0;
const char* runstrptr = nullptr;
int32_t runstrlen = 0;

namespace {

constexpr int kNone = -2;  // nothing pushed back

DialogueSettings settings;
std::recursive_mutex outputLock;
int pushedBack = kNone;
bool stopped = false;

// Formats one message: whole, or cut at the setting.
void format(std::string& out, const char* fmt, va_list ap) {
  char small[1024];
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) n = 0;
  size_t want = static_cast<size_t>(n);
  if (settings.messageCut != 0 && want > settings.messageCut) want = settings.messageCut;
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, want);
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(want);
  }
  va_end(again);
}

void emit(bool toLog, const char* fmt, va_list ap) {
  std::lock_guard<std::recursive_mutex> g(outputLock);
  std::string text;
  format(text, fmt, ap);
  if (!(settings.honourNoprint && noprint) && settings.consoleWrite) settings.consoleWrite(text.data(), text.size());
  if (toLog && logfd != nullptr && settings.logWrite) settings.logWrite(logfd, text.data(), text.size());
}

// Keyboard bytes with one pushed back.
int keyGet() {
  if (pushedBack != kNone) {
    int c = pushedBack;
    pushedBack = kNone;
    return c;
  }
  return settings.keyboardRead ? settings.keyboardRead() : -1;
}

void keyUnget(int c) {
  if (c >= 0) pushedBack = c;
}

int skipBlanks() {
  int c = keyGet();
  while (c >= 0 && isspace(c)) c = keyGet();
  return c;
}

// The rest of the line is dropped; the line end stays for the next read.
void dropLine() {
  int c = keyGet();
  while (c >= 0 && c != '\n') c = keyGet();
  keyUnget(c);
}

bool fromRunString() { return runstrptr != nullptr && runstrlen != 0; }

// The character `i` places after the position, or -1 past the end.
int runAt(int32_t i) {
  if (i >= runstrlen || runstrptr[i] == '\0') return -1;
  return static_cast<unsigned char>(runstrptr[i]);
}

void advance() {
  // An empty entry (a '$' at once) is its own entry: only its '$' is passed.
  if (runstrlen != 0 && *runstrptr == '$') {
    runstrptr++;
    runstrlen--;
    return;
  }
  for (;;) {
    if (runstrlen == 0) return;
    runstrptr++;
    runstrlen--;
    if (runstrlen != 0 && *runstrptr == '$') {
      runstrptr++;
      runstrlen--;
      return;
    }
  }
}

// Result of one conversion.
enum class Got { Value,
                 Bad,
                 End };

// Digits of one base: `peek` shows the next character (-1 at the end), `take` moves past it;
// the character that stops the number is left. False when there is no digit.
template <class Peek, class Take>
bool digits(int base, bool negative, Peek peek, Take take, uint32_t* out) {
  uint64_t v = 0;
  bool any = false;
  const uint64_t limit = base == 10 ? (negative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
  for (;;) {
    int c = peek();
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    take();
    any = true;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > limit) v = limit;
  }
  *out = static_cast<uint32_t>(v);
  return any;
}

// Keyboard conversions. A failure at the end of the input is the end; a failure at a real
// character is bad input.
Got keyDec(int* value) {
  int c = skipBlanks();
  if (c < 0) return Got::End;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = keyGet();
  }
  if (c < 0) return Got::End;
  keyUnget(c);
  uint32_t mag;
  int look = kNone;
  auto peek = [&] {
    if (look == kNone) look = keyGet();
    return look;
  };
  auto take = [&] { look = kNone; };
  bool ok = digits(10, negative, peek, take, &mag);
  int stop = look;
  if (look != kNone) keyUnget(look);
  if (!ok) return stop < 0 ? Got::End : Got::Bad;
  *value = negative ? static_cast<int>(-static_cast<int64_t>(mag)) : static_cast<int>(mag);
  return Got::Value;
}

Got keyHex(uint32_t* value) {
  int c = skipBlanks();
  if (c < 0) return Got::End;
  if (c != '0') {
    keyUnget(c);
    return Got::Bad;
  }
  c = keyGet();
  if (c != 'x') {
    keyUnget(c);
    return c < 0 ? Got::End : Got::Bad;
  }
  int look = kNone;
  auto peek = [&] {
    if (look == kNone) look = keyGet();
    return look;
  };
  auto take = [&] { look = kNone; };
  uint32_t v;
  bool ok = digits(16, false, peek, take, &v);
  int stop = look;
  if (look != kNone) keyUnget(look);
  if (!ok) return stop < 0 ? Got::End : Got::Bad;
  *value = v;
  return Got::Value;
}

size_t textLimit(size_t size) {
  size_t limit = size - 1;
  if (settings.textBound != 0 && settings.textBound < limit) limit = settings.textBound;
  return limit;
}

// Run-string conversions, within the characters left.
Got runDec(int* value) {
  int32_t i = 0;
  while (runAt(i) >= 0 && isspace(runAt(i))) i++;
  bool negative = false;
  if (runAt(i) == '-' || runAt(i) == '+') {
    negative = runAt(i) == '-';
    i++;
  }
  uint32_t mag;
  if (!digits(
          10, negative, [&] { return runAt(i); }, [&] { i++; }, &mag)) return Got::Bad;
  *value = negative ? static_cast<int>(-static_cast<int64_t>(mag)) : static_cast<int>(mag);
  return Got::Value;
}

Got runHex(uint32_t* value) {
  if (runAt(0) != '0' || runAt(1) != 'x') return Got::Bad;
  int32_t i = 2;
  uint32_t v;
  if (!digits(
          16, false, [&] { return runAt(i); }, [&] { i++; }, &v)) return Got::Bad;
  *value = v;
  return Got::Value;
}

void prompt(const char* text) {
  if (text != nullptr) out_printf("%s", text);
}

void endOfInput() {
  out_printf("Bad input -- exiting\n");
  dialogue_exit(1);
}

// After a conversion: the line end, the advance, or the bad-input handling.
void finish(bool runString, Got got) {
  if (runString) {
    if (got != Got::Value) {
      endOfInput();
      return;
    }
    out_printf("\n");
    advance();
    return;
  }
  if (got == Got::End) {
    endOfInput();
    return;
  }
  if (got == Got::Bad) {
    out_printf("Bad input -- ignoring\n");
    dropLine();
  }
  out_printf("\n");
}

}  // namespace

void dialogue_start(const DialogueSettings& s) {
  std::lock_guard<std::recursive_mutex> g(outputLock);
  settings = s;
  logfd = nullptr;
  noprint = 0;
  quietlog = 0;
  runstrptr = nullptr;
  runstrlen = 0;
  pushedBack = kNone;
  stopped = false;
}

void out_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(true, fmt, ap);
  va_end(ap);
}

void con_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(false, fmt, ap);
  va_end(ap);
}

void prompt_dec(const char* text, int* value) {
  if (stopped) return;
  prompt(text);
  bool rs = fromRunString();
  int v = *value;
  Got got = rs ? runDec(&v) : keyDec(&v);
  if (got == Got::Value) *value = v;
  finish(rs, got);
}

bool keyboard_dec(int* value) {
  if (stopped) return false;
  int v = 0;
  Got got = keyDec(&v);
  if (got == Got::Bad) dropLine();
  out_printf("\n");
  if (got != Got::Value) return false;
  *value = v;
  return true;
}

void prompt_hex(const char* text, uint32_t* value) {
  if (stopped) return;
  prompt(text);
  bool rs = fromRunString();
  uint32_t v = *value;
  Got got = rs ? runHex(&v) : keyHex(&v);
  if (got == Got::Value) *value = v;
  finish(rs, got);
}

void prompt_char(const char* text, char* value) {
  if (stopped) return;
  prompt(text);
  bool rs = fromRunString();
  Got got;
  if (rs) {
    got = runAt(0) < 0 ? Got::Bad : Got::Value;
    if (got == Got::Value) *value = static_cast<char>(runAt(0));
  } else {
    int c = skipBlanks();
    got = c < 0 ? Got::End : Got::Value;
    if (c >= 0) *value = static_cast<char>(c);
  }
  finish(rs, got);
}

void prompt_text(const char* text, char* buf, size_t size) {
  if (stopped || buf == nullptr || size == 0) return;
  prompt(text);
  size_t limit = textLimit(size);
  bool rs = fromRunString();
  size_t n = 0;
  Got got = Got::Value;
  if (rs) {
    for (int32_t i = 0; runAt(i) >= 0 && runAt(i) != '$'; i++) {
      if (n < limit) buf[n++] = static_cast<char>(runAt(i));
    }
    buf[n] = '\0';
  } else {
    int c = skipBlanks();
    if (c < 0) {
      got = Got::End;
    } else {
      while (c >= 0 && c != '\n' && n < limit) {
        buf[n++] = static_cast<char>(c);
        c = keyGet();
      }
      buf[n] = '\0';
      keyUnget(c);
      if (c >= 0 && c != '\n') dropLine();
    }
  }
  finish(rs, got);
}

void dialogue_set_runstring(const char* text) {
  if (text == nullptr || *text == '\0') {
    runstrptr = nullptr;
    runstrlen = 0;
    return;
  }
  runstrptr = text;
  size_t n = strlen(text);
  runstrlen = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

bool keyboard_pending() { return pushedBack >= 0 && !isspace(pushedBack); }

void dialogue_exit(int status) {
  if (settings.exitProgram) settings.exitProgram(status);
  stopped = true;
}

bool dialogue_stopped() { return stopped; }
