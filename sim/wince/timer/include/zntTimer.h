// The timer driver "ZNT1:" (libwince_timer.so), a built-in driver of the OS image: it is present
// when HKEY_LOCAL_MACHINE holds the key "Drivers\BuiltIn\ZNT" (else CreateFileW("ZNT1:") fails
// with ERROR_FILE_NOT_FOUND). A program that links the library reaches it by name only.
//
// IOCTL_USER_MAP_TIMER (0x1B2010): input a 16-byte record whose first 32-bit word is 2; on
// success the second word holds the address of the timer's register block (4096 bytes, mapped
// for the process, the same block for every request). Another record or size gives
// ERROR_INVALID_PARAMETER, another code ERROR_NOT_SUPPORTED.
//
// The 32-bit register at offset 0x864 counts down once per microsecond of the platform clock
// (the host's CLOCK_MONOTONIC times WINCE_CLOCK_RATE): each 32-bit read of it gives the count at
// that read (the page is kept unreadable; a read is trapped, served with the current value and
// stepped over), so an interval is the value before minus the value after, modulo 2^32. The
// other registers read as 0; writes to the block are ignored.
#pragma once

#define IOCTL_USER_MAP_TIMER 0x1B2010UL
#define ZNT_COUNTER_OFFSET 0x864
