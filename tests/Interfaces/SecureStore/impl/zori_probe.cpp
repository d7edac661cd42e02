// A second process over a secure store, for the tests:
//   zori_probe DIR put KEY VALUE plain|enc   prints the rc
//   zori_probe DIR get KEY                   prints "rc VALUE"
//   zori_probe DIR list                      prints "rc ACTIVE DELETED"
//   zori_probe DIR hold                      takes the update lock, prints
//                                            "held" and waits to be killed
#include "Interfaces/SecureStore/impl/rezozeve_copy.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    TAVO_VUzoZORiSetConfiguration("KRO", argv[1], argv[1]);
    const char* cmd = argv[2];
    if (strcmp(cmd, "put") == 0 && argc == 6) {
        TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
        p->in_pKey = argv[3];
        p->in_pValue = argv[4];
        p->in_storePlaintext = strcmp(argv[5], "plain") == 0;
        TAVO_VUzoZORiPutRecord(p);
        printf("%d\n", int(p->out_pProcessingInfo->rc));
        TAVO_VUzoZORiPutRecordAPIRelease(p);
        return 0;
    }
    if (strcmp(cmd, "get") == 0 && argc == 4) {
        TAVO_VUzoZORiGetRecordAPI* g = TAVO_VUzoZORiGetRecordAPIGet();
        g->in_pKey = argv[3];
        TAVO_VUzoZORiGetRecord(g);
        int rc = g->out_pProcessingInfo->rc;
        printf("%d %s\n", rc, rc == 0 && g->out_pValue ? g->out_pValue : "");
        TAVO_VUzoZORiGetRecordAPIRelease(g);
        return 0;
    }
    if (strcmp(cmd, "list") == 0) {
        VUzoZORiListRecordsAPI* l = VUzoZORiListRecordsAPIGet();
        VUzoZORiListRecords(l);
        printf("%d %zu %zu\n", int(l->out_pProcessingInfo->rc), l->out_numberActiveRecords,
               l->out_numberDeletedRecords);
        VUzoZORiListRecordsAPIRelease(l);
        return 0;
    }
    if (strcmp(cmd, "hold") == 0) {
        // A put that keeps its lock: the lock file stays and this process
        // holds it until it ends.
        TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
        p->in_pKey = "KRO/PROBE/HOLD";
        p->in_pValue = "1";
        p->in_storePlaintext = true;
        p->internalOpaque->in_forgetLockRemoval = true;
        TAVO_VUzoZORiPutRecord(p);
        int rc = p->out_pProcessingInfo->rc;
        TAVO_VUzoZORiPutRecordAPIRelease(p);
        if (rc != 0) {
            printf("failed %d\n", rc);
            return 1;
        }
        printf("held\n");
        fflush(stdout);
        for (;;) pause();
    }
    return 2;
}
