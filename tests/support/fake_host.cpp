/*
 * Implements the host's service table as plain functions that reach the one live FakeHost through
 * a global pointer. Calls from a plug-in are recorded in that object's public fields, and the
 * result codes, stored preferences and memory limit a test puts there decide what the calls
 * answer. Handles are blocks from malloc, tracked in a set so that leaks and wrong disposals show.
 * The constructor fills the table and the record; send needs record.entry to be set first.
 */
#include "tests/support/fake_host.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

namespace testsupport {
namespace {

FakeHost* theHost = nullptr;
// Lives at file level, not in FakeHost: a handle left over from one instance still counts in the
// next.
std::set<XopHandle> liveSet;
// Each thread has its own; making or resizing a handle sets it, to 0 on success, while disposing
// leaves it alone.
thread_local int16_t lastMemError = 0;

// A handle points at the first member, the master pointer.
struct Block {
    char* data;
    size_t size;
};

// Valid because data is the first member of Block, so its address is also the block's.
Block* blockOf(XopHandle h) { return reinterpret_cast<Block*>(h); }

constexpr int16_t kMemFullErr = -108;

XopHandle newHandle(size_t size) {
    // The limit applies to each block alone, not to their sum: with a limit of 100, a size of 100
    // passes and 101 gives -108.
    if (size > theHost->memoryLimit) {
        lastMemError = kMemFullErr;
        return nullptr;
    }
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    // malloc(0) may return null, which would look like a lack of memory, so one byte is asked for;
    // the recorded size stays 0.
    char* data = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (block == nullptr || data == nullptr) {
        std::free(block);
        std::free(data);
        lastMemError = kMemFullErr;
        return nullptr;
    }
    *block = Block{data, size};
    lastMemError = 0;
    liveSet.insert(&block->data);
    return &block->data;
}

size_t getHandleSize(XopHandle h) { return h != nullptr ? blockOf(h)->size : 0; }

void setHandleSize(XopHandle h, size_t size) {
    // Only the data may move; the handle itself stays valid. On failure the old data and size are
    // kept, and bytes gained by growing are not initialised.
    char* grown = size > theHost->memoryLimit
                      ? nullptr
                      : static_cast<char*>(std::realloc(blockOf(h)->data, size > 0 ? size : 1));
    if (grown == nullptr) {
        lastMemError = kMemFullErr;
        return;
    }
    blockOf(h)->data = grown;
    blockOf(h)->size = size;
    lastMemError = 0;
}

void disposeHandle(XopHandle h) {
    if (h == nullptr) return;
    // Never throw back into the plug-in: count the fault for the test to see.
    if (liveSet.erase(h) == 0) {
        // An unknown handle is counted but not freed, since its block may already be gone.
        ++theHost->badDisposals;
        return;
    }
    std::free(blockOf(h)->data);
    std::free(blockOf(h));
}

int16_t memError() { return lastMemError; }

int32_t registerOperation(void*, const char* cmdTemplate, const char* numVarList,
                          const char* strVarList, int32_t runtimeParamSize, XopExecuteFunc execute,
                          int32_t options) {
    // Recorded even when registerResult makes the call report a failure.
    theHost->registrations.push_back(
        {cmdTemplate, numVarList, strVarList, runtimeParamSize, execute, options});
    return theHost->registerResult;
}

int32_t getXOPPrefsHandle(void*, XopHandle* prefs) {
    ++theHost->prefsLoads;
    // On this path the caller's handle variable is left untouched; with no stored preferences the
    // call succeeds and gives a null handle.
    if (theHost->prefsLoadResult != 0) return theHost->prefsLoadResult;
    *prefs = theHost->storedPrefs ? theHost->makeHandle(*theHost->storedPrefs) : nullptr;
    return 0;
}

int32_t saveXOPPrefsHandle(void*, XopHandle prefs) {
    ++theHost->prefsSaves;
    if (theHost->prefsSaveResult != 0) return theHost->prefsSaveResult;
    // Copies the bytes; the handle remains the plug-in's to dispose of.
    theHost->storedPrefs = FakeHost::bytesOf(prefs);
    return 0;
}

int32_t setOperationNumVar(const char* name, double value) {
    theHost->numVars[name] = value;
    return 0;
}

int32_t setOperationStrVar2(const char* name, const char* data, size_t length) {
    // Takes the length as given, so zero bytes inside the data survive; setOperationStrVar stops
    // at the first one.
    theHost->strVars[name] = std::string(data, length);
    return 0;
}

int32_t setOperationStrVar(const char* name, const char* text) {
    return setOperationStrVar2(name, text, std::strlen(text));
}

// Only the operation's own variables exist here: any other name is unknown.
int32_t storeStringDataUsingVarName(const char*, const char*, size_t) { return 1; }

int32_t varNameToDataType(const char*, int32_t*) { return 1; }

int32_t getPrefsState(uint32_t* state) {
    *state = 1;
    return 0;
}

}  // namespace

FakeHost::FakeHost() {
    // Throwing here leaves the first instance in place, as the destructor does not run for an
    // object that was never completed.
    if (theHost != nullptr) throw std::logic_error("one FakeHost at a time");
    theHost = this;
    // No waves here: a plug-in that asks for one finds the service missing.
    services = XopServices{
        .size = sizeof(XopServices),
        .version = XOP_SERVICES_VERSION,
        .newHandle = newHandle,
        .getHandleSize = getHandleSize,
        .setHandleSize = setHandleSize,
        .disposeHandle = disposeHandle,
        .memError = memError,
        .registerOperation = registerOperation,
        .setOperationNumVar = setOperationNumVar,
        .setOperationStrVar = setOperationStrVar,
        .setOperationStrVar2 = setOperationStrVar2,
        .storeStringDataUsingVarName = storeStringDataUsingVarName,
        .varNameToDataType = varNameToDataType,
        .waveType = nullptr,
        .wavePoints = nullptr,
        .getTextWaveData = nullptr,
        .getPrefsState = getPrefsState,
        .getXOPPrefsHandle = getXOPPrefsHandle,
        .saveXOPPrefsHandle = saveXOPPrefsHandle,
        // No abort and nowhere to report progress: a test sets them.
        .abortRequested = nullptr,
        .reportProgress = nullptr,
    };
    record.size = sizeof(XopRecord);
    record.igorVersion = 900;
    // The record points into this very object, so a FakeHost must outlive every use a plug-in
    // makes of it.
    record.host = this;
    record.services = &services;
}

FakeHost::~FakeHost() { theHost = nullptr; }

intptr_t FakeHost::send(int32_t message) {
    record.message = message;
    // Preset so that an entry that sets no result is seen as -1 and not as the previous message's
    // result.
    record.result = -1;
    record.entry();
    return record.result;
}

int FakeHost::liveHandles() const { return static_cast<int>(liveSet.size()); }

XopHandle FakeHost::makeHandle(const std::string& bytes) {
    // Made like a plug-in's own handle: it counts as alive until disposed of and is null when the
    // limit refuses it.
    XopHandle h = newHandle(bytes.size());
    if (h != nullptr && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// Needs a live handle, since it is dereferenced; the stored size is used, so zero bytes are kept.
std::string FakeHost::bytesOf(XopHandle h) { return std::string(*h, getHandleSize(h)); }

}  // namespace testsupport
