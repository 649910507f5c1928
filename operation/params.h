// The operation's outside face: its template, output variables and the
// record in which the host hands over the parsed call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xopsupport/xop_support.h"

inline constexpr const char* kNetFetchTemplate =
    "netfetch/S/VERB/TIME=number/pass=string/file=string/prox[=string]/ppas=string/"
    "post=string/ftp=string/form=wave/HDR=wave/METH=string string[,varname]";
inline constexpr const char* kNetFetchNumVars = "V_Flag;V_responseCode";
inline constexpr const char* kNetFetchStrVars = "S_getHttp;S_error;S_headers;S_effectiveURL";
inline constexpr int kNetFetchOptions = 2;
// The plug-in's own codes; their texts are the lines of resources/XOPErrors.txt.
inline constexpr int kOldIgorError = FIRST_XOP_ERR + 1;           // host older than 7.00
inline constexpr int kCredentialStoreError = FIRST_XOP_ERR + 2;   // saving to the store failed
inline constexpr int kOldServicesError = FIRST_XOP_ERR + 3;       // host's service table too old
inline constexpr int kCorruptTextBlockError = FIRST_XOP_ERR + 4;  // a malformed text block
inline constexpr int kFormFieldRefusedError = FIRST_XOP_ERR + 5;  // a form name libcurl refuses
inline constexpr int kProxyTextRefusedError = FIRST_XOP_ERR + 6;  // a proxy text libcurl refuses
inline constexpr int kProxyLoginUnsafeError =
    FIRST_XOP_ERR + 7;  // a login that cannot be split off
inline constexpr int kHeaderLineRefusedError = FIRST_XOP_ERR + 8;  // a /HDR line that is no line
inline constexpr int kMethodRefusedError = FIRST_XOP_ERR + 9;      // a /METH that is no method
inline constexpr int kMethodNotHttpError = FIRST_XOP_ERR + 10;     // /METH for another protocol
inline constexpr int kHeadWithBodyError = FIRST_XOP_ERR + 11;      // /METH=HEAD with a body

#pragma pack(push, 2)
struct netFetchRuntimeParams {
    int32_t SFlagEncountered;
    int32_t VERBFlagEncountered;
    int32_t TIMEFlagEncountered;
    double TIMEFlagNumber;
    int32_t TIMEFlagParamsSet;
    int32_t passFlagEncountered;
    Handle passFlagStrH;
    int32_t passFlagParamsSet;
    int32_t fileFlagEncountered;
    Handle fileFlagStrH;
    int32_t fileFlagParamsSet;
    int32_t proxFlagEncountered;
    Handle proxFlagStrH;
    int32_t proxFlagParamsSet;
    int32_t ppasFlagEncountered;
    Handle ppasFlagStrH;
    int32_t ppasFlagParamsSet;
    int32_t postFlagEncountered;
    Handle postFlagStrH;
    int32_t postFlagParamsSet;
    int32_t ftpFlagEncountered;
    Handle ftpFlagStrH;
    int32_t ftpFlagParamsSet;
    int32_t formFlagEncountered;
    waveHndl formFlagWaveH;
    int32_t formFlagParamsSet;
    int32_t HDRFlagEncountered;
    waveHndl HDRFlagWaveH;
    int32_t HDRFlagParamsSet;
    int32_t METHFlagEncountered;
    Handle METHFlagStrH;
    int32_t METHFlagParamsSet;
    int32_t URLEncountered;
    Handle URLStrH;
    int32_t URLParamsSet;
    int32_t varNameEncountered;
    char varName[32];
    int32_t varNameParamsSet;
    unsigned char hostTrailer[16];
};
#pragma pack(pop)

// The two flags appended after /FORM (/HDR and /METH) grew the record from
// 208 bytes; every field before them keeps its offset.
static_assert(sizeof(netFetchRuntimeParams) == 240);
static_assert(offsetof(netFetchRuntimeParams, SFlagEncountered) == 0);
static_assert(offsetof(netFetchRuntimeParams, VERBFlagEncountered) == 4);
static_assert(offsetof(netFetchRuntimeParams, TIMEFlagEncountered) == 8);
static_assert(offsetof(netFetchRuntimeParams, TIMEFlagNumber) == 12);
static_assert(offsetof(netFetchRuntimeParams, TIMEFlagParamsSet) == 20);
static_assert(offsetof(netFetchRuntimeParams, passFlagEncountered) == 24);
static_assert(offsetof(netFetchRuntimeParams, passFlagStrH) == 28);
static_assert(offsetof(netFetchRuntimeParams, passFlagParamsSet) == 36);
static_assert(offsetof(netFetchRuntimeParams, fileFlagEncountered) == 40);
static_assert(offsetof(netFetchRuntimeParams, fileFlagStrH) == 44);
static_assert(offsetof(netFetchRuntimeParams, fileFlagParamsSet) == 52);
static_assert(offsetof(netFetchRuntimeParams, proxFlagEncountered) == 56);
static_assert(offsetof(netFetchRuntimeParams, proxFlagStrH) == 60);
static_assert(offsetof(netFetchRuntimeParams, proxFlagParamsSet) == 68);
static_assert(offsetof(netFetchRuntimeParams, ppasFlagEncountered) == 72);
static_assert(offsetof(netFetchRuntimeParams, ppasFlagStrH) == 76);
static_assert(offsetof(netFetchRuntimeParams, ppasFlagParamsSet) == 84);
static_assert(offsetof(netFetchRuntimeParams, postFlagEncountered) == 88);
static_assert(offsetof(netFetchRuntimeParams, postFlagStrH) == 92);
static_assert(offsetof(netFetchRuntimeParams, postFlagParamsSet) == 100);
static_assert(offsetof(netFetchRuntimeParams, ftpFlagEncountered) == 104);
static_assert(offsetof(netFetchRuntimeParams, ftpFlagStrH) == 108);
static_assert(offsetof(netFetchRuntimeParams, ftpFlagParamsSet) == 116);
static_assert(offsetof(netFetchRuntimeParams, formFlagEncountered) == 120);
static_assert(offsetof(netFetchRuntimeParams, formFlagWaveH) == 124);
static_assert(offsetof(netFetchRuntimeParams, formFlagParamsSet) == 132);
static_assert(offsetof(netFetchRuntimeParams, HDRFlagEncountered) == 136);
static_assert(offsetof(netFetchRuntimeParams, HDRFlagWaveH) == 140);
static_assert(offsetof(netFetchRuntimeParams, HDRFlagParamsSet) == 148);
static_assert(offsetof(netFetchRuntimeParams, METHFlagEncountered) == 152);
static_assert(offsetof(netFetchRuntimeParams, METHFlagStrH) == 156);
static_assert(offsetof(netFetchRuntimeParams, METHFlagParamsSet) == 164);
static_assert(offsetof(netFetchRuntimeParams, URLEncountered) == 168);
static_assert(offsetof(netFetchRuntimeParams, URLStrH) == 172);
static_assert(offsetof(netFetchRuntimeParams, URLParamsSet) == 180);
static_assert(offsetof(netFetchRuntimeParams, varNameEncountered) == 184);
static_assert(offsetof(netFetchRuntimeParams, varName) == 188);
static_assert(offsetof(netFetchRuntimeParams, varNameParamsSet) == 220);
static_assert(offsetof(netFetchRuntimeParams, hostTrailer) == 224);

// One call of netfetch (executor.cpp): one transfer, its results delivered
// to the output variables; returns the call's host code.
int32_t ExecuteNetFetch(netFetchRuntimeParams* p);
