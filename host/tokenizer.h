// The tokenizer of the command language: names, numbers, string literals
// with their escapes, punctuation, and statement ends (';' or a newline).
// Tokens are read on demand, so a statement runs before the next is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xophost {

enum class Tok { Name, Number, String, Punct, End, Eof };

struct Token {
    Tok kind = Tok::Eof;
    std::string text;  // a name, a punctuation character, or a literal's bytes
    double number = 0;
    size_t pos = 0;  // byte offset in the source
};

class Tokenizer {
public:
    explicit Tokenizer(std::string_view source) : src_(source) {}

    // The next token (ahead 0) or the one after it (ahead 1): the grammar
    // never needs to look further.
    const Token& peek(size_t ahead = 0);
    Token next();
    std::string_view source() const { return src_; }

private:
    Token scan();
    void skipBlanksAndComments();
    Token scanNumber();
    Token scanString();
    char escape(size_t escapePos);

    static constexpr size_t kLookahead = 2;

    std::string_view src_;
    size_t pos_ = 0;
    Token ahead_[kLookahead];  // a ring: scanned tokens not yet taken
    size_t first_ = 0;         // where the next token is in the ring
    size_t count_ = 0;         // how many the ring holds
};

}  // namespace xophost
