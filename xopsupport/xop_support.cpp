// The host operations that go through the service table.  Each is a thin
// call: the host does the work and returns the codes, the plug-in side only
// supplies the context the host asked for (its record's `host` pointer).
#include "xopsupport/xop_support.h"

#include <thread>

int igorVersion = 0;

namespace {

XopRecord* theRecord = nullptr;
std::thread::id theMainThread;

const XopServices& services() { return *theRecord->services; }

// A table older or smaller than version 1 lacks members that the functions
// below call; the members of later versions are used only where present.
bool servicesUsable(const XopServices* table) {
    return table != nullptr && table->size >= XOP_SERVICES_V1_SIZE && table->version >= 1;
}

// Where a member of the table ends: a host built with an older, smaller
// table still has every member that ends within its size.
template <class Member>
size_t endOf(Member XopServices::*member) {
    static const XopServices layout{};
    const auto* start = reinterpret_cast<const char*>(&layout);
    return static_cast<size_t>(reinterpret_cast<const char*>(&(layout.*member)) - start) +
           sizeof(Member);
}

// Whether the table has the version 2 member `member` and the host filled it.
template <class Member>
bool hasVersion2(Member XopServices::*member) {
    const XopServices& table = *theRecord->services;
    return table.version >= 2 && table.size >= endOf(member) && table.*member != nullptr;
}

}  // namespace

bool XOPInit(XopRecord* record) {
    // The record itself must hold every member used here before anything,
    // even the result slot, may be touched.
    theRecord = nullptr;
    if (record == nullptr || record->size < sizeof(XopRecord)) return false;
    theRecord = record;
    igorVersion = record->igorVersion;
    theMainThread = std::this_thread::get_id();
    return servicesUsable(record->services);
}

void SetXOPEntry(XopEntryFunc entry) {
    if (theRecord != nullptr) theRecord->entry = entry;
}

intptr_t GetXOPMessage() { return theRecord != nullptr ? theRecord->message : 0; }

void SetXOPResult(intptr_t result) {
    if (theRecord != nullptr) theRecord->result = result;
}

int RegisterOperation(const char* cmdTemplate, const char* runtimeNumVarList,
                      const char* runtimeStrVarList, int runtimeParamStructSize,
                      XopExecuteFunc runtimeAddress, int options) {
    return services().registerOperation(theRecord->host, cmdTemplate, runtimeNumVarList,
                                        runtimeStrVarList, runtimeParamStructSize, runtimeAddress,
                                        options);
}

int RunningInMainThread() { return std::this_thread::get_id() == theMainThread ? 1 : 0; }

int SetOperationNumVar(const char* varName, double value) {
    return services().setOperationNumVar(varName, value);
}

int SetOperationStrVar(const char* varName, const char* str) {
    return services().setOperationStrVar(varName, str);
}

int SetOperationStrVar2(const char* varName, const char* data, size_t length) {
    return services().setOperationStrVar2(varName, data, length);
}

int StoreStringDataUsingVarName(const char* varName, const char* data, size_t length) {
    return services().storeStringDataUsingVarName(varName, data, length);
}

int VarNameToDataType(const char* varName, int* dataTypePtr) {
    int32_t dataType = 0;
    const int32_t err = services().varNameToDataType(varName, &dataType);
    *dataTypePtr = dataType;
    return err;
}

int GetPrefsState(uint32_t* prefsStatePtr) { return services().getPrefsState(prefsStatePtr); }

int GetXOPPrefsHandle(Handle* handlePtr) {
    return services().getXOPPrefsHandle(theRecord->host, handlePtr);
}

int SaveXOPPrefsHandle(Handle handle) {
    return services().saveXOPPrefsHandle(theRecord->host, handle);
}

int WaveType(waveHndl wave) { return services().waveType(wave); }

int64_t WavePoints(waveHndl wave) { return services().wavePoints(wave); }

int GetTextWaveData(waveHndl wave, int mode, Handle* textDataHPtr) {
    return services().getTextWaveData(wave, mode, textDataHPtr);
}

Handle NewHandle(size_t size) { return services().newHandle(size); }

size_t GetHandleSize(Handle h) { return services().getHandleSize(h); }

void SetHandleSize(Handle h, size_t size) { services().setHandleSize(h, size); }

void DisposeHandle(Handle h) { services().disposeHandle(h); }

// The table's code is 16 bits wide; widening keeps its sign.
int MemError() { return services().memError(); }

int AbortRequested() {
    if (!hasVersion2(&XopServices::abortRequested)) return 0;
    return services().abortRequested();
}

bool HostHasAbortService() { return hasVersion2(&XopServices::abortRequested); }

void ReportProgress(int64_t received, int64_t receiveTotal, int64_t sent, int64_t sendTotal) {
    if (hasVersion2(&XopServices::reportProgress))
        services().reportProgress(received, receiveTotal, sent, sendTotal);
}
