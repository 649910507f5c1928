// Operation templates, "name/FLAG/FLAG=type/FLAG[=type] type[,type]", and
// the record layout they imply.  Per flag: an int32 encountered word, then
// for a flag with a value the value and an int32 params-set word; the main
// parameters likewise; 2-byte packing; then the host's 16-byte trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xophost {

enum class ParamType { Number, String, Wave, VarName };

struct ParamSlot {
    ParamType type;
    size_t encountered;  // offsets in the record
    size_t value;
    size_t paramsSet;
};

struct FlagSpec {
    std::string name;  // as written in the template
    bool hasValue = false;
    bool valueOptional = false;
    ParamSlot slot{};  // value and paramsSet unused without a value
};

struct MainParamSpec {
    bool optional = false;
    ParamSlot slot{};
};

// The trailer at the end of every record, filled by this host.
struct RecordTrailer {
    int32_t calledFromFunction;  // always 0: statements run at the top level
    int32_t calledFromMacro;     // always 0
    void* threadInfo;            // null on the main thread, else the thread's scope
};
static_assert(sizeof(RecordTrailer) == 16);

struct OpTemplate {
    std::string name;
    std::vector<FlagSpec> flags;
    std::vector<MainParamSpec> params;
    size_t trailerOffset = 0;
    size_t recordSize = 0;

    const FlagSpec* findFlag(std::string_view flag) const;  // any letter case
};

size_t valueSize(ParamType type);
const char* typeName(ParamType type);

// Throws HostError(kBadTemplate) with a detail naming what is wrong.
OpTemplate parseTemplate(std::string_view text);

}  // namespace xophost
