#include "host/credential_echo.h"

#include <algorithm>
#include <vector>

#include "host/scope.h"

namespace xophost {
namespace {

constexpr std::string_view kMask = "***";

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool isCredentialFlag(std::string_view name) {
    const std::string lower = lowerCase(name);
    return lower == "pass" || lower == "ppas";
}

// A lexical walk over one statement's text, enough to find where a flag's
// value ends: string literals, bracketed groups, names, numbers and the
// operators that join them.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    std::vector<std::pair<size_t, size_t>> credentialValues() {
        std::vector<std::pair<size_t, size_t>> spans;
        for (size_t i = 0; i < s_.size();) {
            if (s_[i] == '"') {
                i = endOfString(i);
            } else if (s_[i] == '/' && i + 1 < s_.size() && s_[i + 1] == '/') {
                i = std::min(s_.find('\n', i), s_.size());  // a comment ends with its line
            } else if (s_[i] == '/') {
                i = flag(i + 1, spans);
            } else {
                ++i;
            }
        }
        return spans;
    }

private:
    char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

    size_t skipBlanks(size_t i) const {
        while (isBlank(at(i))) ++i;
        return i;
    }

    // After the '/': a name, and for /PASS or /PPAS with '=', its value.
    size_t flag(size_t i, std::vector<std::pair<size_t, size_t>>& spans) const {
        i = skipBlanks(i);
        const size_t nameStart = i;
        while (isNameChar(at(i))) ++i;
        const std::string_view name = s_.substr(nameStart, i - nameStart);
        const size_t equals = skipBlanks(i);
        if (!isCredentialFlag(name) || at(equals) != '=') return i;
        const size_t begin = skipBlanks(equals + 1);
        const size_t end = expression(begin);
        if (end > begin) spans.emplace_back(begin, end);
        return end > begin ? end : begin;
    }

    // expression -> operand {('+' | '-' | '*') operand}
    size_t expression(size_t i) const {
        size_t end = operand(i);
        if (end == i) return i;
        for (;;) {
            const size_t op = skipBlanks(end);
            const char c = at(op);
            if (c != '+' && c != '-' && c != '*') return end;
            const size_t next = operand(op + 1);
            if (next == op + 1) return end;
            end = next;
        }
    }

    size_t operand(size_t i) const {
        i = skipBlanks(i);
        while (at(i) == '+' || at(i) == '-') i = skipBlanks(i + 1);
        const char c = at(i);
        if (c == '"') return endOfString(i);
        if (c == '(') return endOfGroup(i);
        if (c >= '0' && c <= '9') {
            while (isNameChar(at(i)) || at(i) == '.') ++i;
            return i;
        }
        if (!isNameStart(c)) return i;
        while (isNameChar(at(i))) ++i;
        for (;;) {  // calls and indexes: name(...)[...]
            const size_t next = skipBlanks(i);
            if (at(next) != '(' && at(next) != '[') return i;
            i = endOfGroup(next);
        }
    }

    // Just past the closing quote; an unterminated string ends with its line.
    size_t endOfString(size_t i) const {
        for (++i; i < s_.size(); ++i) {
            if (s_[i] == '\\') {
                ++i;
            } else if (s_[i] == '"') {
                return i + 1;
            } else if (s_[i] == '\n') {
                return i;
            }
        }
        return s_.size();
    }

    // Just past the bracket that closes the one at i, or the end of the text.
    size_t endOfGroup(size_t i) const {
        int depth = 0;
        while (i < s_.size()) {
            const char c = s_[i];
            if (c == '"') {
                i = endOfString(i);
                continue;
            }
            if (c == '(' || c == '[') ++depth;
            if ((c == ')' || c == ']') && --depth == 0) return i + 1;
            if (c == '\n') return i;
            ++i;
        }
        return i;
    }

    std::string_view s_;
};

}  // namespace

MaskedStatement maskCredentialFlags(std::string_view statement, size_t caret) {
    MaskedStatement out{{}, caret};
    size_t copied = 0;
    for (const auto& [begin, end] : Scanner(statement).credentialValues()) {
        out.text.append(statement.substr(copied, begin - copied)).append(kMask);
        if (caret >= end)
            out.caret = out.caret - (end - begin) + kMask.size();
        else if (caret >= begin)
            out.caret = out.text.size() - kMask.size();
        copied = end;
    }
    out.text.append(statement.substr(copied));
    return out;
}

}  // namespace xophost
