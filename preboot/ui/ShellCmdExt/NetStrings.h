/* The string package of ifconfig and ping, by token, and the option parser they share. */
#ifndef NET_STRINGS_H
#define NET_STRINGS_H

#include "ShellCmdExt.h"
#include "UefiNet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints a message of the package (its arguments as its text's formats ask). "%H" and "%N", the
   shell's highlighting, print nothing on this console. */
VOID NetPrint(UINTN Token, ...);

enum {
    IFC_READ_FAILED = 2,
    IFC_INVALID_PARAMETER = 3,
    IFC_NO_INTERFACE = 4,
    IFC_ALREADY_DHCP = 5,
    IFC_INVALID_IP = 6,
    IFC_INVALID_PAIR = 7,
    IFC_INVALID_GATEWAY = 8,
    IFC_SET_FAILED = 9,
    IFC_START_AUTO = 10,
    IFC_CHILD_FAILED = 11,
    IFC_PLEASE_WAIT = 12,
    IFC_NO_DEFAULT = 13,
    IFC_NAME = 14,
    IFC_NOT_CONFIGURED = 15,
    IFC_SOURCE = 16,
    IFC_PERMANENT = 17,
    IFC_ROUTES = 18,
    IFC_ROUTE_ENTRY = 19,
    IFC_IP = 20,
    IFC_MAC = 21,
    IFC_HELP = 22,
    NET_TOO_MANY_ARGS = 23,
    NET_UNKNOWN_FLAG = 24,
    NET_DUPLICATED_FLAG = 25,
    NET_LACK_OF_ARG = 26,
    NET_FLAGS_CONFLICT = 27,
    NET_INVALID_ARG = 28,
    NET_LOCATE_ERROR = 29,
    PING_INVALID_TARGET = 30,
    PING_INVALID_COUNT = 31,
    PING_INVALID_SIZE = 32,
    PING_CONFIG_ERROR = 33,
    PING_NO_ADDRESS = 34,
    PING_TIMEOUT = 35,
    PING_REPLY = 36,
    PING_START = 37,
    PING_STAT_HEAD = 38,
    PING_STAT_PACKETS = 39,
    PING_STAT_RTT_HEAD = 40,
    PING_STAT_RTT = 41,
    PING_USAGE = 42,
};

/* An option: its name, its bit, the bits it cannot be combined with, whether the next word is its
   value. */
typedef struct {
    const CHAR16 *Name;
    UINT32 Bit;
    UINT32 Conflicts;
    BOOLEAN TakesValue;
} NET_OPTION;

#define NET_MAX_WORDS 16u

typedef struct {
    UINT32 Given; /* the options' bits */
    const CHAR16 *Value[32]; /* by bit number: the option's value */
    const CHAR16 *Words[NET_MAX_WORDS]; /* the positional words */
    UINTN WordCount;
    const CHAR16 *Command; /* the command word as typed */
} NET_ARGS;

/* Parses Argv[1..] (options matched ignoring case; a word not starting with "-" or "+" is
   positional). An error prints its message naming Command and the word, and is
   EFI_INVALID_PARAMETER. */
EFI_STATUS NetParseArgs(const CHAR8 *Command, const NET_OPTION *Options, UINTN OptionCount, UINTN Argc, CHAR16 **Argv,
                        NET_ARGS *Out);

/* The frame's start for these commands: the arguments, then the options. EFI_ABORTED without the
   shell; a parse error is EFI_INVALID_PARAMETER (its message printed). */
EFI_STATUS NetCmdStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Command,
                       const NET_OPTION *Options, UINTN OptionCount, NET_ARGS *Out);

/* TRUE when the texts are equal ignoring the case of ASCII letters. */
BOOLEAN NetSameText(const CHAR16 *A, const CHAR16 *B);

/* Polls Ip until its default address is configured or Seconds pass; TRUE when it is. */
BOOLEAN NetWaitForAddress(EFI_IP4_PROTOCOL *Ip, UINTN Seconds, EFI_IP4_MODE_DATA *Mode);

/* Dotted decimal, strictly: four parts of 0 to 255 and nothing else. */
BOOLEAN NetParseIpv4(const CHAR16 *Text, UINT8 Address[4]);

#ifdef __cplusplus
}
#endif

#endif
