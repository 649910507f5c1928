/*
 * The one contract between a host and its plug-ins.
 *
 * A host loads a plug-in module, looks up its only exported symbol
 * `XOPMain` and calls it with a start-up record.  Everything the plug-in
 * may ask of the host arrives through the service table that the record
 * points to.  Plain C types only: both sides compile this header, nothing
 * else is shared between them.
 *
 * The service table only ever grows at its end.  New members are appended
 * under a comment naming the version that added them, and `version` is
 * raised.  A plug-in checks `size` and `version` before it uses anything
 * and refuses to load when the table is older than it needs.
 */
#ifndef NETFETCH_ABI_XOP_ABI_H
#define NETFETCH_ABI_XOP_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XOP_SERVICES_VERSION 2u
#define XOP_MAIN_SYMBOL "XOPMain"

/* Marks a plug-in's XOPMain (and nothing else) for export from its module. */
#ifdef _WIN32
#define XOP_EXPORT __declspec(dllexport)
#else
#define XOP_EXPORT __attribute__((visibility("default")))
#endif

/* A relocatable block: a pointer to a master pointer that points at the data. */
typedef char** XopHandle;

/* A wave (array) of the host; opaque to plug-ins. */
typedef struct XopWave* XopWaveHandle;

/* An operation's execute function: takes the filled parameter record. */
typedef int32_t (*XopExecuteFunc)(void* params);

/* The message handler that `SetXOPEntry` installs. */
typedef void (*XopEntryFunc)(void);

typedef struct XopServices {
    uint32_t size;    /* sizeof(XopServices) as the host was built */
    uint32_t version; /* XOP_SERVICES_VERSION of the host */

    /* version 1: Memory Manager.  memError reports the last call of this thread. */
    XopHandle (*newHandle)(size_t size);
    size_t (*getHandleSize)(XopHandle h);
    void (*setHandleSize)(XopHandle h, size_t size);
    void (*disposeHandle)(XopHandle h);
    int16_t (*memError)(void);

    /* version 1: registration; `host` is XopRecord.host.  978 off the main thread. */
    int32_t (*registerOperation)(void* host, const char* cmdTemplate, const char* numVarList,
                                 const char* strVarList, int32_t runtimeParamSize,
                                 XopExecuteFunc execute, int32_t options);

    /* version 1: variables of the calling operation's scope */
    int32_t (*setOperationNumVar)(const char* name, double value);
    int32_t (*setOperationStrVar)(const char* name, const char* text);
    int32_t (*setOperationStrVar2)(const char* name, const char* data, size_t length);
    int32_t (*storeStringDataUsingVarName)(const char* name, const char* data, size_t length);
    int32_t (*varNameToDataType)(const char* name, int32_t* dataType);

    /* version 1: waves */
    int32_t (*waveType)(XopWaveHandle wave);
    int64_t (*wavePoints)(XopWaveHandle wave);
    int32_t (*getTextWaveData)(XopWaveHandle wave, int32_t mode, XopHandle* block);

    /* version 1: preferences; the handle calls fail with 978 off the main thread */
    int32_t (*getPrefsState)(uint32_t* state);
    int32_t (*getXOPPrefsHandle)(void* host, XopHandle* prefs);
    int32_t (*saveXOPPrefsHandle)(void* host, XopHandle prefs);

    /* version 2: the user's abort request and progress of the running
       operation, both for the calling thread.  abortRequested answers 0, or
       the host error code that the operation must return because the user
       asked to stop it (Ctrl-C); it is cheap enough to ask often.
       reportProgress hands over the bytes received and sent so far and the
       totals expected, 0 where unknown; the host may show them. */
    int32_t (*abortRequested)(void);
    void (*reportProgress)(int64_t received, int64_t receiveTotal, int64_t sent, int64_t sendTotal);
} XopServices;

/* The size of a version 1 table, the oldest a plug-in can work with. */
#define XOP_SERVICES_V1_SIZE offsetof(XopServices, abortRequested)

/* Handed to XOPMain; lives as long as the plug-in is loaded. */
typedef struct XopRecord {
    uint32_t size;               /* sizeof(XopRecord) as the host was built */
    int32_t igorVersion;         /* host version x 100 */
    int32_t message;             /* the current message, read by GetXOPMessage */
    intptr_t result;             /* written by SetXOPResult */
    XopEntryFunc entry;          /* written by SetXOPEntry */
    void* host;                  /* the host's context for this plug-in */
    const XopServices* services; /* never null */
} XopRecord;

/* Host messages sent to the entry function. */
enum { XOP_MSG_NEW_EXPERIMENT = 1, XOP_MSG_CLEANUP = 12 };

typedef int (*XopMainFunc)(XopRecord* record);

#ifdef __cplusplus
}
#endif

#endif
