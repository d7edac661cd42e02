// The delegated-credential handle over a scripted GSS-API: its two states
// and the thread's delegation slot.
#include "Authentication/GSS/DelegatedCredential.hpp"

#include <gtest/gtest.h>

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ScriptedGss.h"
#include "Authentication/GSS/Support.h"

using Authentication::GSS::DelegatedCredentialHandle;
using Authentication::GSS::Error;
using Authentication::GSS::Manager;
using namespace gss_test;

namespace {

class DelegatedHandle : public ::testing::Test {
 protected:
  // script() is shared scripted state, so it is reset before each test creates the provider.
  DelegatedHandle() {
    resetScript();
    scripted_.reset(new ScriptedProvider);
  }
  // The manager's delegation slot outlives a test, so the destructor clears it before the next
  // test runs.
  ~DelegatedHandle() override { Manager::getInstance()->cleanupDelegation(); }
  // Imports the text "0102" as a Kerberos credential, and the returned handle becomes the
  // manager's current delegation.
  duz::smart_ptr<DelegatedCredentialHandle> delegate() {
    Error e(A());
    duz::string token("0102", A());
    const OM_uint32 usage = 1;
    return Manager::getInstance()->setDelegatedCredential(list({Authentication::GSS::OID_KRB5}), usage, e, token);
  }
  std::unique_ptr<ScriptedProvider> scripted_;
};

TEST_F(DelegatedHandle, ASuccessfulExportEndsTheDelegation) {
  script().exportBytes = "\x01\x02";
  duz::smart_ptr<DelegatedCredentialHandle> h = delegate();
  ASSERT_TRUE(h.is_valid());
  EXPECT_TRUE(h->is_valid());
  // A share taken before the export, which must stay valid after the handle ends.
  duz::smart_ptr<Authentication::GSS::Credential> shared = h->get();
  Error e(A());
  duz::string text(A());
  h->exportCredential(text, e);
  EXPECT_EQ(e.getMajor(), 0u);
  EXPECT_EQ(str(text), "0102");
  EXPECT_FALSE(h->is_valid());
  EXPECT_EQ(Manager::getInstance()->getDelegationHandle(), nullptr);
  EXPECT_TRUE(shared.is_valid());  // a share handed out outlives the delegation

  // An ended handle: the error, the text left alone.
  Error again(A());
  duz::string kept("kept", A());
  h->exportCredential(kept, again);
  EXPECT_EQ(minorText(again), "No delegated credential.");
  EXPECT_EQ(again.getMajor(), 0xD0000u);
  EXPECT_EQ(str(kept), "kept");
}

TEST_F(DelegatedHandle, AFailedExportKeepsTheDelegation) {
  // A failed export leaves the handle valid and still in the slot, and only cleanup ends it.
  script().exportMajor = 0x000A0000;
  duz::smart_ptr<DelegatedCredentialHandle> h = delegate();
  Error e(A());
  duz::string text("kept", A());
  h->exportCredential(text, e);
  EXPECT_EQ(e.getMajor(), 0x000A0000u);
  EXPECT_EQ(str(text), "kept");
  EXPECT_TRUE(h->is_valid());
  EXPECT_EQ(Manager::getInstance()->getDelegationHandle(), h.get());
  h->cleanup();
  EXPECT_FALSE(h->is_valid());
  EXPECT_EQ(Manager::getInstance()->getDelegationHandle(), nullptr);
}

TEST_F(DelegatedHandle, AnEndedHandleNeverEndsALaterDelegation) {
  duz::smart_ptr<DelegatedCredentialHandle> first = delegate();
  // first is cleaned up before second is set, so neither first's second cleanup nor its
  // destruction may clear the slot that second now holds.
  first->cleanup();
  duz::smart_ptr<DelegatedCredentialHandle> second = delegate();
  ASSERT_EQ(Manager::getInstance()->getDelegationHandle(), second.get());
  first->cleanup();
  first.reset();  // destroyed after its cleanup: no further effect
  EXPECT_EQ(Manager::getInstance()->getDelegationHandle(), second.get());
  EXPECT_TRUE(second->is_valid());
  second.reset();  // destroying the live one clears the slot
  EXPECT_EQ(Manager::getInstance()->getDelegationHandle(), nullptr);
}

TEST_F(DelegatedHandle, AnEmptyHandle) {
  // A handle built around an empty pointer is invalid and hands out an empty credential.
  DelegatedCredentialHandle h{duz::smart_ptr<Authentication::GSS::Credential>()};
  EXPECT_FALSE(h.is_valid());
  EXPECT_FALSE(h.get().is_valid());
}

}  // namespace
