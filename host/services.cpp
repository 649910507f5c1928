// The service table: what a plug-in may ask of this host.  Every entry
// returns a code and lets no exception out; variables are those of the
// calling thread's scope.
#include <algorithm>
#include <cstring>
#include <new>

#include "host/errors.h"
#include "host/memory.h"
#include "host/registry.h"

namespace xophost {
namespace {

// Runs a service body, turning the host's own failures into codes.
template <class F>
int32_t guarded(F&& body) {
    try {
        return body();
    } catch (const HostError& e) {
        // Only the code gets through; the name or detail in the error is lost. That is why
        // outputVariable and callerVariable note the name in the thread context before they throw.
        return e.code;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kUnknownError;
    }
}

// Splits a list at its semicolons; a null list gives no names and empty pieces are skipped, so
// "V_a;;V_b;" gives V_a and V_b.
std::vector<std::string> splitNames(const char* list) {
    std::vector<std::string> names;
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        size_t semi = rest.find(';');
        // With no semicolon left, semi is npos and substr takes all that remains.
        std::string_view name = rest.substr(0, semi);
        if (!name.empty()) {
            if (name.size() > kMaxNameLength)
                throw HostError{kBadTemplate, "output variable name too long"};
            names.emplace_back(name);
        }
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    return names;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [name](const std::string& n) { return sameName(n, name); });
}

// The host argument is the plug-in's own Plugin, from which the HostState is reached. Nothing
// enters the table until the template, the record size and both name lists have passed, so a
// failed registration leaves it unchanged.
int32_t registerOperation(void* host, const char* cmdTemplate, const char* numVarList,
                          const char* strVarList, int32_t runtimeParamSize, XopExecuteFunc execute,
                          int32_t options) {
    return guarded([&]() -> int32_t {
        auto* plugin = static_cast<Plugin*>(host);
        if (!plugin || !cmdTemplate || !execute) return kBadArgument;
        if (!plugin->host->onMainThread()) return kNotInMainThread;
        auto op = std::make_shared<Operation>();
        op->tmpl = parseTemplate(cmdTemplate);
        // The size the plug-in states for its parameter record must equal, to the byte, the size
        // worked out from the template. A negative size is refused before the cast would turn it
        // into a huge one.
        if (runtimeParamSize < 0 || size_t(runtimeParamSize) != op->tmpl.recordSize)
            return kRecordSizeMismatch;
        op->numVars = splitNames(numVarList);
        op->strVars = splitNames(strVarList);
        op->execute = execute;
        op->options = options;
        op->plugin = plugin;
        return plugin->host->operations.add(std::move(op));
    });
}

// The output variable `name` of the running operation, created when absent.
Object& outputVariable(const char* name, Object::Kind kind) {
    // The context belongs to the calling thread, so a call from a thread with no operation bound
    // to it ends in kNoRunningOperation.
    ThreadContext& ctx = threadContext();
    if (!ctx.operation || !ctx.scope) throw HostError{kNoRunningOperation};
    if (!name) throw HostError{kBadArgument};
    // Numbers and strings are declared in separate lists at registration, so a name declared as a
    // string is refused when set as a number, even if no such variable exists yet.
    const auto& names =
        kind == Object::Kind::Number ? ctx.operation->numVars : ctx.operation->strVars;
    if (!listed(names, name)) throw HostError{kNotOutputVariable, name};
    Object* obj = ctx.scope->find(name);
    if (!obj) return ctx.scope->put(name, kind);
    if (obj->kind != kind) {
        // A variable of another kind is left as it is, not replaced.
        ctx.refusedOutput = name;
        throw HostError{kNameConflict, name};
    }
    return *obj;
}

int32_t setOperationNumVar(const char* name, double value) {
    return guarded([&]() -> int32_t {
        outputVariable(name, Object::Kind::Number).num = value;
        return 0;
    });
}

int32_t setOperationStrVar2(const char* name, const char* data, size_t length) {
    return guarded([&]() -> int32_t {
        // Null data with length 0 passes as an empty string; null with a length would be read
        // through.
        if (!data && length) return kBadArgument;
        Object& obj = outputVariable(name, Object::Kind::String);
        storeBytes(obj.str, data, length);
        return 0;
    });
}

int32_t setOperationStrVar(const char* name, const char* text) {
    // The test must come before strlen, which cannot take null. The text ends at its first zero
    // byte, so data that may hold zeros has to go through setOperationStrVar2 with its length.
    if (!text) return kBadArgument;
    return setOperationStrVar2(name, text, std::strlen(text));
}

// Finds a string or number variable that already exists in the calling thread's scope. Unlike
// outputVariable it creates nothing and needs no running operation or declared name; a wave of
// that name counts as missing.
Object& callerVariable(const char* name) {
    ThreadContext& ctx = threadContext();
    if (!ctx.scope) throw HostError{kNoRunningOperation};
    if (!name) throw HostError{kBadArgument};
    Object* obj = ctx.scope->find(name);
    if (!obj || obj->kind == Object::Kind::Wave) {
        ctx.missingVariable = name;
        throw HostError{kNoSuchVariable, name};
    }
    return *obj;
}

int32_t storeStringDataUsingVarName(const char* name, const char* data, size_t length) {
    return guarded([&]() -> int32_t {
        if (!data && length) return kBadArgument;
        Object& obj = callerVariable(name);
        // A number variable is not converted or replaced: the caller gets a code and the value
        // stays.
        if (obj.kind != Object::Kind::String) return kExpectedStringVarName;
        storeBytes(obj.str, data, length);
        return 0;
    });
}

int32_t varNameToDataType(const char* name, int32_t* dataType) {
    return guarded([&]() -> int32_t {
        if (!dataType) return kBadArgument;
        Object& obj = callerVariable(name);
        *dataType = obj.kind == Object::Kind::String ? kVarTypeString : kVarTypeNumber;
        return 0;
    });
}

int32_t waveType(XopWaveHandle wave) {
    if (!wave) return -1;  // no type: a null wave must not pass for text
    return wave->text ? kWaveTypeText : kWaveTypeDouble;
}

int64_t wavePoints(XopWaveHandle wave) { return wave ? wave->points() : 0; }

// Mode 2: n+1 offsets from the start of the block, then the elements' bytes.
int32_t getTextWaveData(XopWaveHandle wave, int32_t mode, XopHandle* block) {
    return guarded([&]() -> int32_t {
        if (!block) return kBadArgument;
        *block = nullptr;
        // From here on *block is null, so a failure leaves the caller with no block to use or
        // free.
        if (!wave) return kNoWave;
        if (!wave->text) return kExpectedTextWave;
        if (mode != 2) return kBadArgument;
        size_t n = wave->texts.size();
        // The texts "ab", "" and "cde" need four offsets, 32 bytes, and 5 bytes of text, so total
        // is 37 and the offsets are 32, 34, 34 and 37. Element i runs from offset i up to offset
        // i+1; equal offsets mean an empty element.
        size_t total = 8 * (n + 1);
        for (const std::string& s : wave->texts) total += s.size();
        XopHandle h = newHandle(total);
        if (!h) return kNoMemory;
        int64_t offset = int64_t(8 * (n + 1));
        // The extra round, i == n, writes only the closing offset, which equals total and gives
        // the last element its end.
        for (size_t i = 0; i <= n; ++i) {
            std::memcpy(*h + 8 * i, &offset, 8);
            if (i < n) {
                std::memcpy(*h + offset, wave->texts[i].data(), wave->texts[i].size());
                offset += int64_t(wave->texts[i].size());
            }
        }
        *block = h;
        return 0;
    });
}

int32_t getPrefsState(uint32_t* state) {
    if (!state) return kBadArgument;
    // A thread with no host bound to it is told that preferences are on.
    HostState* host = threadContext().host;
    *state = !host || host->prefsOn ? 1 : 0;
    return 0;
}

int32_t getXOPPrefsHandle(void* host, XopHandle* prefs) {
    return guarded([&]() -> int32_t {
        auto* plugin = static_cast<Plugin*>(host);
        if (!plugin || !prefs) return kBadArgument;
        if (!plugin->host->onMainThread()) return kNotInMainThread;
        std::optional<std::string> bytes = plugin->host->prefs.load(plugin->name);
        // No saved preferences is a success with a null handle; only bytes that were loaded but
        // could not be put in a handle give kNoMemory.
        XopHandle h = bytes ? handleFromBytes(*bytes) : nullptr;
        if (bytes && !h) return kNoMemory;
        *prefs = h;
        return 0;
    });
}

int32_t saveXOPPrefsHandle(void* host, XopHandle prefs) {
    return guarded([&]() -> int32_t {
        auto* plugin = static_cast<Plugin*>(host);
        if (!plugin) return kBadArgument;
        if (!plugin->host->onMainThread()) return kNotInMainThread;
        // A null handle passes on an empty optional, which save can tell from a handle that holds
        // zero bytes.
        std::optional<std::string_view> bytes;
        if (prefs) bytes = handleBytes(prefs);
        return plugin->host->prefs.save(plugin->name, bytes);
    });
}

int32_t abortRequested() {
    HostState* host = threadContext().host;
    return host && host->abort.ask() ? kUserAbort : 0;
}

void reportProgress(int64_t received, int64_t receiveTotal, int64_t sent, int64_t sendTotal) {
    ThreadContext& ctx = threadContext();
    // Reports are dropped, without an error, when no operation runs on this thread or the host was
    // given no progress function.
    if (!ctx.host || !ctx.operation || !ctx.host->options.progress) return;
    // Set before the call, so the report counts even if the display throws.
    ctx.progressReported = true;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - ctx.callStart;
    try {
        ctx.host->options.progress(
            {received, receiveTotal, sent, sendTotal, elapsed.count(), false});
    } catch (...) {  // a display that fails is no error of the call
    }
}

}  // namespace

// Each thread gets its own context, all null until a ContextBinding fills it. The reference is
// good only on the thread that asked for it.
ThreadContext& threadContext() {
    thread_local ThreadContext context;
    return context;
}

// Designated in the table's own order: a member out of place, or one left
// behind when the table grows, fails to compile instead of shifting others.
XopServices makeServices() {
    return XopServices{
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
        .waveType = waveType,
        .wavePoints = wavePoints,
        .getTextWaveData = getTextWaveData,
        .getPrefsState = getPrefsState,
        .getXOPPrefsHandle = getXOPPrefsHandle,
        .saveXOPPrefsHandle = saveXOPPrefsHandle,
        .abortRequested = abortRequested,
        .reportProgress = reportProgress,
    };
}

}  // namespace xophost
