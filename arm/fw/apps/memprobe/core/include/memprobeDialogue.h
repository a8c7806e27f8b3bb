// The console dialogue of memprobe, shared by its ARM and formatter builds.
//
// Every text goes out as one message: to the console and, while a log file is open, to the
// log file. Every value comes from the run string while one is left, otherwise from the
// keyboard. What the builds do apart is given once, at start, by DialogueSettings.
//
// Messages
//   out_printf formats its message once (cut at messageCut characters when that is set) and
//   writes it whole, console first, then log, under one lock that the same thread may take
//   again; so lines of several threads never mix. con_printf does the same and leaves the log
//   out. When honourNoprint is set, a set `noprint` keeps messages off the console.
//
// Reads
//   prompt_dec ("%d"), prompt_hex (0x and hexadecimal digits), prompt_char (the first
//   character that is not white space; the entry's first character in a run string) and
//   prompt_text (the rest of the line after white space; the entry up to the next '$') print
//   the prompt (none for null), read one value and print "\n".
//   - Run string: a value that does not convert prints "Bad input -- exiting\n" and ends the
//     program with status 1. After a value the position moves past the entry: at least one
//     character, then up to and including the next '$'; an empty entry (a '$' at once) is
//     passed by its '$' alone.
//   - Keyboard: a value that does not convert prints "Bad input -- ignoring\n", drops the
//     rest of the line (the line end stays) and leaves the variable as it was. At the end of
//     input ("nothing more can be read") the read prints "Bad input -- exiting\n" and ends
//     the program with status 1.
//   - A text read stores at most its buffer's size less one characters (and at most
//     textBound, when that is set), NUL-terminated; from the keyboard the rest of that line is
//     dropped however long.
//   Numbers beyond 32 bits saturate (INT32_MIN / INT32_MAX, 0xFFFFFFFF).
//
// Ending the program
//   dialogue_exit(status) calls the exitProgram setting, which does not return in a program.
//   When it does return (tests, fuzzing), the dialogue is stopped: later reads leave their
//   variables alone and read nothing, and menu_loop returns.
//
// Threads: messages from any thread; reads and the run string from one thread only.
#pragma once

#include <functional>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Program-wide dialogue state.
extern FILE* logfd;            // the log file, null when none is open
extern int noprint;            // while set (and the build honours it) nothing goes to the console
extern int quietlog;           // option q, kept only together with a log file
extern const char* runstrptr;  // position in the run string, null when none was given
extern int32_t runstrlen;      // run-string characters from the position to its end

struct DialogueSettings {
  // The whole message, then the console flushed.
  std::function<void(const char* text, size_t len)> consoleWrite;
  // The whole message to the open log file.
  std::function<void(FILE* log, const char* text, size_t len)> logWrite;
  // The next keyboard byte, or -1 when the input has ended.
  std::function<int()> keyboardRead;
  std::function<void(int status)> exitProgram;
  bool honourNoprint = true;
  size_t messageCut = 0;  // longest message in characters; 0: no cut
  size_t textBound = 0;   // most characters of a text value; 0: its buffer's size less one
};

// Takes the settings and resets the whole dialogue state (no log, no run string, noprint
// and quietlog 0, nothing pushed back from the keyboard, not stopped).
void dialogue_start(const DialogueSettings& settings);

void out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void prompt_dec(const char* prompt, int* value);
void prompt_hex(const char* prompt, uint32_t* value);
void prompt_char(const char* prompt, char* value);
void prompt_text(const char* prompt, char* buf, size_t size);
// A decimal from the keyboard alone (the run string is left as it is), without the bad-input
// handling, then "\n": true with *value set; false, *value unchanged, when the line does not
// start with a number (its rest is dropped) or the input has ended.
bool keyboard_dec(int* value);

// The run string for the reads that follow (null or empty: none).
void dialogue_set_runstring(const char* text);

// A character that a keyboard read looked at and left for the next read is waiting, and it
// is not white space (the console's own readiness does not show it).
bool keyboard_pending();

void dialogue_exit(int status);
bool dialogue_stopped();

// The menu frame. Each pass: show the menu, prompt "\nEnter choice -> " and read a decimal
// choice into *choice, then act on it. The frame returns 1 when the choice is 99 (tested
// before every pass too, as an action may set it) and whatever act returns when that is 0
// or more. MENU_INVALID prints "invalid value\n"; MENU_NEXT shows the menu again.
constexpr int MENU_NEXT = -1;
constexpr int MENU_INVALID = -2;

template <class Show, class Act>
int menu_loop(int* choice, Show&& show, Act&& act) {
  for (;;) {
    if (*choice == 99 || dialogue_stopped()) return 1;
    show();
    prompt_dec("\nEnter choice -> ", choice);
    if (dialogue_stopped()) return 1;
    if (*choice == 99) return 1;
    int r = act(*choice);
    if (r == MENU_INVALID) {
      out_printf("invalid value\n");
    } else if (r >= 0) {
      return r;
    }
  }
}
