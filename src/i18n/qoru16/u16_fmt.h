// The formatting engine behind the 16-bit printf family (internal to the
// character library). Every object lives on the stack of one call: one
// FormattedOutput per call, one OutputConversion per %-conversion
// of the format, whose converted text (in the object when short, else on
// the heap) goes with it.
#ifndef I18N_QORU16_U16_FMT_H
#define I18N_QORU16_U16_FMT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "flat/qortypes.h"

typedef enum { u16_false = 0, u16_true = 1 } u16_boolean;
typedef QOR_UTF16 CHAR_T;
typedef QOR_UTF16 utf16_t;

// Where the units go: a string of maxLength units, terminator included
// ((size_t)-1: unlimited), or a stdio stream (as UTF-8) when targetStream is
// set. counter is the units written so far.
struct OutputStream {
  FILE* targetStream;
  CHAR_T* targetString;
  size_t counter;
  size_t maxLength;
};

void OutputStreamCtor(OutputStream* os, FILE* stream, CHAR_T* string, size_t maxLength);
// Units written, or -1 when a stream took fewer than all of them.
int OutputStream_writeString(OutputStream* os, const CHAR_T* s, size_t n);
// -1 when a bounded string has no slot left.
int OutputStream_writeSingleChar(OutputStream* os, CHAR_T c);
int OutputStream_writeMultipleChar(OutputStream* os, CHAR_T c, int n);
void OutputStream_writeNullTermination(OutputStream* os);
u16_boolean OutputStream_isFileOutputStream(const OutputStream* os);
size_t OutputStream_getWrittenChars(const OutputStream* os);
size_t OutputStream_getMaxLength(const OutputStream* os);

struct OutputFlags {
  u16_boolean leftJustified__, signConversion__, space__, alternativeForm__, zero__;
};

struct FieldWidth {
  int width__;  // -1: none
  u16_boolean isStatic__;
  int argPos__, argValue__;
};

struct OutputPrecision {
  int precision__;  // -1: none
  u16_boolean isStatic__;
  int argPos__, argValue__;
};

enum {
  LENMOD_NONE = 0,
  LENMOD_HH = 2,
  LENMOD_H = 4,
  LENMOD_L = 8,
  LENMOD_LL = 16,
  LENMOD_J = 32,
  LENMOD_Z = 64,
  LENMOD_T = 128,
  LENMOD_LD = 256,  // L
  LENMOD_I64 = 512  // never set by the parser
};

struct LengthModifier {
  CHAR_T modifier__[3];
  int value;
};

struct OutputConversionSpec {
  CHAR_T symbol__;
  const CHAR_T* convertedValue__;  // shortText__, heapText__ or a %s argument
  CHAR_T shortText__[48];          // the common short texts need no allocation
  CHAR_T* heapText__;              // freed with the conversion
  int size__;
  u16_boolean negativeValue__;
  void* writeCountPointer;  // %n: where the count goes, typed by the modifier
};

struct OutputConversion {
  OutputFlags flags__;
  FieldWidth width__;
  OutputPrecision prec__;
  LengthModifier lenMod__;
  OutputConversionSpec spec__;
  CHAR_T prefix[2];
  int prefixLength;
  int paddingLength;
};

struct FormattedOutput {
  OutputStream outStream;
  const CHAR_T* formatString;
  va_list args;
  u16_boolean isSecureCall;
};

void OutputConversionCtor(OutputConversion* oc);
void OutputConversionXtor(OutputConversion* oc);
// Parses the conversion (flags, width, precision, length, letter) after the
// '%' at *pos; reads '*' arguments.
// False (after the diagnostic) for an invalid one.
bool OutputConversion_parse(OutputConversion* oc, const CHAR_T* format, size_t* pos, va_list* args);
// Reads the argument and makes the converted text, then sign and fill.
void OutputConversion_toString(OutputConversion* oc, va_list* args);
// 0, or the negative result of a failed write.
int OutputConversion_output(OutputConversion* oc, OutputStream* os);

void OutputConversionSpec_toString(OutputConversion* oc, va_list* args);
u16_boolean OutputConversionSpec_isValid(CHAR_T symbol);
u16_boolean OutputConversionSpec_isNumber(CHAR_T symbol);

void FormattedOutputCtor(FormattedOutput* fo, FILE* stream, CHAR_T* string, size_t maxLength,
                         const CHAR_T* format, va_list args);
int FormattedOutput_parse(FormattedOutput* fo);
void FormattedOutputXtor(FormattedOutput* fo);

#endif
