#include "host/credential_echo.h"

#include <algorithm>
#include <vector>

#include "host/scope.h"
#include "operation/secret_mask.h"

namespace xophost {
namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool isCredentialFlag(std::string_view name) {
    const std::string lower = lowerCase(name);
    return lower == "pass" || lower == "ppas";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text that a chain of literals joined by '+' makes ("a" + "b\x40c"),
// each byte with the place in the statement it is written at.
struct WrittenText {
    std::string text;
    std::vector<TextSpan> written;  // where text[k] is written

    void add(char byte, size_t begin, size_t end) {
        text += byte;
        written.push_back({begin, end});
    }

    // Where a part of `text` is written in the statement.
    TextSpan where(TextSpan part) const {
        if (part.begin == part.end) return {written[part.begin].begin, written[part.begin].begin};
        return {written[part.begin].begin, written[part.end - 1].end};
    }
};

// A lexical walk over one statement's text, enough to find where a flag's
// value ends: string literals, bracketed groups, names, numbers and the
// operators that join them.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    // What to show as ***: the value of each /PASS and /PPAS flag, whole,
    // and the secret inside each other string literal.
    std::vector<TextSpan> secrets() {
        std::vector<TextSpan> spans;
        for (size_t i = 0; i < s_.size();) {
            if (s_[i] == '"') {
                i = literals(i, spans);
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
    size_t flag(size_t i, std::vector<TextSpan>& spans) const {
        i = skipBlanks(i);
        const size_t nameStart = i;
        while (isNameChar(at(i))) ++i;
        const std::string_view name = s_.substr(nameStart, i - nameStart);
        const size_t equals = skipBlanks(i);
        if (!isCredentialFlag(name) || at(equals) != '=') return i;
        const size_t begin = skipBlanks(equals + 1);
        const size_t end = expression(begin);
        if (end > begin) spans.push_back({begin, end});
        return end > begin ? end : begin;
    }

    // A chain of literals joined by '+', read as the one text they make,
    // its secret (a login, a header's credentials) added where it is
    // written; returns the end of the chain.
    size_t literals(size_t i, std::vector<TextSpan>& spans) const {
        WrittenText written;
        size_t end = readLiteral(i, written);
        for (;;) {
            const size_t plus = skipBlanks(end);
            const size_t next = skipBlanks(plus + 1);
            if (at(plus) != '+' || at(next) != '"') break;
            end = readLiteral(next, written);
        }
        const TextSpan secret = valueSecret(written.text);
        if (secret.found()) spans.push_back(written.where(secret));
        return end;
    }

    // Adds the bytes of the literal at i, escapes read as the host reads
    // them; returns the end of the literal.
    size_t readLiteral(size_t i, WrittenText& out) const {
        const size_t end = endOfContent(i);
        for (size_t k = i + 1; k < end;) {
            if (s_[k] != '\\' || k + 1 == end) {
                out.add(s_[k], k, k + 1);
                ++k;
            } else if (s_[k + 1] == 'x' && hexDigit(at(k + 2)) >= 0 && hexDigit(at(k + 3)) >= 0) {
                out.add(char(hexDigit(s_[k + 2]) * 16 + hexDigit(s_[k + 3])), k, k + 4);
                k += 4;
            } else {
                out.add(escaped(s_[k + 1]), k, k + 2);
                k += 2;
            }
        }
        return at(end) == '"' ? end + 1 : end;
    }

    static char escaped(char c) {
        switch (c) {
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case '0': return '\0';
        default: return c;  // \\, \", \' and what the parser refuses
        }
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
        const size_t end = endOfContent(i);
        return at(end) == '"' ? end + 1 : end;
    }

    // The closing quote of the string at i, or where the string breaks off.
    size_t endOfContent(size_t i) const {
        for (++i; i < s_.size(); ++i) {
            if (s_[i] == '\\') {
                ++i;
            } else if (s_[i] == '"' || s_[i] == '\n') {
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

MaskedStatement maskStatementSecrets(std::string_view statement, size_t caret) {
    MaskedStatement out{{}, caret};
    size_t copied = 0;
    for (const TextSpan& secret : Scanner(statement).secrets()) {
        out.text.append(statement.substr(copied, secret.begin - copied)).append(kSecretMask);
        if (caret >= secret.end)
            out.caret = out.caret - (secret.end - secret.begin) + kSecretMask.size();
        else if (caret >= secret.begin)
            out.caret = out.text.size() - kSecretMask.size();
        copied = secret.end;
    }
    out.text.append(statement.substr(copied));
    return out;
}

}  // namespace xophost
