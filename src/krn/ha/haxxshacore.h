// The add-bytes and finish steps that SHA-1, SHA-256, SHA-384 and SHA-512
// share, written once over the context record and its compression
// function. Private to the hash module.
#ifndef KRN_HA_HAXXSHACORE_H
#define KRN_HA_HAXXSHACORE_H

#include <stddef.h>
#include <string.h>

#include "krn/ha/haxxbytes.h"
#include "krn/ha/haxxcores.h"
#include "krn/ha/haxxdefs.h"

namespace krn_ha {

// The SHA-512 compression function, shared by SHA-384 (haxxsha3.cpp).
void sha512Compress(QOR_ULLONG* hash, const QOR_RAW* block, size_t blocks);

// Word: QOR_UINT (64-byte blocks, 64-bit bit count in two words) or
// QOR_ULLONG (128-byte blocks, 128-bit bit count).
// Compress(H, blocks, n) runs the compression over n whole blocks.
template <class Ctx, class Word, void (*Compress)(Word*, const QOR_RAW*, size_t)>
struct ShaCore {
  static constexpr size_t kBlock = sizeof(Word) * 16;
  static constexpr size_t kCountBytes = sizeof(Word) * 2;

  // Bytes that still fit before the bit count wraps to zero; the byte that
  // makes it wrap is the last one taken. UINT64_MAX stands for "plenty".
  static QOR_ULLONG roomBytes(const Ctx* c) {
    if (sizeof(Word) == 4) {
      return bitCountRoom((QOR_ULLONG(c->Length_High) << 32) | c->Length_Low);
    } else {
      if (c->Length_High != Word(~Word(0)) || c->Length_Low == 0) return ~QOR_ULLONG(0);
      return (QOR_ULLONG(0) - QOR_ULLONG(c->Length_Low)) / 8;
    }
  }

  static void addBytes(Ctx* c, QOR_ULLONG bytes) {
    QOR_ULLONG bits = bytes * 8;
    if (sizeof(Word) == 4) {
      QOR_ULLONG total = ((QOR_ULLONG(c->Length_High) << 32) | c->Length_Low) + bits;
      c->Length_Low = Word(total);
      c->Length_High = Word(total >> 32);
    } else {
      Word low = Word(c->Length_Low + bits);
      if (low < c->Length_Low) ++c->Length_High;
      c->Length_Low = low;
    }
  }

  static int input(Ctx* c, const QOR_RAW* msg, unsigned length) {
    if (length == 0) return haSuccess;
    if (c == nullptr || msg == nullptr) return haNull;
    if (c->Computed) {
      c->Corrupted = haStateError;
      return haStateError;
    }
    if (c->Corrupted) return c->Corrupted;

    size_t n = length;
    bool overflow = false;
    QOR_ULLONG room = roomBytes(c);
    if (room <= n) {
      n = size_t(room);
      overflow = true;
    }
    addBytes(c, n);

    size_t index = feedBlocks<Word, Compress, kBlock>(c->Intermediate_Hash, c->Message_Block,
                                                      size_t(c->Message_Block_Index), msg, n);
    c->Message_Block_Index = int(index);
    if (overflow) c->Corrupted = haNull;  // reported by the next Result
    return haSuccess;
  }

  static void storeCount(QOR_RAW* p, Word high, Word low) {
    if (sizeof(Word) == 4) {
      storeBe32(p, QOR_UINT(high));
      storeBe32(p + 4, QOR_UINT(low));
    } else {
      storeBe64(p, QOR_ULLONG(high));
      storeBe64(p + 8, QOR_ULLONG(low));
    }
  }

  static void pad(Ctx* c) {
    size_t index = size_t(c->Message_Block_Index);
    c->Message_Block[index++] = 0x80;
    if (index > kBlock - kCountBytes) {
      memset(c->Message_Block + index, 0, kBlock - index);
      Compress(c->Intermediate_Hash, c->Message_Block, 1);
      index = 0;
    }
    memset(c->Message_Block + index, 0, kBlock - kCountBytes - index);
    storeCount(c->Message_Block + kBlock - kCountBytes, c->Length_High, c->Length_Low);
    Compress(c->Intermediate_Hash, c->Message_Block, 1);
    wipe(c->Message_Block, kBlock);
    c->Message_Block_Index = 0;
    c->Length_Low = 0;
    c->Length_High = 0;
    c->Computed = 1;
  }

  // digestBytes: how many bytes of the chaining value are delivered.
  static int result(Ctx* c, QOR_RAW* digest, size_t digestBytes) {
    if (c == nullptr || digest == nullptr) return haNull;
    if (c->Corrupted) return c->Corrupted;
    if (!c->Computed) pad(c);
    for (size_t i = 0; i < digestBytes / sizeof(Word); ++i) {
      if (sizeof(Word) == 4)
        storeBe32(digest + 4 * i, QOR_UINT(c->Intermediate_Hash[i]));
      else
        storeBe64(digest + 8 * i, QOR_ULLONG(c->Intermediate_Hash[i]));
    }
    return haSuccess;
  }

  static int reset(Ctx* c, const Word* initial, size_t words) {
    if (c == nullptr) return haNull;
    memcpy(c->Intermediate_Hash, initial, words * sizeof(Word));
    c->Length_Low = 0;
    c->Length_High = 0;
    c->Message_Block_Index = 0;
    c->Computed = 0;
    c->Corrupted = 0;
    return haSuccess;
  }
};

}  // namespace krn_ha

#endif
