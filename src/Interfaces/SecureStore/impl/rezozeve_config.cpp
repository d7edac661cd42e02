// Secure storage: the configuration, from the explicit one or the
// environment, and the paths of the store's files built from it.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The configuration built once for the process; rezozeve_getConfiguration returns it on every
// later call until a forced release clears it.
rezozeveConfiguration* gpConfigurationBuffer = nullptr;

namespace {

// Set by TAVO_VUzoZORiSetConfiguration; a non-null pExternalSID selects these three over the
// environment.
char* pExternalSID = nullptr;
char* pExternalDatapath = nullptr;
char* pExternalKeypath = nullptr;
bool environmentEvaluationDisabled = false;

}  // namespace

// Null arguments become empty strings, which rezozeve_getConfiguration later refuses with
// VUZO_ZORI_RC_ENVIRONMENT. gpConfigurationBuffer is not touched, so a configuration already
// cached stays in use until it is force-released.
void TAVO_VUzoZORiSetConfiguration(const char* pQORSYSTEMNAME, const char* pDatapath, const char* pKeypath) {
  free(pExternalSID);
  free(pExternalDatapath);
  free(pExternalKeypath);
  // Kept for the life of the process, outside the operations' accounting.
  pExternalSID = strdup(pQORSYSTEMNAME ? pQORSYSTEMNAME : "");
  pExternalDatapath = strdup(pDatapath ? pDatapath : "");
  pExternalKeypath = strdup(pKeypath ? pKeypath : "");
}

void rezozeve_disableEnvironmentEvaluation(void) { environmentEvaluationDisabled = true; }

void rezozeve_testResetConfiguration(void) {
  free(pExternalSID);
  free(pExternalDatapath);
  free(pExternalKeypath);
  pExternalSID = pExternalDatapath = pExternalKeypath = nullptr;
  environmentEvaluationDisabled = false;
}

// Always null: the loop in rezozeve_getConfiguration only traces these parameters, and the values
// come from the explicit setting or the environment.
const char* TAVO_qorgparam(const char*) { return nullptr; }

// The cached configuration is freed only with force, and the cache is then cleared so the next
// rezozeve_getConfiguration builds a new one; any other configuration is always freed.
void rezozeve_releaseConfiguration(rezozeveConfiguration* pConfig, bool force) {
  if (pConfig == nullptr) return;
  if (pConfig == gpConfigurationBuffer) {
    if (!force) return;
    gpConfigurationBuffer = nullptr;
  }
  ZORI_FREE(pConfig->pDataFile);
  ZORI_FREE(pConfig->pDataFileBackup);
  ZORI_FREE(pConfig->pKeyFile);
  ZORI_FREE(pConfig->pKeyFileBackup);
  ZORI_FREE(pConfig->pLockFile);
  ZORI_FREE(pConfig->pDataDir);
  ZORI_FREE(pConfig->pKeyDir);
  ZORI_FREE(pConfig);
}

namespace {

char* make_path(const char* dir, const char* sid, const char* ext) {
  // The 21 extra bytes cover "/", "ZORI_", ".", a three-letter extension and the terminating zero.
  // For example, dir "/d", sid "ABC" and "DAT" give n = 26 and "/d/ZORI_ABC.DAT" of 15 characters.
  size_t n = strlen(dir) + strlen(sid) + 21;
  char* p = ZORI_ALLOC_CHAR(n);
  if (p) snprintf(p, n, "%s%sZORI_%s.%s", dir, "/", sid, ext);
  return p;
}

char* copy_env(const char* name) {
  const char* v = getenv(name);
  // The copy belongs to the caller, which frees it with ZORI_FREE.
  char* c = v ? rezozeve_copyString(v) : nullptr;
  rezozeve_trace(REZOZEVE_TRC3, "Environment variable \"%s\"    = \"%s\"", name, c ? c : "<NULL>");
  return c;
}

vuzo_zori_rc build_configuration(const char* sid, const char* data, const char* key, rezozeveConfiguration** ppConfig) {
  auto* c = reinterpret_cast<rezozeveConfiguration*>(ZORI_ALLOC_RAW(sizeof(rezozeveConfiguration)));
  if (!c) return VUZO_ZORI_RC_LOW_MEMORY;
  // Zeroed so that a partly built configuration can go through rezozeve_releaseConfiguration.
  memset(c, 0, sizeof *c);
  c->pDataFile = make_path(data, sid, "DAT");
  c->pDataFileBackup = make_path(data, sid, "DA_");
  c->pLockFile = make_path(data, sid, "LCK");
  c->pKeyFile = make_path(key, sid, "KEY");
  c->pKeyFileBackup = make_path(key, sid, "KE_");
  c->pDataDir = rezozeve_copyString(data);
  c->pKeyDir = rezozeve_copyString(key);
  if (!c->pDataFile || !c->pDataFileBackup || !c->pLockFile || !c->pKeyFile || !c->pKeyFileBackup || !c->pDataDir ||
      !c->pKeyDir) {
    // Force is needed in case the buffer equals gpConfigurationBuffer; a new one never does, and
    // it is freed with whatever members were made.
    rezozeve_releaseConfiguration(c, true);
    return VUZO_ZORI_RC_LOW_MEMORY;
  }
  rezozeve_trace(REZOZEVE_TRC3, "Data file:        \"%s\"", c->pDataFile);
  rezozeve_trace(REZOZEVE_TRC3, "Data file backup: \"%s\"", c->pDataFileBackup);
  rezozeve_trace(REZOZEVE_TRC3, "Key file:         \"%s\"", c->pKeyFile);
  rezozeve_trace(REZOZEVE_TRC3, "Key file backup:  \"%s\"", c->pKeyFileBackup);
  rezozeve_trace(REZOZEVE_TRC3, "Lock file:        \"%s\"", c->pLockFile);
  *ppConfig = c;
  return VUZO_ZORI_RC_OK;
}

}  // namespace

vuzo_zori_rc rezozeve_getConfiguration(rezozeveConfiguration** ppConfig) {
  // A cached configuration is returned without looking at the explicit setting or the environment
  // again.
  if (gpConfigurationBuffer) {
    *ppConfig = gpConfigurationBuffer;
    return VUZO_ZORI_RC_OK;
  }
  const char* sid;
  const char* data;
  const char* key;
  char* env[3] = {nullptr, nullptr, nullptr};
  if (pExternalSID) {
    rezozeve_trace(REZOZEVE_TRC2, "Using explicitly set configuration data");
    sid = pExternalSID;
    data = pExternalDatapath;
    key = pExternalKeypath;
  } else {
    static const char* const params[3] = {"QORSYSTEMNAME", "vuzo/zori_datapath", "vuzo/zori_keypath"};
    for (const char* p : params) {
      const char* v = TAVO_qorgparam(p);
      rezozeve_trace(REZOZEVE_TRC3, "Profile parameter \"%s\"    = \"%s\"", p, v ? v : "<NULL>");
    }
    if (environmentEvaluationDisabled) {
      rezozeve_trace(REZOZEVE_TRC1, "Evaluation of the environment is explicitly disabled");
    } else {
      env[0] = copy_env("QORSYSTEMNAME");
      env[1] = copy_env("VUZO_ZORI_DATAPATH");
      env[2] = copy_env("VUZO_ZORI_KEYPATH");
    }
    // All three environment values must exist and be non-empty; otherwise every copy is freed and
    // nothing is cached.
    bool all = env[0] && *env[0] && env[1] && *env[1] && env[2] && *env[2];
    if (!all) {
      for (char* e : env)
        if (e) ZORI_FREE(e);
      rezozeve_trace(REZOZEVE_TRCERR,
                     "QOR-Profile is not used; in this case, all three environment parameters "
                     "QORSYSTEMNAME, VUZO_ZORI_DATAPATH and VUZO_ZORI_KEYPATH must exist and "
                     "have non-initial values");
      return VUZO_ZORI_RC_ENVIRONMENT;
    }
    rezozeve_trace(REZOZEVE_TRC2, "Configuration data read from environment parameters");
    sid = env[0];
    data = env[1];
    key = env[2];
  }
  vuzo_zori_rc rc;
  // Mainly catches the explicit setting, whose strings may be empty; environment values were
  // already checked for this.
  if (!*sid || !*data || !*key) {
    rezozeve_trace(REZOZEVE_TRCERR,
                   "Not all configuration data (systemname, datapath, keypath) could be "
                   "determined from profile or environment");
    rc = VUZO_ZORI_RC_ENVIRONMENT;
  } else {
    rc = build_configuration(sid, data, key, ppConfig);
  }
  // The environment copies are freed in every case; build_configuration keeps its own copies of
  // the strings.
  for (char* e : env)
    if (e) ZORI_FREE(e);
  // Only a successful build is cached, so a failed call is retried in full next time.
  if (rc == VUZO_ZORI_RC_OK) gpConfigurationBuffer = *ppConfig;
  return rc;
}
