// Values of the command language and the scope that holds them.  Each
// thread that runs statements has a scope of its own; names match without
// regard to letter case.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/xop_abi.h"

// A wave: numeric (doubles) or text, up to four dimensions, elements in
// column-major storage order (all rows of column 0 first).
struct XopWave {
    bool text = false;
    int rank = 1;                             // dimensions in use, 1 to 4
    std::array<int64_t, 4> dims{0, 0, 0, 0};  // sizes; 0 beyond rank
    std::vector<double> numbers;
    std::vector<std::string> texts;

    int64_t points() const { return text ? int64_t(texts.size()) : int64_t(numbers.size()); }
};

namespace xophost {

constexpr size_t kMaxNameLength = 31;
constexpr int32_t kWaveTypeText = 0;
constexpr int32_t kWaveTypeDouble = 4;
constexpr int32_t kVarTypeString = 0;
constexpr int32_t kVarTypeNumber = 4;

struct Object {
    enum class Kind { String, Number, Wave } kind;
    std::string name;                // as declared
    std::optional<std::string> str;  // String: nullopt is a null string
    double num = 0;                  // Number
    std::unique_ptr<XopWave> wave;   // Wave: at a fixed address, it is the wave handle
};

class Scope {
public:
    Object* find(std::string_view name);
    const Object* find(std::string_view name) const;
    // Creates or replaces the object of this name; throws HostError on a
    // name too long.  A replaced object of another kind is the caller's check.
    Object& put(std::string_view name, Object::Kind kind);

private:
    std::unordered_map<std::string, Object> objects_;  // key: name in lower case
};

std::string lowerCase(std::string_view s);
// Whether two names are the same, the host's way: letter case aside.
bool sameName(std::string_view a, std::string_view b);
// Throws HostError (kNameTooLong) for a name longer than 31 characters.
void checkNameLength(std::string_view name, size_t pos = std::string::npos);

}  // namespace xophost
