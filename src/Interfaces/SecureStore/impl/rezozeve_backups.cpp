// Secure storage: the backups a convert leaves when it stops half-way,
// which block every update until someone restores or removes them.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include <unistd.h>

// Reports whether a convert that stopped half-way left a backup behind, using the configuration
// from rezozeve_getConfiguration (whose failure code is passed back unchanged). The data file
// backup is checked first and the key file backup second, and the first one found ends the check.
// So a key file backup is reported only once the data file backup is gone. convert_locked calls
// this under the update lock before touching any file.
vuzo_zori_rc rezozeve_checkForExistingBackupFiles(void) {
  rezozeveConfiguration* c;
  vuzo_zori_rc rc = rezozeve_getConfiguration(&c);
  if (rc != VUZO_ZORI_RC_OK) return rc;
  int fd = rezozeve_openRead(c->pDataFileBackup);
  // Only whether the backup opens for reading counts, and its content is never read; a backup that
  // cannot be opened is treated as absent.
  if (fd >= 0) {
    close(fd);
    rezozeve_trace(REZOZEVE_TRCERR,
                   "The data file backup at location \"%s\" exists. This indicates that a "
                   "previous conversion process terminated incompletely and the current data "
                   "file might be corrupt. Review the current status of the secure storage "
                   "with the \"list\" command. If necessary, restore the backup by renaming it "
                   "to \"%s\" and check again. When you have the correct file restored as data "
                   "file, delete the backup file manually.",
                   c->pDataFileBackup, c->pDataFile);
    return VUZO_ZORI_RC_FILE_CORRUPTION;
  }
  // Reached only when no data file backup could be opened.
  fd = rezozeve_openRead(c->pKeyFileBackup);
  if (fd >= 0) {
    close(fd);
    rezozeve_trace(REZOZEVE_TRCERR,
                   "The key file backup at location \"%s\" exists. This indicates that a "
                   "previous conversion process terminated incompletely and the current data "
                   "file might be corrupt. Review the current status of the secure storage "
                   "with the \"list\" command. If necessary, restore the backup by renaming it "
                   "to \"%s\" and check again. When you have the correct file restored as key "
                   "file, delete the backup file manually.",
                   c->pKeyFileBackup, c->pKeyFile);
    return VUZO_ZORI_RC_FILE_CORRUPTION;
  }
  // Neither backup could be opened, so updates may go on.
  return VUZO_ZORI_RC_OK;
}
