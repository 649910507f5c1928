// The plug-in's side of the host interface: the host operations under the
// names the host's kit gives them.  Most are thin calls through the service
// table; the file operations, GetCStringFromHandle and GetNativePath run here
// with stdio, as they do for a real host.
#pragma once

#include <cstdint>
#include <cstdio>

#include "abi/xop_abi.h"

using Handle = XopHandle;
using waveHndl = XopWaveHandle;

// Host error codes the plug-in side produces itself.
enum : int {
    NOMEM = 1,
    NOWAV = 2,
    NULL_HANDLE_ERR = 185,
    PATH_TOO_LONG = 248,
    FILE_EOF_ERROR = 605,
    FILE_OPEN_ERROR = 606,
    FILE_CLOSE_ERROR = 607,
    EXPECTED_TEXT_WAVE = 805,
    USING_NULL_STRVAR = 904,
    EXPECTED_STRINGVARNAME = 906,
    NOT_IN_THREADSAFE = 978,
    STR_TOO_LONG = 2006,
    FIRST_XOP_ERR = 10000,
};

constexpr int MAX_PATH_LEN = 511;  // buffers are MAX_PATH_LEN + 1 bytes
constexpr int TEXT_WAVE_TYPE = 0;
constexpr int STRING_VAR_TYPE = 0;

// Host version x 100; set by XOPInit.
extern int igorVersion;

// Start-up and messages.  XOPInit returns false when the service table is
// older or smaller than this plug-in needs; nothing else may be called then.
bool XOPInit(XopRecord* record);
void SetXOPEntry(XopEntryFunc entry);
intptr_t GetXOPMessage();
void SetXOPResult(intptr_t result);
int RegisterOperation(const char* cmdTemplate, const char* runtimeNumVarList,
                      const char* runtimeStrVarList, int runtimeParamStructSize,
                      XopExecuteFunc runtimeAddress, int options);
int RunningInMainThread();

// Variables of the calling operation's scope.
int SetOperationNumVar(const char* varName, double value);
int SetOperationStrVar(const char* varName, const char* str);
int SetOperationStrVar2(const char* varName, const char* data, size_t length);
int StoreStringDataUsingVarName(const char* varName, const char* data, size_t length);
int VarNameToDataType(const char* varName, int* dataTypePtr);

// Preferences.
int GetPrefsState(uint32_t* prefsStatePtr);
int GetXOPPrefsHandle(Handle* handlePtr);
int SaveXOPPrefsHandle(Handle handle);

// The user's abort request and transfer progress, for the calling thread.
// AbortRequested gives 0, or the host code that the operation must return
// to stop; a host whose table lacks these services never aborts and shows
// no progress.
int AbortRequested();
// Whether the host can ask to abort at all: false where AbortRequested
// always gives 0.
bool HostHasAbortService();
void ReportProgress(int64_t received, int64_t receiveTotal, int64_t sent, int64_t sendTotal);

// Waves.
int WaveType(waveHndl wave);
int64_t WavePoints(waveHndl wave);
int GetTextWaveData(waveHndl wave, int mode, Handle* textDataHPtr);

// Memory Manager.
Handle NewHandle(size_t size);
size_t GetHandleSize(Handle h);
void SetHandleSize(Handle h, size_t size);
void DisposeHandle(Handle h);
int MemError();

// Strings and paths.  The buffers are MAX_PATH_LEN + 1 bytes.
int GetCStringFromHandle(Handle h, char* str, int maxChars);
int GetNativePath(const char* filePathIn, char filePathOut[MAX_PATH_LEN + 1]);

// Files.  The path is a native one, as GetNativePath gives it, and is not
// converted again.  mode 0 opens for binary reading, 1 creates or empties for
// binary writing.  On FILE_OPEN_ERROR errno holds the system's reason, as
// after a failed fopen (EISDIR for a folder).
int XOPOpenFile(const char* fullFilePath, int mode, FILE** fileRefPtr);
int XOPCloseFile(FILE* fileRef);
// The file's size in bytes, a 64-bit count for files of 4 GiB and more.
int XOPNumberOfBytesInFile64(FILE* fileRef, uint64_t* numBytesPtr);
