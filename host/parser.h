// The parser of the command language: one function per grammar rule,
// turning the tokens of one statement into a Stmt.  Operations are looked
// up by name in the host's table, and their calls are checked against the
// operation's template here, before anything runs.
#pragma once

#include <string_view>

#include "host/ast.h"
#include "host/tokenizer.h"

namespace xophost {

class OperationTable;

class Parser {
public:
    Parser(Tokenizer& tokens, const OperationTable& operations)
        : tok_(tokens), operations_(operations) {}

    bool atEnd() { return tok_.peek().kind == Tok::Eof; }
    // Reads one statement and the ';' or newline after it; throws HostError.
    Stmt statement();

    static constexpr int kMaxDepth = 500;

private:
    void declarations(Stmt& s);
    void assignment(Stmt& s);
    void make(Stmt& s);
    void makeDims(Stmt& s);
    void print(Stmt& s);
    void call(Stmt& s);
    void callFlags(Stmt& s);
    void callParams(Stmt& s);
    OpValue value(ParamType type);

    ExprPtr expression();
    ExprPtr term();
    ExprPtr chain(ExprPtr (Parser::*operand)(), std::string_view operators);
    ExprPtr unary();
    ExprPtr primary();
    ExprPtr namePrimary(Token name);
    std::vector<ExprPtr> list(const char* close);

    bool atStatementEnd();
    bool acceptPunct(const char* p);
    void expectPunct(const char* p);
    Token expectName(const char* what);
    ExprPtr node(Expr::Kind kind, size_t pos);
    ExprPtr guardDepth(ExprPtr e);

    Tokenizer& tok_;
    const OperationTable& operations_;
    bool stopAtSlash_ = false;  // inside a flag value, '/' starts the next flag
    int depth_ = 0;
};

}  // namespace xophost
