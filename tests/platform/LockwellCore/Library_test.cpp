// The stand-in crypto library: its exports and variants, errors per thread,
// the not-supported answer, the error print into memory BIOs, the function
// list, trace callbacks, properties and distinguished names.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/LockwellCore/StandIn.hpp"
#include "support/child.h"

namespace {

using namespace LockwellCoreRAW;

// The exported names the library must provide, built once on first use; the size check in the
// export test counts them, so a name added here needs that count changed too.
const std::vector<std::string>& interfaceNames() {
  static const std::vector<std::string> names = {"qorcr_get_version", "qorcr_init", "qorcr_done", "qorcr_config", "qorcr_set_psedir", "qorcr_set_property_int", "qorcr_get_property_int", "qorcr_set_property_string", "qorcr_get_property_string", "Ridavidezlib_RegisterTraceCallback", "Ridavidezlib_UnregisterTraceCallback", "Ridavidezlib_SetTraceLevel", "qorcr_get_pse", "qorcr_import_p12", "qorcr_export_p12", "aux_free_error", "th_last_error", "aux_sprint_error", "aux_free_String", "aux_free_Certificate", "aux_get_Certificate_n_from_Certificates", "aux_incr_ref_Certificate", "sec_random", "aes_crypt_init2", "aes_encrypt", "aes_decrypt", "SSL_API_startup", "SSL_API_cleanup", "SSL_API_get_last_error", "SSL_API_print_error", "SSL_CTX_set_default_pse_by_name", "SSL_CTX_set_default_verify_mode", "SSL_CTX_set_default_cipher_suites", "SSL_CTX_get_default_cipher_suites", "SSL_CTX_set_protocol_version_flags", "SSL_set_type", "SSL_set_verify_mode", "SSL_check_last_io", "SSL_get_nbio_state", "SSL_get_peer_certificates", "SSL_get_cipher_suite_used", "SSL_CIPHER_SUITE_get_name_info", "BIO_set_close_mode", "BIO_pending_read", "SSL_CTX_free", "SSL_CTX_new", "SSL_new", "SSL_free", "SSL_set_bio", "SSL_set_fd", "SSL_get_state", "SSL_accept", "SSL_connect", "SSL_shutdown", "SSL_read", "SSL_write", "SSL_pending", "SSL_do_handshake", "SSL_ctrl", "BIO_new", "BIO_free", "BIO_free_all", "BIO_read", "BIO_write", "qorsecu_create_CertEntryList", "qorsecu_free_CertEntryList", "qorsecu_decode_cert", "qorsecu_sprint_CertEntryList", "e_Certificate", "d_Certificate", "SsfOpenProfile", "SsfCloseProfile", "SsfGetOwnCertificate", "SsfFreeCertificate", "SsfParseCertificate", "SsfDELSsfOctetstring", "SsfCheckSignature", "SsfCheckCertificate", "SsfDelCertificateVerificationResult", "SsfCertificateVerificationResultGetResultText", "SsfGetCertificate", "SsfDigest", "SsfPutCertificate", "SsfGetCertificateList", "SsfEnumCertificateList", "SsfFreeCertificateList", "SsfPutCertificateResponse", "SsfGetCertificateRequest", "SsfRemoveCertificate", "SsfCheckCertificateValidity", "SsfNEWSigRcpSsfInfo", "SsfINSSigRcpSsfInfo", "SsfEncode", "SsfSignEx", "SsfVerifyEx", "SsfDELSigRcpSsfInfoList", "SsfCerttoASN1", "SsfCertfromASN1", "SsfSignProfile", "aux_Name2DName", "aux_free_DName", "aux_DName2Name", "aux_cmp_DName", "aux_get_issuer_of_Certificate", "aux_get_subject_of_Certificate", "qor_delete_memory_PSE", "qor_create_memory_PSE", "qor_create_named_memory_PSE", "qor_load_memory_PSE", "qor_save_memory_PSE", "qor_secin", "cryptolib_get_f_list", };
  return names;
}

// The names that OpenSSL exports as well.
const std::vector<std::string> kOpenSSLNames = {
    "BIO_free", "BIO_free_all", "BIO_new", "BIO_read", "BIO_write", "SSL_CTX_free", "SSL_CTX_new",
    "SSL_accept", "SSL_connect", "SSL_ctrl", "SSL_do_handshake", "SSL_free", "SSL_get_state", "SSL_new",
    "SSL_pending", "SSL_read", "SSL_set_bio", "SSL_set_fd", "SSL_shutdown", "SSL_write"};

// The variants share the library's soname: opened in this process, one
// would answer for the library wherever a later test loads it by name. So
// only child processes open them.
void* openVariant(const char* variant) {
  // RTLD_NOW resolves every symbol when the variant is opened, so a broken variant fails here with
  // the dlerror text; RTLD_LOCAL keeps its symbols out of the global lookup.
  void* h = ::dlopen(lwl_test::libraryPath(variant).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << ::dlerror();
  return h;
}

// The names of interfaceNames that dlsym cannot find in h, in list order.
std::vector<std::string> missingNames(void* h) {
  std::vector<std::string> missing;
  for (const std::string& n : interfaceNames())
    if (::dlsym(h, n.c_str()) == nullptr) missing.push_back(n);
  return missing;
}

TEST(LockwellCoreLibrary, ExportsEveryNameOfTheInterfaceUnderItsOwnVersionNode) {
  ASSERT_NE(lwl_test::library(), nullptr) << ::dlerror();
  EXPECT_EQ(interfaceNames().size(), 112u);
  EXPECT_EQ(missingNames(lwl_test::library()), std::vector<std::string>());
  // dlvsym with the QORCRYPTO_1.0 node checks that each symbol is bound under that version, not
  // merely present.
  for (const std::string& n : interfaceNames())
    EXPECT_NE(::dlvsym(lwl_test::library(), n.c_str(), "QORCRYPTO_1.0"), nullptr) << n;
}

TEST(LockwellCoreLibrary, VariantsLackWhatTheirNameSays) {
  struct Case {
    const char* variant;
    std::vector<std::string> missing;
  };
  // wrong-version and fips export every name; missing-function lacks one name and no-properties
  // lacks the four property functions. Each list is sorted because the found list is sorted before
  // it is compared.
  const Case cases[] = {
      {"wrong-version", {}},
      {"fips", {}},
      {"missing-function", {"SsfDigest"}},
      {"no-properties",
       {"qorcr_get_property_int", "qorcr_get_property_string", "qorcr_set_property_int",
        "qorcr_set_property_string"}},
  };
  VELDRA_EXPECT_IN_CHILD(([&] {
    for (const Case& c : cases) {
      void* h = openVariant(c.variant);
      // openVariant has already recorded the failure, so the remaining variants are still checked.
      if (h == nullptr) continue;
      std::vector<std::string> missing = missingNames(h);
      std::sort(missing.begin(), missing.end());
      EXPECT_EQ(missing, c.missing) << c.variant;
    }
  })());
}

TEST(LockwellCoreLibrary, PrintableVersionStartsWithTheLibraryNameExceptInTheWrongVersionVariant) {
  qorcr_version_info* info = nullptr;
  ASSERT_EQ(LWL(qorcr_get_version)(&info), LWL_OK);
  ASSERT_NE(info, nullptr);
  // compare(0, 12, ...) compares the first 12 characters, the length of "LockwellCore"; 0 means
  // they match.
  EXPECT_EQ(std::string(info->printable_version).compare(0, 12, "LockwellCore"), 0) << info->printable_version;
  // struct_size must equal the structure's size as this build compiles it.
  EXPECT_EQ(info->struct_size, static_cast<int32_t>(sizeof(qorcr_version_info)));

  VELDRA_EXPECT_IN_CHILD(([&] {
    void* wrong = openVariant("wrong-version");
    ASSERT_NE(wrong, nullptr);
    // The variant's own function is fetched with dlsym, since the LWL name would reach the main
    // library.
    auto getVersion = reinterpret_cast<decltype(&qorcr_get_version)>(::dlsym(wrong, "qorcr_get_version"));
    ASSERT_EQ(getVersion(&info), LWL_OK);
    EXPECT_NE(std::string(info->printable_version).compare(0, 12, "LockwellCore"), 0) << info->printable_version;
  })());
}

TEST(LockwellCoreLibrary, FunctionsNotOfferedAnswerNotSupportedAndSayWhich) {
  LWL(aux_free_error)();
  char buffer[8];
  EXPECT_EQ(LWL(qor_secin)("PIN: ", buffer, sizeof buffer), LWL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(LWL(th_last_error)(), LWL_ERR_NOT_SUPPORTED);
  // With null arguments and 3, aux_sprint_error returns the text of this thread's last error in
  // newly allocated memory, and aux_free_String frees it and sets the pointer to null.
  char* text = LWL(aux_sprint_error)(nullptr, nullptr, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "not supported by this library");
  LWL(aux_free_String)(&text);
  EXPECT_EQ(text, nullptr);
  // SSL_CTX_new answers not supported with null; SSL_API_get_last_error returns LWL_OK itself and
  // reports the code through its out parameter.
  EXPECT_EQ(LWL(SSL_CTX_new)(), nullptr);
  int32_t tls = 0;
  EXPECT_EQ(LWL(SSL_API_get_last_error)(&tls), LWL_OK);
  EXPECT_EQ(tls, LWL_ERR_NOT_SUPPORTED);
  LWL(aux_free_error)();
  // Once aux_free_error clears it, the last error is 0 and there is no text left to print.
  EXPECT_EQ(LWL(th_last_error)(), 0);
  EXPECT_EQ(LWL(aux_sprint_error)(nullptr, nullptr, 3), nullptr);
}

TEST(LockwellCoreLibrary, TheLastErrorBelongsToTheThread) {
  LWL(aux_free_error)();
  char buffer[8];
  // Records LWL_ERR_NOT_SUPPORTED on the main thread only.
  LWL(qor_secin)("", buffer, sizeof buffer);
  int32_t seenThere = -1, afterFailureThere = -1;
  std::thread other([&] {
    // The new thread starts without the main thread's error.
    seenThere = LWL(th_last_error)();
    s_SsfProfile* p = nullptr;
    // The failed open records LWL_ERR_PSE_NOT_FOUND on this thread; the main thread keeps its own
    // code, as the check after join shows.
    LWL(SsfOpenProfile)("/nonexistent/x.pse", 0, nullptr, 0, nullptr, 0, &p);
    afterFailureThere = LWL(th_last_error)();
    LWL(aux_free_error)();
  });
  other.join();
  EXPECT_EQ(seenThere, 0);
  EXPECT_EQ(afterFailureThere, LWL_ERR_PSE_NOT_FOUND);
  EXPECT_EQ(LWL(th_last_error)(), LWL_ERR_NOT_SUPPORTED);
  LWL(aux_free_error)();
}

TEST(LockwellCoreLibrary, PrintsTheThreadsErrorLinesIntoAMemoryBioReadInPieces) {
  LWL(aux_free_error)();
  char buffer[8];
  LWL(qor_secin)("", buffer, sizeof buffer);
  // A second unsupported call adds a second line: the print lists every error this thread
  // recorded, in order, one line per function.
  LWL(qor_delete_memory_PSE)("x");
  LWL_BIO* bio = nullptr;
  ASSERT_EQ(LWL(BIO_new)(&bio, LWL_BIO_MEMORY), 1);
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(LWL(SSL_API_print_error)(bio, 0), LWL_OK);
  std::string all;
  // A 7-byte piece cuts the lines across reads; the loop ends when BIO_read returns 0, which the
  // next check requires rather than a negative value.
  char piece[7];
  int32_t n;
  while ((n = LWL(BIO_read)(bio, piece, sizeof piece)) > 0) all.append(piece, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(all,
            "qor_secin: not supported by this library\n"
            "qor_delete_memory_PSE: not supported by this library\n");
  EXPECT_EQ(LWL(BIO_free_all)(bio), 1);

  LWL_BIO* other = nullptr;
  // BIO_new with type 1 fails with 0 and leaves the pointer null; only LWL_BIO_MEMORY is made
  // here.
  EXPECT_EQ(LWL(BIO_new)(&other, 1), 0);
  EXPECT_EQ(other, nullptr);
  // SSL_API_startup reports success as 1, unlike the functions that return LWL_OK.
  EXPECT_EQ(LWL(SSL_API_startup)(), 1);
  LWL(aux_free_error)();
}

TEST(LockwellCoreLibrary, FunctionListOfVersionTwoOnly) {
  CRYPTOLIB_F_LIST* list = nullptr;
  char* error = nullptr;
  ASSERT_EQ(LWL(cryptolib_get_f_list)(2, "en_US", &list, &error, "QOR TAVO DB", nullptr), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(error, nullptr);
  qorcr_version_info* a = nullptr;
  qorcr_version_info* b = nullptr;
  EXPECT_EQ(list->get_version(&a), LWL_OK);
  EXPECT_EQ(LWL(qorcr_get_version)(&b), LWL_OK);
  // The list's get_version hands out the very pointer the exported qorcr_get_version gives.
  EXPECT_EQ(a, b);
  EXPECT_EQ(list->release(list), LWL_OK);

  list = nullptr;
  // Version 1 is refused with a negative result and a null list, and the error text names version
  // 2; the caller frees that text with aux_free_String.
  EXPECT_LT(LWL(cryptolib_get_f_list)(1, "en_US", &list, &error, "QOR TAVO DB", nullptr), 0);
  EXPECT_EQ(list, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::strstr(error, "version 2"), nullptr) << error;
  LWL(aux_free_String)(&error);
  LWL(aux_free_error)();
}

// Lines and level shared with the callbacks; the test sets g_traceLevel to decide what the level
// callback answers.
std::vector<std::string> g_traceLines;
int32_t g_traceLevel = 0;
int32_t traceLevel() { return g_traceLevel; }
// Records each line as "type [a|b] c", e.g. "1 [qorcrypto|qor_secin] not supported by this
// library", and returns the type.
int32_t traceLine(int32_t type, const char* a, const char* b, const char* c) {
  g_traceLines.push_back(std::to_string(type) + " [" + a + "|" + b + "] " + c);
  return type;
}

TEST(LockwellCoreLibrary, WritesTraceLinesThroughTheCallbacksUpToTheirLevel) {
  g_traceLines.clear();
  ASSERT_EQ(LWL(Ridavidezlib_RegisterTraceCallback)(traceLevel, traceLine), LWL_OK);
  char buffer[8];
  g_traceLevel = 0;
  LWL(qor_secin)("", buffer, sizeof buffer);
  // At level 0 the failure writes no line.
  EXPECT_TRUE(g_traceLines.empty());
  g_traceLevel = 1;
  LWL(qor_secin)("", buffer, sizeof buffer);
  EXPECT_EQ(g_traceLines, std::vector<std::string>{"1 [qorcrypto|qor_secin] not supported by this library"});
  // A level set by the caller takes the callback's place.
  g_traceLevel = 0;
  // With level 5 set by the caller, the failure is traced although the callback answers 0, so the
  // count goes from 1 to 2.
  EXPECT_EQ(LWL(Ridavidezlib_SetTraceLevel)(5), LWL_OK);
  LWL(qor_secin)("", buffer, sizeof buffer);
  EXPECT_EQ(g_traceLines.size(), 2u);
  EXPECT_EQ(LWL(Ridavidezlib_SetTraceLevel)(0), LWL_OK);
  EXPECT_EQ(LWL(Ridavidezlib_UnregisterTraceCallback)(), LWL_OK);
  g_traceLevel = 5;
  // After unregistering, no line is written even though the callback would answer 5.
  LWL(qor_secin)("", buffer, sizeof buffer);
  EXPECT_EQ(g_traceLines.size(), 2u);
  // A registration without a level callback is refused with LWL_ERR_ARGUMENT.
  EXPECT_EQ(LWL(Ridavidezlib_RegisterTraceCallback)(nullptr, traceLine), LWL_ERR_ARGUMENT);
  LWL(aux_free_error)();
}

TEST(LockwellCoreLibrary, FipsKernelIsOffAndCannotBeAskedForExceptInTheFipsVariant) {
  int32_t active = -1;
  EXPECT_EQ(LWL(qorcr_get_property_int)(LWL_PROP_FIPS_ACTIVE, &active), LWL_OK);
  EXPECT_EQ(active, 0);
  char version[LWL_PROP_TEXT_MAX] = {};
  // The length passed excludes the terminator, so the last byte of the zeroed buffer stays 0;
  // while the kernel is off, the FIPS version is refused.
  EXPECT_EQ(LWL(qorcr_get_property_string)(LWL_PROP_FIPS_VERSION, version, sizeof version - 1),
            LWL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(LWL(qorcr_get_property_int)("NO_SUCH_PROPERTY", &active), LWL_ERR_ARGUMENT);
  EXPECT_EQ(LWL(qorcr_set_property_int)(LWL_PROP_FIPS_ACTIVE, 1), LWL_OK);
  // Asking for FIPS makes qorcr_init fail with LWL_ERR_FIPS_UNAVAILABLE; switching it back off
  // lets init succeed, and done closes that init.
  EXPECT_EQ(LWL(qorcr_init)(), LWL_ERR_FIPS_UNAVAILABLE);
  EXPECT_EQ(LWL(qorcr_set_property_int)(LWL_PROP_FIPS_ACTIVE, 0), LWL_OK);
  EXPECT_EQ(LWL(qorcr_init)(), LWL_OK);
  EXPECT_EQ(LWL(qorcr_done)(), LWL_OK);
  LWL(aux_free_error)();

  VELDRA_EXPECT_IN_CHILD(([&] {
    void* fips = openVariant("fips");
    ASSERT_NE(fips, nullptr);
    auto getInt = reinterpret_cast<decltype(&qorcr_get_property_int)>(::dlsym(fips, "qorcr_get_property_int"));
    auto getString =
        reinterpret_cast<decltype(&qorcr_get_property_string)>(::dlsym(fips, "qorcr_get_property_string"));
    EXPECT_EQ(getInt(LWL_PROP_FIPS_ACTIVE, &active), LWL_OK);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(getString(LWL_PROP_FIPS_VERSION, version, sizeof version - 1), LWL_OK);
    EXPECT_STREQ(version, "LockwellCore FIPS 140-2 kernel 1.0 (stand-in)");
    // After an 'x' fill, a length of 12 gives exactly "LockwellCore" followed by a terminator, so
    // the call writes at most that many characters and ends them itself.
    std::memset(version, 'x', sizeof version);
    EXPECT_EQ(getString(LWL_PROP_FIPS_VERSION, version, 12), LWL_OK);
    EXPECT_STREQ(version, "LockwellCore");
  })());
}

TEST(LockwellCoreLibrary, DistinguishedNamesFromText) {
  struct Case {
    const char* text;
    bool parses;
  };
  // An escaped comma and spaces around '=' and ',' are accepted; an empty text, a missing '=', an
  // empty type, an unknown type, a three-letter C value, a trailing comma, a trailing backslash
  // and an empty value are refused.
  const Case cases[] = {
      {"CN=a", true},        {"CN=a, O=b, C=DE", true}, {"CN=a\\, b, O=c", true}, {" CN = x ,O=y", true},
      {"", false},           {"CN", false},             {"=a", false},            {"NOSUCHTYPE=a", false},
      {"C=DEU", false},      {"CN=a,", false},          {"CN=a\\", false},       {"CN=", false},
  };
  for (const Case& c : cases) {
    LWL_DName* name = LWL(aux_Name2DName)(c.text);
    EXPECT_EQ(name != nullptr, c.parses) << c.text;
    // aux_free_DName sets the pointer to null, and it accepts the null left by a failed parse.
    LWL(aux_free_DName)(&name);
    EXPECT_EQ(name, nullptr);
  }
  // A null text gives a null name rather than a fault.
  EXPECT_EQ(LWL(aux_Name2DName)(nullptr), nullptr);
  LWL(aux_free_error)();
}

}  // namespace
