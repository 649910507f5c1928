#include "host/errors.h"

#include <map>

namespace xophost {

std::string hostCodeText(int code) {
    static const std::map<int, const char*> texts = {
        {kNoMemory, "out of memory"},
        {kNoWave, "expected a wave"},
        {kNullHandle, "null handle"},
        {kPathTooLong, "path too long"},
        {kFileEof, "error reading the file size or end of file"},
        {kFileOpen, "the file could not be opened"},
        {kFileClose, "the file could not be closed"},
        {kExpectedTextWave, "expected a text wave"},
        {kNullStringUsed, "attempt to use a null string variable"},
        {kExpectedStringVarName, "expected the name of a string variable"},
        {kNotInMainThread, "this can only be done on the main thread"},
        {kStringTooLong, "string too long"},
        {kSyntaxError, "syntax error"},
        {kUnterminatedString, "unterminated string literal"},
        {kBadEscape, "bad escape sequence in string literal"},
        {kUnknownName, "unknown name"},
        {kNameConflict, "name already in use by an object of another kind"},
        {kNameTooLong, "name longer than 31 characters"},
        {kExpectedName, "expected a name"},
        {kExpectedString, "expected a string expression"},
        {kExpectedNumber, "expected a numeric expression"},
        {kExpectedWaveName, "expected the name of a wave"},
        {kUnknownFlag, "unknown flag"},
        {kFlagTwice, "flag given more than once"},
        {kMissingFlagValue, "flag needs a value"},
        {kTooManyParameters, "too many parameters"},
        {kMissingParameter, "missing parameter"},
        {kNoSuchVariable, "no such variable"},
        {kIndexOutOfRange, "index out of range"},
        {kTooDeep, "expression nested too deeply"},
        {kBadTemplate, "bad operation template"},
        {kRecordSizeMismatch, "record size does not match the operation template"},
        {kOperationExists, "an operation of this name is already registered"},
        {kNotOutputVariable, "not an output variable of the running operation"},
        {kNoRunningOperation, "no operation is running on this thread"},
        {kBadDimensions, "bad wave dimensions"},
        {kValueCountMismatch, "number of values does not match the wave's size"},
        {kUnknownFunction, "unknown function"},
        {kBadArgument, "bad function argument"},
        {kWaveExists, "wave already exists (use /O to overwrite)"},
        {kPrefsNotSaved, "the preferences could not be saved"},
        {kUnknownError, "unknown error"},
        {kPluginThrew, "the plug-in let an exception escape"},
        {kUserAbort, "the user aborted"},
    };
    auto it = texts.find(code);
    return it == texts.end() ? std::string() : it->second;
}

}  // namespace xophost
