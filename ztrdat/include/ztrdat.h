/* ztrdat.h - reader for the loggers' data files (".ZTR").
 *
 * A data file is a chain of sections (device information, memory pages, others that are
 * skipped). The library holds the whole file in memory, checks the CRC-16/MODBUS of every
 * block and walks the measurement records stored in the memory pages.
 *
 * Calling order: open -> GetDevInfo -> initAnalyser -> getFirstReg -> getNextReg until it
 * returns non-zero -> CloseZTRfile. An analyser belongs to its file and is freed with it.
 * No function may be called for the same file or analyser from two threads at once.
 * Beside the seven reader functions the library has two of its own: OpenZTRmemory and
 * IsZTRfileTruncated.
 *
 * All multi-byte fields of a file are little-endian; the structures below map the file's
 * bytes directly and therefore assume a little-endian host.
 *
 * Diagnostics go to standard error, and only when the environment variable ZTRDAT_DEBUG is set.
 */
#ifndef ZTRDAT_H
#define ZTRDAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "ztrdat.h maps little-endian file bytes and needs a little-endian host"
#endif

/* Device information, 24 bytes, exactly as stored in the file. The structure is packed, so its
   32-bit fields may be unaligned: read them by value, never through a pointer or reference. */
#pragma pack(push, 1)
typedef struct DevInfo {
    uint8_t FormatVer; /* format version */
    uint8_t FormatFlag;
    uint16_t MBIdent;  /* device type code; 107 and 122 are read */
    uint16_t Channels; /* number of channels */
    uint16_t Version;  /* firmware version */
    uint16_t Build;    /* firmware build */
    uint32_t SerialNo; /* serial number */
    uint16_t MBaddr;   /* Modbus address of the device */
    uint32_t ReadTime; /* logger time at which the file was written */
    uint16_t MemSize;  /* memory size in units of 256 bytes */
    uint16_t Crc;      /* CRC-16/MODBUS of bytes 0-21 */
} DevInfo;
#pragma pack(pop)

/* Logger time: unsigned seconds since 2000-01-01 00:00:00. */
#define ZTR_NO_TIME 0xFFFFFFFFu

/* Positions are page number * 256 + offset in the page's data area; -1 is none. */
#define ZTR_NO_POSITION (-1)

/* Value buffer size assumed when RegRecord.valuesSize is 0. */
#define ZTR_DEFAULT_VALUES 16

/* Results of getFirstReg / getNextReg. */
#define ZTR_RECORD 0    /* a record was delivered */
#define ZTR_NO_RECORD 1 /* no record at this position (or none left) */
#define ZTR_SKIPPED                                                              \
    2 /* a valid record is there but could not be delivered: its values and      \
         decimals word do not fit the value buffer, or its configuration page is \
         missing from the file. Time is the record's time, count is 0, and the   \
         position variable names the following record (or -1), so a caller may   \
         go on with getNextReg. */

/* One record, filled by getFirstReg and getNextReg. The caller owns the buffers. */
typedef struct RegRecord {
    int32_t position;   /* out: position of the following record, or -1 */
    uint32_t time;      /* record time (logger time), ZTR_NO_TIME if no record */
    uint8_t maskLen;    /* in: size of the mask buffer; out: the record's mask length if it fits */
    uint8_t* mask;      /* mask buffer: zero-filled, then the mask bytes that fit */
    uint8_t count;      /* number of 16-bit words delivered in values */
    uint16_t* values;   /* value buffer: the record's values, then (when the record has a mask)
                           one decimals word: bits 2i..2i+1 = decimal places of channel i, AND 3 */
    uint16_t confPage;  /* configuration page number of the record */
    uint8_t valuesSize; /* in: size of the value buffer in words (0 = ZTR_DEFAULT_VALUES); never
                           written past */
} RegRecord;

typedef struct ZTRfile ZTRfile;         /* an open data file */
typedef struct ZTRanalyser ZTRanalyser; /* a walk over the records of one file */

/* Reads the whole file. Null on failure (missing, not a regular file, empty, larger than 256 MiB,
   unreadable, or a first section of device information that is damaged or of a device type that
   is not read). */
ZTRfile* OpenZTRfile(const char* fileName);

/* As OpenZTRfile from exactly the first 1024 bytes; a shorter file fails. Enough for the
   device information. */
ZTRfile* OpenZTRfileInfoOnly(const char* fileName);

/* Opens a file image held in memory, with the same result as OpenZTRfile (infoOnly 0) or
   OpenZTRfileInfoOnly (infoOnly non-zero) on a file holding those bytes. The bytes are copied;
   the caller keeps its buffer. */
ZTRfile* OpenZTRmemory(const void* data, size_t size, int infoOnly);

/* The file's device information inside the file's data (writable, valid until the file is
   closed), or null when the file has none. */
DevInfo* GetDevInfo(ZTRfile* file);

/* 1 when the section walk of the open ended because a section (or a section header) does not
   lie completely within the bytes read, i.e. the file was cut short; 0 otherwise, and for a null
   file. The complete pages of such a cut-off section are still read, except those whose page
   numbers the complete sections before it already use: those never replace complete ones.
   After OpenZTRfileInfoOnly it speaks of the first 1024 bytes only, and is then usually 1. */
int IsZTRfileTruncated(ZTRfile* file);

/* Starts a walk over the file's records (repairing first-record offsets in memory where a
   valid record starts within the first 32 bytes of a page). Null for a null file. */
ZTRanalyser* initAnalyser(ZTRfile* file);

/* Reads the first record. The position variable receives the position of the following
   record (or -1). Returns ZTR_RECORD when a record was delivered. */
int getFirstReg(ZTRanalyser* analyser, int32_t* position, RegRecord* record);

/* Reads the record at *position (as returned by the previous call) and moves *position to
   the following record. Position -1 delivers no record. */
int getNextReg(ZTRanalyser* analyser, int32_t* position, RegRecord* record);

/* Frees the file and its analysers and sets *file to null. */
void CloseZTRfile(ZTRfile** file);

#ifdef __cplusplus
}
#endif

#endif /* ZTRDAT_H */
