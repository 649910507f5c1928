// The host's error codes and texts, and the error that the language and the
// services raise inside the host.  Nothing of this crosses into a plug-in:
// the service table returns plain codes.
#pragma once

#include <cstddef>
#include <string>

namespace xophost {

enum HostCode : int {
    kNoMemory = 1,
    kNoWave = 2,
    kNullHandle = 185,
    kPathTooLong = 248,
    kFileEof = 605,
    kFileOpen = 606,
    kFileClose = 607,
    kExpectedTextWave = 805,
    kNullStringUsed = 904,
    kExpectedStringVarName = 906,
    kNotInMainThread = 978,
    kStringTooLong = 2006,

    kSyntaxError = 3001,
    kUnterminatedString = 3002,
    kBadEscape = 3003,
    kUnknownName = 3004,
    kNameConflict = 3005,
    kNameTooLong = 3006,
    kExpectedName = 3007,
    kExpectedString = 3008,
    kExpectedNumber = 3009,
    kExpectedWaveName = 3010,
    kUnknownFlag = 3011,
    kFlagTwice = 3012,
    kMissingFlagValue = 3013,
    kTooManyParameters = 3014,
    kMissingParameter = 3015,
    kNoSuchVariable = 3016,
    kIndexOutOfRange = 3017,
    kTooDeep = 3018,
    kBadTemplate = 3019,
    kRecordSizeMismatch = 3020,
    kOperationExists = 3021,
    kNotOutputVariable = 3022,
    kNoRunningOperation = 3023,
    kBadDimensions = 3024,
    kValueCountMismatch = 3025,
    kUnknownFunction = 3026,
    kBadArgument = 3027,
    kWaveExists = 3028,
    kPrefsNotSaved = 3030,
    kUnknownError = 3031,
    kPluginThrew = 3032,
    kUserAbort = 3033,

    kFirstPluginCode = 10000,
};

// The host's text for one of its codes; empty for a code it does not know.
std::string hostCodeText(int code);

// An error inside the host: a code, an optional detail for the message and
// the position in the source it belongs to (npos: the whole statement).
struct HostError {
    int code;
    std::string detail = {};
    size_t pos = std::string::npos;
    std::string text = {};  // replaces the code's own text (a plug-in's text)
};

}  // namespace xophost
