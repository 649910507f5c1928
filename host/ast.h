// The parsed form of one statement, shared by the parser and the evaluator.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/optemplate.h"

namespace xophost {

struct Operation;

struct Expr {
    enum class Kind { Number, String, Name, Element, Call, Negate, Binary };
    Kind kind;
    size_t pos;
    double number = 0;
    std::string text;                         // literal bytes, a name or a function name
    char op = 0;                              // for Binary: + - * /
    int height = 1;                           // levels of the tree below and including this node
    std::vector<std::unique_ptr<Expr>> args;  // operands, indices or arguments
};
using ExprPtr = std::unique_ptr<Expr>;

// One value given to an operation: an expression, or a name for wave and
// varname values.
struct OpValue {
    ExprPtr expr;
    std::string name;
    size_t pos = 0;
};

struct OpFlag {
    const FlagSpec* decl;
    bool hasValue = false;
    OpValue value;
};

struct Declaration {
    std::string name;
    size_t pos;
    ExprPtr init;  // may be null
};

struct Stmt {
    enum class Kind { Empty, DeclString, DeclNumber, Assign, Make, Print, Preferences, Call };
    Kind kind = Kind::Empty;
    size_t pos = 0;  // where the statement begins
    size_t end = 0;  // where it ends (before ';', newline or the end)

    std::vector<Declaration> decls;  // DeclString, DeclNumber

    std::string target;  // Assign, Make: the name
    size_t targetPos = 0;
    std::vector<ExprPtr> indices;  // Assign to an element
    ExprPtr value;                 // Assign, Preferences

    bool overwrite = false;      // Make /O
    bool textWave = false;       // Make /T
    std::vector<ExprPtr> dims;   // Make /N
    bool hasValues = false;      // Make ... = {...}
    std::vector<ExprPtr> items;  // Make values, Print arguments

    const Operation* operation = nullptr;  // Call
    std::vector<OpFlag> flags;
    std::vector<OpValue> params;
};

}  // namespace xophost
