/*
 * Reads the text of an operation template once from left to right with a single cursor, collecting
 * the name, then the flags, then the main parameters. Once the whole text has been accepted, a
 * last pass gives the flags and parameters their byte offsets in the record, because an offset
 * depends on the sizes of what stands before it. A malformed template leaves through a thrown
 * HostError, so a caller gets a complete OpTemplate or none.
 */
#include "host/optemplate.h"

#include <cctype>

#include "host/errors.h"
#include "host/scope.h"

namespace xophost {
namespace {

[[noreturn]] void bad(std::string detail) { throw HostError{kBadTemplate, std::move(detail)}; }

// isalnum is undefined for negative values, which a plain char above 127 can have, hence the cast.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class TemplateReader {
public:
    explicit TemplateReader(std::string_view text) : text_(text) {}

    OpTemplate read() {
        OpTemplate t;
        t.name = word("operation name");
        if (t.name.size() > kMaxNameLength) bad("operation name longer than 31 characters");
        while (peek() == '/') {
            ++pos_;
            t.flags.push_back(flag());
            // findFlag returns the first match in any letter case, so a result other than the flag
            // just added means an earlier one has the same name: "/A/a" is refused.
            if (t.findFlag(t.flags.back().name) != &t.flags.back())
                bad("flag /" + t.flags.back().name + " appears twice");
        }
        mainParams(t);
        layOut(t);
        return t;
    }

private:
    // The end of the text reads as a null character, so the scanning loops stop there without
    // bounds checks of their own.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skipSpaces() {
        while (peek() == ' ' || peek() == '\t') ++pos_;
    }
    bool accept(std::string_view s) {
        if (text_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }

    std::string word(const char* what) {
        size_t start = pos_;
        while (isNameChar(peek())) ++pos_;
        if (start == pos_)
            bad(std::string("expected ") + what + " at column " + std::to_string(pos_ + 1));
        return std::string(text_.substr(start, pos_ - start));
    }

    ParamType type() {
        std::string w = lowerCase(word("a type"));
        if (w == "number") return ParamType::Number;
        if (w == "string") return ParamType::String;
        if (w == "wave") return ParamType::Wave;
        if (w == "varname") return ParamType::VarName;
        bad("unknown type \"" + w + "\"");
    }

    FlagSpec flag() {
        FlagSpec f;
        f.name = word("a flag name");
        // Just "[=" belongs to the flag. A plain "[" is left unread, since it may open the
        // optional main parameters.
        if (accept("[=")) {
            f.hasValue = f.valueOptional = true;
            f.slot.type = type();
            if (!accept("]")) bad("expected ] after the optional value of /" + f.name);
        } else if (accept("=")) {
            f.hasValue = true;
            f.slot.type = type();
        }
        return f;
    }

    // "type[,type]": everything after the first '[' is optional.
    void mainParams(OpTemplate& t) {
        skipSpaces();
        // Once set this stays set, even after the closing bracket. In "number[,string]" the number
        // is pushed while it is false; the bracket sets it, the comma asks for another type, and
        // string is pushed as optional.
        bool optional = false;
        int open = 0;
        bool expectType = true;
        while (peek() != '\0') {
            if (accept("[")) {
                optional = true;
                ++open;
                continue;
            }
            if (accept("]")) {
                if (--open < 0) bad("unbalanced ]");
                continue;
            }
            if (!expectType && accept(",")) {
                expectType = true;
                continue;
            }
            if (!expectType) bad("expected , between main parameters");
            t.params.push_back({optional, {type(), 0, 0, 0}});
            expectType = false;
            skipSpaces();
        }
        if (open != 0) bad("unbalanced [");
        if (expectType && !t.params.empty()) bad("template ends after a comma");
    }

    // Fields follow each other without padding. A number flag placed at 0 has its encountered word
    // at 0, its value at 4 and its params-set word at 12, and the next slot starts at 16; a flag
    // without a value takes 4 bytes.
    static void place(ParamSlot& slot, size_t& offset, bool hasValue) {
        slot.encountered = offset;
        offset += 4;
        if (!hasValue) return;
        slot.value = offset;
        offset += valueSize(slot.type);
        slot.paramsSet = offset;
        offset += 4;
    }

    // For "op/A/B=number wave", A is placed at 0, B at 4 and the wave at 20, so the trailer starts
    // at 36 and the record is 52 bytes long.
    static void layOut(OpTemplate& t) {
        size_t offset = 0;
        for (FlagSpec& f : t.flags) place(f.slot, offset, f.hasValue);
        for (MainParamSpec& p : t.params) place(p.slot, offset, true);
        t.trailerOffset = offset;
        t.recordSize = offset + sizeof(RecordTrailer);
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

size_t valueSize(ParamType type) { return type == ParamType::VarName ? 32 : 8; }

const char* typeName(ParamType type) {
    switch (type) {
    case ParamType::Number: return "number";
    case ParamType::String: return "string";
    case ParamType::Wave: return "wave";
    case ParamType::VarName: return "varname";
    }
    return "?";
}

// The pointer leads into flags and is good only while that vector is unchanged.
const FlagSpec* OpTemplate::findFlag(std::string_view flag) const {
    std::string wanted = lowerCase(flag);
    for (const FlagSpec& f : flags)
        if (lowerCase(f.name) == wanted) return &f;
    return nullptr;
}

OpTemplate parseTemplate(std::string_view text) { return TemplateReader(text).read(); }

}  // namespace xophost
