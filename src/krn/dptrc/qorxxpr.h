// Hex dumps into the developer trace: sixteen bytes a line with address,
// offset, hex digits and a character view (raw, EBCDIC read as ASCII, or
// ASCII read as EBCDIC). Identifiers of the marked form ("SID:ANON:" or
// "SID%3aANON%3a" up to "-ATT" or "-NEW") show as "xx" while hiding is on
// (CTrcSetHiding); the protocol dumps also cover passwords and connect codes.
// Dumps write trace lines without time stamp; call them inside a trace
// statement (ct_level at least 2).
#ifndef KRN_DPTRC_QORXXPR_H
#define KRN_DPTRC_QORXXPR_H

#include <stdio.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef QOR_RAW (*CONV_FCT_PTR)(QOR_RAW c);

// Code page 273 read as ISO 8859-1 (controls as blanks, TAB and LF kept),
// and its inverse (0x40 for every byte the first never yields).
extern const QOR_RAW ct_ebcdic_to_ascii[256];
extern const QOR_RAW ct_ascii_to_ebcdic[256];

QOR_RAW PrEcho(QOR_RAW c);
QOR_RAW PrToAscii(QOR_RAW c);
QOR_RAW PrToEbcdic(QOR_RAW c);
// "%p" of the pointer in a process-wide buffer the next call overwrites.
const QOR_UC* PrPtrToStr(const void* p);

// Room a dump line needs.
#define PR_DISP_LINE_SIZE 128
// One dump line (row `row` of `rows`, covering area bytes from `index`) into
// line; the first line of a dump resets the hiding state. Bytes below
// conv_offset show raw in the character view. Returns 0.
int ThDispLine(QOR_UC* line, const QOR_RAW* line_addr, QOR_UINT index, int row, int offset, const QOR_RAW* area,
               QOR_UINT area_len, int rows, int last_col, CONV_FCT_PTR view, QOR_UINT conv_offset,
               QOR_BOOL first_line);
// Conversion codes: 0 raw, 1 EBCDIC to ASCII, 2 ASCII to EBCDIC; any other
// writes nothing.
void PrBinAll(FILE* hdl, const QOR_UC* title, const QOR_RAW* area, QOR_UINT length, int conv);
// Protocol buffers without / with an 80-byte header. Passwords and connect
// codes are covered for the dump and restored afterwards: the area must be
// writable and not read by other threads meanwhile.
void PrAppc2All(FILE* hdl, const QOR_UC* title, QOR_RAW* area, QOR_UINT length, int conv);
void PrAppcAll(FILE* hdl, const QOR_UC* title, QOR_RAW* area, QOR_UINT length, int conv);

#ifdef __cplusplus
}
#endif

#endif
