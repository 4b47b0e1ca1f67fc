/* The flat interface of a portable-device component: a shared library the program writes out
 * and loads at run time, bound by function name. Texts are NUL-terminated UTF-8. Every function
 * takes the caller's error buffer last; on failure the component writes a short message there
 * (at most MTP_ERROR_OUTPUT_SIZE bytes with its NUL). The caller fills both buffers with blanks
 * once and does not reset them between calls.
 *
 * Device-relative folder paths: "" for the device root, else "/" + names joined by "/" + "/"
 * ("/Internal storage/DCIM/"). The root's folders are the device's storages. A file path is a
 * folder path followed by the entry's name.
 */
#ifndef VANTREL_DEVICE_MTP_INTERFACE_H
#define VANTREL_DEVICE_MTP_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MTP_OUTPUT_SIZE = 1024, MTP_ERROR_OUTPUT_SIZE = 128 };
enum { MTP_ENTRY_FILE = 1, MTP_ENTRY_FOLDER = 2 };

/* Enumeration of the connected devices. */
int ExamineMTP(char* errorOutput);                 /* nonzero: enumeration has begun */
int NextMTPEntry(char* errorOutput);               /* nonzero: another device is current */
int MTPEntryName(char* output, char* errorOutput); /* writes the current device's name */
int FinishMTP(char* errorOutput);
/* The USB identity of a connected device, as the kernel shows it in sysfs: idVendor, idProduct,
 * manufacturer, product and serial, separated by TAB (a missing one is empty). Nonzero: written. */
int MTPDeviceIdentity(const char* deviceName, char* output, char* errorOutput);

/* One opened device under a caller-chosen id. */
int OpenMTP(int id, const char* deviceName, char* errorOutput); /* nonzero: open */
int CloseMTP(int id, char* errorOutput);
int SetMTPDirectory(int id, const char* directoryPath, char* errorOutput); /* nonzero: current */
int ExamineMTPDirectory(int id, char* errorOutput);                        /* nonzero: listing has begun */
int NextMTPDirectoryEntry(int id, char* errorOutput);               /* nonzero: another entry is current */
int MTPDirectoryEntryName(int id, char* output, char* errorOutput); /* nonzero: name written */
int MTPDirectoryEntryType(int id, char* errorOutput);               /* MTP_ENTRY_FILE or MTP_ENTRY_FOLDER */
uint64_t MTPDirectoryEntrySize(int id, char* errorOutput);
/* Seconds since 1970-01-01 00:00:00 in local wall-clock time; 0 when unknown. */
int MTPDirectoryEntryDate(int id, char* errorOutput);
int FinishMTPDirectory(int id, char* errorOutput);
/* Exactly 1: the device file was received into fileName, replacing a file already there. */
int ReceiveMTPFile(int id, const char* remoteFileName, const char* fileName, char* errorOutput);

#ifdef __cplusplus
}
#endif

#endif
