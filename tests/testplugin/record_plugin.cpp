// A plug-in that registers the netfetch template and describes every field
// of each record it receives, so tests can check the host's side of the
// contract field by field.
//
// Each call stores in S_getHttp one line per field, "NAME VALUE", where a
// number is printed with %.17g, a string handle as null or its quoted bytes
// (\xHH for anything not printable), a wave as its type, points and, for a
// text wave, its elements read from the mode-2 text block.  S_error gets
// the plug-in's state: calls so far, messages received, the preferences
// loaded at start-up, the preferences state and the thread.  Messages and
// preferences belong to the main thread; only the call count is shared.
//
// The URL asks for a little more: "fail:N" returns the plug-in's code
// 10000+N; with /S the URL's bytes are saved as preferences on message 12.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "operation/params.h"

namespace {

std::atomic<int> calls{0};
std::string messages;
std::optional<std::string> loadedPrefs;
std::optional<std::string> prefsToSave;

std::string quoteBytes(const char* data, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out + "\"";
}

std::optional<std::string> handleText(Handle h) {
    if (!h) return std::nullopt;
    return std::string(*h, GetHandleSize(h));
}

std::string describeString(Handle h) {
    auto text = handleText(h);
    return text ? quoteBytes(text->data(), text->size()) : "null";
}

std::string describeWave(waveHndl w) {
    if (!w) return "null";
    std::string out =
        "type=" + std::to_string(WaveType(w)) + " points=" + std::to_string(WavePoints(w));
    if (WaveType(w) != TEXT_WAVE_TYPE) return out;
    Handle block = nullptr;
    int err = GetTextWaveData(w, 2, &block);
    if (err) return out + " error=" + std::to_string(err);
    int64_t n = WavePoints(w);
    std::string bytes(*block, GetHandleSize(block));
    DisposeHandle(block);
    for (int64_t i = 0; i < n; ++i) {
        int64_t from, to;
        std::memcpy(&from, bytes.data() + 8 * i, 8);
        std::memcpy(&to, bytes.data() + 8 * (i + 1), 8);
        out += " " + quoteBytes(bytes.data() + from, size_t(to - from));
    }
    return out;
}

std::string describeVarName(const char (&name)[32]) {
    const void* nul = std::memchr(name, 0, sizeof name);
    if (!nul) return "unterminated";
    return quoteBytes(name, size_t(static_cast<const char*>(nul) - name));
}

std::string line(const char* field, const std::string& value) {
    return std::string(field) + " " + value + "\n";
}
std::string line(const char* field, int32_t value) { return line(field, std::to_string(value)); }
std::string line(const char* field, double value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    return line(field, std::string(buf));
}

std::string describeTrailer(const netFetchRuntimeParams* p) {
    int32_t fromFunction, fromMacro;
    void* threadInfo;
    std::memcpy(&fromFunction, p->hostTrailer, 4);
    std::memcpy(&fromMacro, p->hostTrailer + 4, 4);
    std::memcpy(&threadInfo, p->hostTrailer + 8, 8);
    return std::to_string(fromFunction) + " " + std::to_string(fromMacro) + " " +
           (threadInfo ? "thread" : "null");
}

#define FIELD(name) line(#name, p->name)
#define STRING_FIELD(name) line(#name, describeString(p->name))

std::string describe(const netFetchRuntimeParams* p) {
    return FIELD(SFlagEncountered) + FIELD(VERBFlagEncountered) + FIELD(TIMEFlagEncountered) +
           FIELD(TIMEFlagNumber) + FIELD(TIMEFlagParamsSet) + FIELD(passFlagEncountered) +
           STRING_FIELD(passFlagStrH) + FIELD(passFlagParamsSet) + FIELD(fileFlagEncountered) +
           STRING_FIELD(fileFlagStrH) + FIELD(fileFlagParamsSet) + FIELD(proxFlagEncountered) +
           STRING_FIELD(proxFlagStrH) + FIELD(proxFlagParamsSet) + FIELD(ppasFlagEncountered) +
           STRING_FIELD(ppasFlagStrH) + FIELD(ppasFlagParamsSet) + FIELD(postFlagEncountered) +
           STRING_FIELD(postFlagStrH) + FIELD(postFlagParamsSet) + FIELD(ftpFlagEncountered) +
           STRING_FIELD(ftpFlagStrH) + FIELD(ftpFlagParamsSet) + FIELD(formFlagEncountered) +
           line("formFlagWaveH", describeWave(p->formFlagWaveH)) + FIELD(formFlagParamsSet) +
           FIELD(HDRFlagEncountered) + line("HDRFlagWaveH", describeWave(p->HDRFlagWaveH)) +
           FIELD(HDRFlagParamsSet) + FIELD(METHFlagEncountered) + STRING_FIELD(METHFlagStrH) +
           FIELD(METHFlagParamsSet) + FIELD(URLEncountered) + STRING_FIELD(URLStrH) +
           FIELD(URLParamsSet) + FIELD(varNameEncountered) +
           line("varName", describeVarName(p->varName)) + FIELD(varNameParamsSet) +
           line("hostTrailer", describeTrailer(p));
}

std::string state() {
    uint32_t prefsState = 0;
    GetPrefsState(&prefsState);
    return "calls=" + std::to_string(calls) + " igorVersion=" + std::to_string(igorVersion) +
           " messages=" + messages + " prefs=" +
           (loadedPrefs ? quoteBytes(loadedPrefs->data(), loadedPrefs->size()) : "null") +
           " prefsState=" + std::to_string(prefsState) +
           " mainThread=" + std::to_string(RunningInMainThread());
}

int32_t execute(void* params) {
    auto* p = static_cast<netFetchRuntimeParams*>(params);
    ++calls;
    std::string url = handleText(p->URLStrH).value_or("");
    if (url.rfind("fail:", 0) == 0) return FIRST_XOP_ERR + std::atoi(url.c_str() + 5);
    if (p->SFlagEncountered) prefsToSave = url;
    std::string description = describe(p);
    std::string status = state();
    if (int err = SetOperationStrVar2("S_getHttp", description.data(), description.size()))
        return err;
    if (int err = SetOperationStrVar("S_error", status.c_str())) return err;
    return SetOperationNumVar("V_Flag", 0);
}

void entry() {
    intptr_t message = GetXOPMessage();
    messages += (messages.empty() ? "" : ",") + std::to_string(message);
    if (message == XOP_MSG_CLEANUP && prefsToSave) {
        Handle h = NewHandle(prefsToSave->size());
        if (h) {
            std::memcpy(*h, prefsToSave->data(), prefsToSave->size());
            SaveXOPPrefsHandle(h);
            DisposeHandle(h);
        }
        prefsToSave.reset();
    }
    SetXOPResult(message == XOP_MSG_NEW_EXPERIMENT ? 100 : 0);
}

}  // namespace

extern "C" XOP_EXPORT int XOPMain(XopRecord* record) {
    if (!XOPInit(record)) {
        SetXOPResult(1);
        return 1;
    }
    SetXOPEntry(entry);
    calls = 0;
    messages.clear();
    Handle prefs = nullptr;
    GetXOPPrefsHandle(&prefs);
    loadedPrefs = handleText(prefs);
    DisposeHandle(prefs);
    int err = RegisterOperation(kNetFetchTemplate, kNetFetchNumVars, kNetFetchStrVars,
                                sizeof(netFetchRuntimeParams), execute, kNetFetchOptions);
    SetXOPResult(err);
    return err ? 1 : 0;
}
