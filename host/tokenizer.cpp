/*
 * Turns command text into tokens on demand. peek scans ahead into a small ring and next takes the
 * oldest token out of it, so the text is read once, in order, and pos_ may be ahead of the token
 * last taken. scan skips blanks and comments and chooses the token's kind by its first character,
 * leaving numbers and strings to their own scanners. Text that fits no rule throws a HostError
 * with its position, and this can already happen in peek.
 */
#include "host/tokenizer.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "host/errors.h"

namespace xophost {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// isalpha is undefined for negative values, which a plain char above 127 can be; hence the cast.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const Token& Tokenizer::peek(size_t ahead) {
    // Further ahead the ring would overwrite a token not yet taken.
    if (ahead >= kLookahead) throw std::logic_error("the tokenizer looks two tokens ahead at most");
    // count_ grows only after scan has returned, so a scan that throws leaves the ring with just
    // its finished tokens.
    for (; count_ <= ahead; ++count_) ahead_[(first_ + count_) % kLookahead] = scan();
    return ahead_[(first_ + ahead) % kLookahead];
}

Token Tokenizer::next() {
    // Makes sure the ring holds a token before the oldest is moved out.
    peek();
    Token t = std::move(ahead_[first_]);
    first_ = (first_ + 1) % kLookahead;
    --count_;
    return t;
}

void Tokenizer::skipBlanksAndComments() {
    while (pos_ < src_.size()) {
        char c = src_[pos_];
        // A line end is not a blank: it ends a statement. The comment loop also stops before it,
        // so a line with a trailing comment still gives its End token.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
        } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
            while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
        } else {
            return;
        }
    }
}

Token Tokenizer::scan() {
    skipBlanksAndComments();
    Token t;
    t.pos = pos_;
    // At the end of the source the default token is returned, again on every further call.
    if (pos_ >= src_.size()) return t;
    char c = src_[pos_];
    if (c == '\n' || c == ';') {
        ++pos_;
        t.kind = Tok::End;
        t.text = std::string(1, c);
        return t;
    }
    // ".5" starts a number, but a lone "." is an unexpected character. A sign is no part of the
    // number: "-5" gives the mark "-" and then 5.
    if (isDigit(c) || (c == '.' && pos_ + 1 < src_.size() && isDigit(src_[pos_ + 1])))
        return scanNumber();
    if (c == '"') return scanString();
    if (isNameStart(c)) {
        while (pos_ < src_.size() && isNameChar(src_[pos_])) ++pos_;
        t.kind = Tok::Name;
        t.text = std::string(src_.substr(t.pos, pos_ - t.pos));
        return t;
    }
    if (std::string_view("/=,()[]{}+-*").find(c) != std::string_view::npos) {
        ++pos_;
        t.kind = Tok::Punct;
        t.text = std::string(1, c);
        return t;
    }
    throw HostError{kSyntaxError, std::string("unexpected character '") + c + "'", pos_};
}

// Decimal numbers with fraction and exponent, or hexadecimal 0x...
Token Tokenizer::scanNumber() {
    Token t;
    t.kind = Tok::Number;
    t.pos = pos_;
    size_t end = pos_;
    bool hex = src_.substr(pos_, 2) == "0x" || src_.substr(pos_, 2) == "0X";
    if (hex) {
        end += 2;
        while (end < src_.size() && hexValue(src_[end]) >= 0) ++end;
    } else {
        while (end < src_.size() && isDigit(src_[end])) ++end;
        if (end < src_.size() && src_[end] == '.')
            for (++end; end < src_.size() && isDigit(src_[end]);) ++end;
        if (end < src_.size() && (src_[end] == 'e' || src_[end] == 'E')) {
            size_t e = end + 1;
            if (e < src_.size() && (src_[e] == '+' || src_[e] == '-')) ++e;
            // The exponent is taken only if a digit follows: "1e-3" is read whole, while "2e"
            // stops before the e and is refused below.
            if (e < src_.size() && isDigit(src_[e])) {
                end = e;
                while (end < src_.size() && isDigit(src_[end])) ++end;
            }
        }
    }
    // Without this, "12abc" would pass as the number 12 followed by the name abc.
    if (end < src_.size() && isNameChar(src_[end]))
        throw HostError{kSyntaxError, "malformed number", pos_};
    t.text = std::string(src_.substr(pos_, end - pos_));
    // "0x1F" gives 31. Hex values beyond 64 bits stop at the largest one, and those above 2^53 may
    // be rounded to fit a double.
    t.number = hex ? double(std::strtoull(t.text.c_str() + 2, nullptr, 16))
                   : std::strtod(t.text.c_str(), nullptr);
    if (hex && t.text.size() == 2) throw HostError{kSyntaxError, "malformed number", pos_};
    pos_ = end;
    return t;
}

// Bytes up to the next quote, backslash or line end are taken in one piece.
Token Tokenizer::scanString() {
    Token t;
    t.kind = Tok::String;
    t.pos = pos_++;
    while (true) {
        size_t plain = pos_;
        while (plain < src_.size() && src_[plain] != '"' && src_[plain] != '\\' &&
               src_[plain] != '\n')
            ++plain;
        t.text.append(src_, pos_, plain - pos_);
        pos_ = plain;
        // A string cannot run over a line end; the error points at its opening quote, not at the
        // place where it broke off.
        if (pos_ >= src_.size() || src_[pos_] == '\n')
            throw HostError{kUnterminatedString, "", t.pos};
        char c = src_[pos_++];
        if (c == '"') return t;
        // pos_ is already past the backslash, so pos_ - 1 makes an escape error point at it.
        t.text += escape(pos_ - 1);
    }
}

// Called after the backslash; returns the byte the escape stands for.
char Tokenizer::escape(size_t escapePos) {
    if (pos_ >= src_.size()) throw HostError{kUnterminatedString, "", escapePos};
    char c = src_[pos_++];
    switch (c) {
    case '\\': return '\\';
    case '"': return '"';
    case '\'': return '\'';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    // Takes the one digit only: "\012" is a zero byte followed by the text "12".
    case '0': return '\0';
    case 'x': {
        // Each digit is read only if it lies inside the source. For "\x41", hi is 4 and lo is 1,
        // giving 4 * 16 + 1 = 65, the letter A.
        int hi = pos_ < src_.size() ? hexValue(src_[pos_]) : -1;
        int lo = pos_ + 1 < src_.size() ? hexValue(src_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) throw HostError{kBadEscape, "\\x needs two hex digits", escapePos};
        pos_ += 2;
        return char(hi * 16 + lo);
    }
    default: throw HostError{kBadEscape, std::string("\\") + c, escapePos};
    }
}

}  // namespace xophost
