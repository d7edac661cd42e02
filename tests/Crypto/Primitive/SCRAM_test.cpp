// The logon computation against a python3 model of it (scram_model.py),
// the consistency of verifier, client and server, its failure results and
// the wiping of its work areas.
#include "Crypto/Primitive/SCRAM.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "duz/bad_alloc"
#include "duz/test_allocator.h"
#include "support/hex.h"

namespace {

using Crypto::Primitive::SCRAM;
using veldra_test::hex;
using veldra_test::unhex;

// Byte i is (mul*i + add) mod 256. So salt is 0..15, cchal is 1, 8, 15, ..., and schal is 5, 18,
// 31, ...
std::string pattern(size_t n, int mul, int add) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((mul * int(i) + add) & 0xFF);
  return s;
}

// A test allocator that keeps a copy of each block as it is freed.
class KeepingAllocator : public test::TestAllocator {
 public:
  // SCRAM::create allocates its work block last, so after create this points at the work block.
  void* last_block = nullptr;
  void* allocateNoThrowImpl(size_t size, const void* caller) override {
    return last_block = TestAllocator::allocateNoThrowImpl(size, caller);
  }
  // Holds each block's contents as they were at the moment of freeing. The copy is taken before
  // the base class releases the block, using the size that blocks recorded for it.
  std::map<void*, std::string> freed;
  void deallocateImpl(void* p, const void* caller) override {
    if (p != nullptr) {
      auto it = blocks.find(p);
      if (it != blocks.end()) freed[p] = std::string(static_cast<const char*>(p), it->second);
    }
    TestAllocator::deallocateImpl(p, caller);
  }
};

class Scram : public ::testing::Test {
 protected:
  test::TestAllocator a;
  const std::string salt = pattern(16, 1, 0);
  const std::string cchal = pattern(64, 7, 1);
  const std::string schal = pattern(48, 13, 5);

  // One row of the model's answers for a hash type and password, using the fixture's salt and
  // challenges.
  struct Expected {
    SCRAM::HashType type;
    std::string password;
    const char* clientVerifier;
    const char* serverVerifier;
    const char* clientKey;
    const char* proof;
    const char* serverProof;
  };
  static std::vector<Expected> model() {
    return {
        {SCRAM::TypeMD5, "secret", "268cec6f56d7b6a6a13c4a34afeaf774",
         "440129891f4258437f0f62c0b34a345d", "e78e87c62edae2446416dd83afaa54fc",
         "80d809fd9e017184321dd6a36e1acda1", "6edbf691684c455f9fcf976909cf3eb7"},
        {SCRAM::TypeMD5, "", "744c030dcddcbc3cd8a61f0fa8a5b1cc", "68896ac7432f188162c61e5917fd7db4",
         "e3ed30523acc99c563ba8400db6ac9bf", "73ab690bc89f9032086658e8759554f6",
         "6e74776523b7e488f172901be592fe06"},
        {SCRAM::TypeSHA1, "secret", "39ebe55e4ed4844130624344bfd7824800d764f6",
         "236959c013f10efcf259f7df00c75e14a3a7e35e", "9b22069d68138e43588bef34d48c94a89be07c17",
         "cc5576a355c101b43a326efbb7128d9b19625397", "b2c75da45d32bfe4593a4970d92686719a9bf892"},
        {SCRAM::TypeSHA1, "", "c093302e7adae3a24d1369dde325faeb5dde96e8",
         "e689b2ab0c8f40ce6048150e07102a884194e383", "05894bf79008c9a24d248ffe48a2fea440a2c255",
         "ffb2e0e440a47ed713e0b1e7654ab5cac0e7dad8", "ac0bd5750d6b6c47ce4d6684a2b6970f6c513181"},
        {SCRAM::TypeSHA256, "secret",
         "62807668e232ea9850befb3f2cbc36a3fe9bcc2a9a1fd834bc9b6f6b97c81646",
         "e3f3282ed1bf66bc5e04a6816b15c4e442894760ac8893e8d0d2caecc9dc0b64",
         "79ca78e26bb18dd3d70b08b565dfd214080873638a03799cfe5b5e47d66aaa8c",
         "925be2635d52f726fb31aca14ba042a51a3554de1ed600d5f71a6de25eb9e447",
         "b0f6ae061a59a1bbb5f1523a4af3c8658dc376d14dfb5436f924cb35bea3ac5c"},
        {SCRAM::TypeSHA256, "",
         "49ebc38f0cc398db5f5a4c71de905aa78d9f85552a2c9f16889c1001f486eb10",
         "5fb077cf9a0edc9563cf53edc684da41f8088bb0a0187dd969880985ac947e95",
         "a0aade535c43f08acc32d50305b0a22a91b0f9e9069e319aab79f48cc1475560",
         "b70a9b00d58d801652e091ddeafe405a3cac73fc806b69e1f0a045fc4aa3b951",
         "d1b275dba87887b21ea7b48de4e3d7b29afcce8504240e1bcf4204eaf99d8a75"},
    };
  }

  // Hands the SCRAM object back through SCRAM::destroy at scope end, including early ASSERT exits.
  struct Owned {
    SCRAM* p;
    ~Owned() { SCRAM::destroy(p); }
    SCRAM* operator->() { return p; }
  };

  // Only the challenges and the salt carry lengths. The proof and both verifiers are passed as
  // bare pointers, so each must hold getHashSize bytes.
  int verify(SCRAM* s, const std::string& proof, const std::string& c, const std::string& sl,
             const std::string& sc, const std::string& cv, const std::string& sv,
             unsigned char* serverProof) {
    return s->verify(proof.data(), serverProof, c.data(), c.size(), sl.data(), sl.size(),
                     sc.data(), sc.size(), cv.data(), sv.data());
  }
};

TEST_F(Scram, CreateKnowsTheThreeHashes) {
  size_t before = a.outstanding();
  // Types 0 and 4 lie outside the three hashes, so create gives nullptr and allocates nothing.
  EXPECT_EQ(SCRAM::create(SCRAM::HashType(0), a), nullptr);
  EXPECT_EQ(SCRAM::create(SCRAM::HashType(4), a), nullptr);
  struct {
    SCRAM::HashType type;
    size_t n;
  } cases[] = {{SCRAM::TypeMD5, 16}, {SCRAM::TypeSHA1, 20}, {SCRAM::TypeSHA256, 32}};
  for (auto& c : cases) {
    SCRAM* s = SCRAM::create(c.type, a);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getHashSize(), c.n);
    SCRAM::destroy(s);
    // destroy takes the pointer by reference and sets it to null.
    EXPECT_EQ(s, nullptr);
  }
  SCRAM* none = nullptr;
  SCRAM::destroy(none);
  EXPECT_EQ(a.outstanding(), before);
}

// A budget of k lets exactly k allocations succeed. k = 0..3 thus fails at the object, the digest,
// the keyed digest and the work block in turn. Each time create must throw bad_alloc with the
// outstanding count unchanged.
TEST_F(Scram, OutOfMemoryAtEveryStepLeavesNothingAllocated) {
  // The object, the digest, the keyed digest, the work block.
  for (long budget = 0; budget < 4; ++budget) {
    SCOPED_TRACE(budget);
    size_t before = a.outstanding();
    a.budget = budget;
    EXPECT_THROW(SCRAM::create(SCRAM::TypeSHA256, a), duz::bad_alloc);
    // The budget is reset to -1 before the count check, so the check itself is not limited.
    a.budget = -1;
    EXPECT_EQ(a.outstanding(), before);
  }
}

TEST_F(Scram, AgreesWithTheModel) {
  for (const Expected& e : model()) {
    SCOPED_TRACE(std::to_string(e.type) + " '" + e.password + "'");
    Owned s{SCRAM::create(e.type, a)};
    const size_t n = s->getHashSize();
    // The areas are sized for SHA-256, but only the first n bytes are compared.
    unsigned char cv[32], sv[32], ck[32], proof[32], sproof[32];
    s->generateVerifier(cv, sv, salt.data(), salt.size(), e.password.data(), e.password.size(), ck);
    EXPECT_EQ(hex(cv, n), e.clientVerifier);
    EXPECT_EQ(hex(sv, n), e.serverVerifier);
    EXPECT_EQ(hex(ck, n), e.clientKey);

    // Without a client-key area the verifiers are the same.
    unsigned char cv2[32], sv2[32];
    // A null client-key area must not change the two verifiers.
    s->generateVerifier(cv2, sv2, salt.data(), salt.size(), e.password.data(), e.password.size(),
                        nullptr);
    EXPECT_EQ(hex(cv2, n), e.clientVerifier);
    EXPECT_EQ(hex(sv2, n), e.serverVerifier);

    EXPECT_EQ(s->generateClient(proof, sproof, cchal.data(), cchal.size(), salt.data(),
                                salt.size(), schal.data(), schal.size(), e.password.data(),
                                e.password.size()),
              0);
    EXPECT_EQ(hex(proof, n), e.proof);
    EXPECT_EQ(hex(sproof, n), e.serverProof);

    // The server accepts it and answers with the same server proof.
    unsigned char answer[32];
    // The server side takes the stored verifiers and the client's proof. It returns 0 and writes
    // the same server proof the client computed.
    EXPECT_EQ(verify(s.p, std::string((char*)proof, n), cchal, salt, schal,
                     std::string((char*)cv, n), std::string((char*)sv, n), answer),
              0);
    EXPECT_EQ(hex(answer, n), e.serverProof);

    // generate with the password as PLAINTEXT computes the same.
    memset(proof, 0, sizeof proof);
    // Passing nullptr for the server proof is accepted, and the client proof is still written.
    EXPECT_EQ(s->generate(proof, nullptr, cchal.data(), cchal.size(), salt.data(), salt.size(),
                          schal.data(), schal.size(), e.password.data(), e.password.size(),
                          SCRAM::PLAINTEXT),
              0);
    EXPECT_EQ(hex(proof, n), e.proof);
  }
}

TEST_F(Scram, CredentialMustHaveTheHashLength) {
  Owned s{SCRAM::create(SCRAM::TypeSHA256, a)};
  const std::string secret31 = pattern(31, 3, 9), secret32 = pattern(32, 3, 9);
  unsigned char proof[32], sproof[32];
  memset(proof, 0xEE, sizeof proof);
  memset(sproof, 0xEE, sizeof sproof);
  // A 31-byte CREDENTIAL for SHA-256 is refused with -2, and neither output is touched.
  EXPECT_EQ(s->generate(proof, sproof, cchal.data(), cchal.size(), salt.data(), salt.size(),
                        schal.data(), schal.size(), secret31.data(), secret31.size(),
                        SCRAM::CREDENTIAL),
            -2);
  EXPECT_EQ(hex(proof, 32), std::string(64, 'e'));
  EXPECT_EQ(hex(sproof, 32), std::string(64, 'e'));

  EXPECT_EQ(s->generate(proof, sproof, cchal.data(), cchal.size(), salt.data(), salt.size(),
                        schal.data(), schal.size(), secret32.data(), secret32.size(),
                        SCRAM::CREDENTIAL),
            0);
  unsigned char plain[32], plainServer[32];
  // A 32-byte CREDENTIAL gives the same two proofs as PLAINTEXT with those same bytes.
  EXPECT_EQ(s->generate(plain, plainServer, cchal.data(), cchal.size(), salt.data(), salt.size(),
                        schal.data(), schal.size(), secret32.data(), secret32.size(),
                        SCRAM::PLAINTEXT),
            0);
  EXPECT_EQ(hex(proof, 32), hex(plain, 32));
  EXPECT_EQ(hex(sproof, 32), hex(plainServer, 32));
}

// Any changed bit of the proof, the salt or a challenge is refused, and no
// server proof is written then.
TEST_F(Scram, VerifyRefusesEveryChangedBit) {
  Owned s{SCRAM::create(SCRAM::TypeSHA1, a)};
  const size_t n = 20;
  unsigned char cvb[20], svb[20], pb[20];
  s->generateVerifier(cvb, svb, salt.data(), salt.size(), "pw", 2, nullptr);
  s->generateClient(pb, nullptr, cchal.data(), cchal.size(), salt.data(), salt.size(),
                    schal.data(), schal.size(), "pw", 2);
  const std::string cv((char*)cvb, n), sv((char*)svb, n), proof((char*)pb, n);
  EXPECT_EQ(verify(s.p, proof, cchal, salt, schal, cv, sv, nullptr), 0);

  // Flips bit (bit % 8) of byte bit / 8. For example, bit 500 in the 64-byte client challenge is
  // bit 4 of byte 62, and bit 159 is the top bit of the last verifier byte.
  auto flipped = [](std::string v, size_t bit) {
    v[bit / 8] = char(v[bit / 8] ^ (1 << (bit % 8)));
    return v;
  };
  unsigned char answer[20];
  // Stepping by 7 through 160 bits hits bits 0, 7, ..., 154, which is 23 bits. Because 7 is less
  // than 8, every byte of the proof gets at least one flip. After each refusal, answer must still
  // hold 0xEE.
  for (size_t bit = 0; bit < 8 * n; bit += 7) {
    memset(answer, 0xEE, sizeof answer);
    EXPECT_EQ(verify(s.p, flipped(proof, bit), cchal, salt, schal, cv, sv, answer), -1) << bit;
    EXPECT_EQ(hex(answer, n), std::string(2 * n, 'e'));
  }
  EXPECT_EQ(verify(s.p, proof, cchal, flipped(salt, 5), schal, cv, sv, answer), -1);
  EXPECT_EQ(verify(s.p, proof, flipped(cchal, 500), salt, schal, cv, sv, answer), -1);
  EXPECT_EQ(verify(s.p, proof, cchal, salt, flipped(schal, 0), cv, sv, answer), -1);
  EXPECT_EQ(verify(s.p, proof, cchal, salt, schal, flipped(cv, 159), sv, answer), -1);
  // Swapped challenges change both proofs.
  unsigned char swappedProof[20], swappedServer[20], server[20];
  // The two challenges are distinct inputs. Swapping them changes both the client proof and the
  // server proof.
  s->generateClient(pb, server, cchal.data(), cchal.size(), salt.data(), salt.size(),
                    schal.data(), schal.size(), "pw", 2);
  s->generateClient(swappedProof, swappedServer, schal.data(), schal.size(), salt.data(),
                    salt.size(), cchal.data(), cchal.size(), "pw", 2);
  EXPECT_NE(hex(pb, n), hex(swappedProof, n));
  EXPECT_NE(hex(server, n), hex(swappedServer, n));
}

// The work areas are the one block of 4n bytes after the object's own.
TEST_F(Scram, WorkAreasAreZeroAfterEachOperationAndOnDestruction) {
  // A separate allocator is used so that its last block is the work block of this one object.
  KeepingAllocator keeping;
  SCRAM* s = SCRAM::create(SCRAM::TypeSHA256, keeping);
  const size_t n = s->getHashSize();
  // The block of 4n bytes allocated last.
  unsigned char* work = static_cast<unsigned char*>(keeping.last_block);
  // The work block is 4n bytes, which is 128 for SHA-256.
  ASSERT_EQ(keeping.blocks[work], 4 * n);
  auto allZero = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
      if (work[i] != 0) return false;
    return true;
  };

  unsigned char proof[32], cv[32], sv[32];
  s->generateClient(proof, nullptr, cchal.data(), cchal.size(), salt.data(), salt.size(),
                    schal.data(), schal.size(), "pw", 2);
  EXPECT_TRUE(allZero(0, 4 * n));
  s->generate(proof, cv, cchal.data(), cchal.size(), salt.data(), salt.size(), schal.data(),
              schal.size(), "pw", 2, SCRAM::PLAINTEXT);
  EXPECT_TRUE(allZero(0, 4 * n));

  s->generateVerifier(cv, sv, salt.data(), salt.size(), "pw", 2, nullptr);
  // Client key and shared key (areas 0 and 2) after either outcome.
  memset(work, 0x5A, 4 * n);
  EXPECT_EQ(s->verify(proof, nullptr, cchal.data(), cchal.size(), salt.data(), salt.size(),
                      schal.data(), schal.size(), cv, sv),
            0);
  EXPECT_TRUE(allZero(0, n));
  EXPECT_TRUE(allZero(2 * n, n));
  // Flipping one bit of the proof makes verify refuse with -1. The same two areas must be zero on
  // this path too.
  proof[0] ^= 1;
  memset(work, 0x5A, 4 * n);
  EXPECT_EQ(s->verify(proof, nullptr, cchal.data(), cchal.size(), salt.data(), salt.size(),
                      schal.data(), schal.size(), cv, sv),
            -1);
  EXPECT_TRUE(allZero(0, n));
  EXPECT_TRUE(allZero(2 * n, n));

  // The block is refilled before destroy, so the freed copy shows that destroy zeroes all 4n bytes
  // before releasing them.
  memset(work, 0x5A, 4 * n);  // as if an operation had been cut short
  SCRAM::destroy(s);
  ASSERT_EQ(keeping.freed.count(work), 1u);
  EXPECT_EQ(keeping.freed[work], std::string(4 * n, '\0'));
}

}  // namespace
