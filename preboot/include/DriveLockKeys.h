/* The drive-lock settings every module that touches DriveLock or the disks' ATA passwords
   shares: the byte the stored password is combined with, and the FDE master password. The build
   may set them (ZVK_DRIVE_LOCK_SCRAMBLE, ZVK_FDE_MASTER_PASSWORD); neither is ever printed. */
#ifndef DRIVE_LOCK_KEYS_H
#define DRIVE_LOCK_KEYS_H

#ifndef ZVK_DRIVE_LOCK_SCRAMBLE
#define ZVK_DRIVE_LOCK_SCRAMBLE 0x5A
#endif
/* ASCII, padded with spaces to 32 bytes where it is used */
#ifndef ZVK_FDE_MASTER_PASSWORD
#define ZVK_FDE_MASTER_PASSWORD "ZvkFormatterMaster"
#endif

#define DRIVE_LOCK_PASSWORD_SIZE 32u

#endif
