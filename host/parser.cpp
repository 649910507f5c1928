/*
 * Builds one Stmt per call by recursive descent: the first two tokens choose a rule, the rule
 * consumes its tokens and fills the Stmt, and expressions become trees that own their operands.
 * Two members carry state between the rules: stopAtSlash_ decides whether '/' divides or ends a
 * flag value, and depth_ counts the nesting now being parsed. Both are changed through guard
 * objects, so they are put back even when a HostError unwinds the stack. Names of variables, waves
 * and functions are kept as text, while operations are resolved at once because their templates
 * steer the parsing of their calls.
 */
#include "host/parser.h"

#include <cmath>
#include <limits>

#include "host/errors.h"
#include "host/registry.h"
#include "host/scope.h"

namespace xophost {
namespace {

// Counts the parser's own recursion so that deep nesting is an error.
class DepthGuard {
public:
    DepthGuard(int& depth, size_t pos) : depth_(depth) {
        if (++depth_ > Parser::kMaxDepth) {
            // A constructor that throws gets no destructor call, so the count is taken back by
            // hand.
            --depth_;
            throw HostError{kTooDeep, "", pos};
        }
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

// Restores the flag-value mode after a bracketed part, where '/' divides.
class SlashMode {
public:
    // Saving the old mode lets the guards nest. In "/F=2*(6/3)/G" the value starts with '/' as a
    // stop, the parentheses make it divide, and after them it is a stop again, so /G is read as
    // the next flag.
    SlashMode(bool& mode, bool value) : mode_(mode), saved_(mode) { mode_ = value; }
    ~SlashMode() { mode_ = saved_; }
    SlashMode(const SlashMode&) = delete;
    SlashMode& operator=(const SlashMode&) = delete;

private:
    bool& mode_;
    bool saved_;
};

std::string describe(const Token& t) {
    switch (t.kind) {
    case Tok::End: return t.text == ";" ? "';'" : "end of line";
    case Tok::Eof: return "end of input";
    case Tok::String: return "a string";
    default: return "'" + t.text + "'";
    }
}

[[noreturn]] void unexpected(const Token& t) {
    throw HostError{kSyntaxError, "unexpected " + describe(t), t.pos};
}

}  // namespace

bool Parser::atStatementEnd() {
    Tok k = tok_.peek().kind;
    return k == Tok::End || k == Tok::Eof;
}

// Nothing is consumed unless the token matches, so callers can try one alternative after another.
bool Parser::acceptPunct(const char* p) {
    const Token& t = tok_.peek();
    if (t.kind != Tok::Punct || t.text != p) return false;
    tok_.next();
    return true;
}

void Parser::expectPunct(const char* p) {
    if (!acceptPunct(p))
        throw HostError{kSyntaxError,
                        std::string("expected '") + p + "' but found " + describe(tok_.peek()),
                        tok_.peek().pos};
}

Token Parser::expectName(const char* what) {
    if (tok_.peek().kind != Tok::Name)
        throw HostError{kExpectedName, std::string(what) + ", found " + describe(tok_.peek()),
                        tok_.peek().pos};
    Token t = tok_.next();
    checkNameLength(t.text, t.pos);
    return t;
}

ExprPtr Parser::node(Expr::Kind kind, size_t pos) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->pos = pos;
    return e;
}

// A node's height bounds the evaluator's recursion, also for long chains
// such as 1+1+...+1 that the parser builds without recursing.
ExprPtr Parser::guardDepth(ExprPtr e) {
    // Trees are built from the leaves up, so the operands' heights are final and one level is
    // enough to look at. The new node stands one above its tallest operand.
    for (const ExprPtr& a : e->args) e->height = std::max(e->height, a->height + 1);
    if (e->height > kMaxDepth) throw HostError{kTooDeep, "", e->pos};
    return e;
}

// statement -> declaration | make | print | preferences | call | assignment | (empty)
Stmt Parser::statement() {
    Stmt s;
    const Token& first = tok_.peek();
    s.pos = first.pos;
    if (first.kind == Tok::Name) {
        std::string word = lowerCase(first.text);
        // A second token of "=" or "[" makes the first word a target even if it is also a keyword
        // or an operation: "print = 3" assigns to print.
        bool assigns = tok_.peek(1).kind == Tok::Punct &&
                       (tok_.peek(1).text == "=" || tok_.peek(1).text == "[");
        // These two words are tested without regard to assigns, so they always start a
        // declaration, and "string = 3" fails for want of a variable name.
        if (word == "string" || word == "variable") {
            s.kind = word == "string" ? Stmt::Kind::DeclString : Stmt::Kind::DeclNumber;
            tok_.next();
            declarations(s);
        } else if (word == "make" && !assigns) {
            make(s);
        } else if (word == "print" && !assigns) {
            print(s);
        } else if (word == "preferences" && !assigns) {
            tok_.next();
            s.kind = Stmt::Kind::Preferences;
            s.value = expression();
        } else if (!assigns && (s.operation = operations_.find(first.text))) {
            // The condition above has stored the operation found; call and its helpers rely on
            // that pointer not being null.
            call(s);
        } else if (assigns) {
            assignment(s);
        } else {
            throw HostError{kUnknownName, "no operation or keyword named " + first.text, first.pos};
        }
    } else if (first.kind != Tok::End && first.kind != Tok::Eof) {
        unexpected(first);
    }
    // The rule must have used up the statement. In "print 1 2" the print rule stops before the 2,
    // which is then reported here.
    if (!atStatementEnd()) unexpected(tok_.peek());
    // The end is noted before the separator is consumed. An Eof token is left in place, so atEnd
    // still sees it.
    s.end = tok_.peek().pos;
    if (tok_.peek().kind == Tok::End) tok_.next();
    return s;
}

// declarations -> name ['=' expression] {',' name ['=' expression]}
void Parser::declarations(Stmt& s) {
    do {
        Token name = expectName("expected a variable name");
        Declaration d{name.text, name.pos, nullptr};
        // Without "=" init stays null, which tells a plain declaration from one with a starting
        // value.
        if (acceptPunct("=")) d.init = expression();
        s.decls.push_back(std::move(d));
    } while (acceptPunct(","));
}

// assignment -> name {'[' expression ']'} '=' expression
void Parser::assignment(Stmt& s) {
    s.kind = Stmt::Kind::Assign;
    Token name = expectName("expected a name");
    s.target = name.text;
    s.targetPos = name.pos;
    // Each dimension has its own brackets, so "w[1][2] = 3" yields two indices. The count is
    // tested inside the loop, which ends a longer run at the fifth index.
    while (acceptPunct("[")) {
        SlashMode slash(stopAtSlash_, false);
        s.indices.push_back(expression());
        expectPunct("]");
        if (s.indices.size() > 4)
            throw HostError{kIndexOutOfRange, "a wave has at most 4 dimensions", name.pos};
    }
    expectPunct("=");
    s.value = expression();
}

// make -> 'Make' {'/O' | '/T' | '/D' | '/N=' dims} name ['=' '{' [list] '}']
void Parser::make(Stmt& s) {
    s.kind = Stmt::Kind::Make;
    tok_.next();
    // One entry per flag, in the order of the index computed below, so that "/O/o" is caught as a
    // repeat.
    bool seen[4] = {false, false, false, false};
    while (tok_.peek().kind == Tok::Punct && tok_.peek().text == "/") {
        tok_.next();
        Token flag = expectName("expected a flag name");
        std::string f = lowerCase(flag.text);
        int index = f == "o" ? 0 : f == "t" ? 1 : f == "n" ? 2 : f == "d" ? 3 : -1;
        if (index < 0) throw HostError{kUnknownFlag, "/" + flag.text, flag.pos};
        if (seen[index]) throw HostError{kFlagTwice, "/" + flag.text, flag.pos};
        seen[index] = true;
        if (f == "o") s.overwrite = true;
        if (f == "t") s.textWave = true;
        if (f == "n") makeDims(s);
    }
    Token name = expectName("expected a wave name");
    s.target = name.text;
    s.targetPos = name.pos;
    if (!acceptPunct("=")) return;
    expectPunct("{");
    // Set even for "= {}", so an empty list of values can be told from no list at all.
    s.hasValues = true;
    s.items = list("}");
}

// dims -> expression | '(' expression {',' expression} ')'
void Parser::makeDims(Stmt& s) {
    if (!acceptPunct("=")) throw HostError{kMissingFlagValue, "/N", tok_.peek().pos};
    // A parenthesis right after "=" opens the list of sizes and is not part of an expression.
    // "/N=(6/2,4)" gives two sizes, but "/N=(2+1)*4" ends at the closing parenthesis and the "*"
    // is then refused.
    if (acceptPunct("(")) {
        s.dims = list(")");
    } else {
        // Here '/' ends the size: in "/N=6/O" the expression is 6 and the loop in make goes on
        // with /O.
        SlashMode slash(stopAtSlash_, true);
        s.dims.push_back(expression());
    }
    // An empty "()" gets this far, since list accepts it, so both bounds are tested.
    if (s.dims.empty() || s.dims.size() > 4)
        throw HostError{kBadDimensions, "give 1 to 4 sizes", s.pos};
}

// print -> 'print' [expression {',' expression}]
void Parser::print(Stmt& s) {
    s.kind = Stmt::Kind::Print;
    tok_.next();
    // A bare print is valid and leaves items empty.
    if (atStatementEnd()) return;
    do s.items.push_back(expression());
    while (acceptPunct(","));
}

// call -> operation {flag} [value {',' value}]
void Parser::call(Stmt& s) {
    s.kind = Stmt::Kind::Call;
    tok_.next();
    // Flags come first: callFlags stops at the first token that is not a '/', and callParams takes
    // over from there.
    callFlags(s);
    callParams(s);
}

// flag -> '/' name ['=' value]
void Parser::callFlags(Stmt& s) {
    while (tok_.peek().kind == Tok::Punct && tok_.peek().text == "/") {
        tok_.next();
        if (tok_.peek().kind != Tok::Name)
            throw HostError{kSyntaxError, "expected a flag name after '/'", tok_.peek().pos};
        Token name = tok_.next();
        // The lookup ignores letter case and returns the same declaration for /a and /A, so
        // comparing pointers below is enough to find a repeat.
        const FlagSpec* decl = s.operation->tmpl.findFlag(name.text);
        if (!decl) throw HostError{kUnknownFlag, "/" + name.text, name.pos};
        for (const OpFlag& f : s.flags)
            if (f.decl == decl) throw HostError{kFlagTwice, "/" + name.text, name.pos};
        // A flag whose value is optional and not given keeps hasValue false and an empty value.
        OpFlag flag{decl, false, {}};
        if (acceptPunct("=")) {
            if (!decl->hasValue)
                throw HostError{kSyntaxError, "/" + name.text + " takes no value", name.pos};
            SlashMode slash(stopAtSlash_, true);
            flag.hasValue = true;
            flag.value = value(decl->slot.type);
        } else if (decl->hasValue && !decl->valueOptional) {
            throw HostError{kMissingFlagValue,
                            "/" + name.text + " needs a " + typeName(decl->slot.type), name.pos};
        }
        s.flags.push_back(std::move(flag));
    }
}

// params -> value {',' value}, as many as the template allows
void Parser::callParams(Stmt& s) {
    const auto& specs = s.operation->tmpl.params;
    if (!atStatementEnd()) {
        do {
            // Tested before the value is read because the number of values so far is also the
            // index into specs. A template without parameters refuses the first token here.
            if (s.params.size() >= specs.size())
                throw HostError{kTooManyParameters, "", tok_.peek().pos};
            s.params.push_back(value(specs[s.params.size()].slot.type));
        } while (acceptPunct(","));
    }
    // What the call left out must be optional. For "number,string[,wave]" and a call with one
    // value, the loop starts at the string, which is required, and reports it as missing.
    for (size_t i = s.params.size(); i < specs.size(); ++i)
        if (!specs[i].optional)
            throw HostError{kMissingParameter,
                            std::string("expected a ") + typeName(specs[i].slot.type),
                            tok_.peek().pos};
}

// value -> name (for wave and varname) | expression
OpValue Parser::value(ParamType type) {
    // Either name or expr is filled, depending on the type. The position is taken first so that it
    // marks the start of the value.
    OpValue v;
    v.pos = tok_.peek().pos;
    if (type == ParamType::Wave || type == ParamType::VarName) {
        // Tested ahead of expectName so that a missing wave gets its own error code.
        if (tok_.peek().kind != Tok::Name)
            throw HostError{type == ParamType::Wave ? kExpectedWaveName : kExpectedName,
                            "found " + describe(tok_.peek()), v.pos};
        v.name = expectName("expected a name").text;
    } else {
        v.expr = expression();
    }
    return v;
}

// list -> [expression {',' expression}] close
std::vector<ExprPtr> Parser::list(const char* close) {
    // The caller has consumed the opening token. Division is allowed inside even when the list
    // belongs to a flag value, and the old mode returns on leaving.
    SlashMode slash(stopAtSlash_, false);
    std::vector<ExprPtr> items;
    if (acceptPunct(close)) return items;
    // After a comma another expression is required, so an empty list is accepted but a trailing
    // comma is not.
    do items.push_back(expression());
    while (acceptPunct(","));
    expectPunct(close);
    return items;
}

// expression -> term {('+' | '-') term}
ExprPtr Parser::expression() { return chain(&Parser::term, "+-"); }

// term -> unary {('*' | '/') unary}; in a flag value a '/' starts the next flag
ExprPtr Parser::term() { return chain(&Parser::unary, stopAtSlash_ ? "*" : "*/"); }

// A left-associative chain of operands joined by the operators given.
ExprPtr Parser::chain(ExprPtr (Parser::*operand)(), std::string_view operators) {
    // Each operator takes all that was built so far as its left operand: "8-3-2" becomes (8-3)-2,
    // which is 3, not 8-(3-2), which is 7.
    ExprPtr left = (this->*operand)();
    while (tok_.peek().kind == Tok::Punct &&
           operators.find(tok_.peek().text[0]) != operators.npos) {
        Token op = tok_.next();
        ExprPtr e = node(Expr::Kind::Binary, op.pos);
        e->op = op.text[0];
        e->args.push_back(std::move(left));
        e->args.push_back((this->*operand)());
        left = guardDepth(std::move(e));
    }
    return left;
}

// unary -> ('-' | '+') unary | primary
ExprPtr Parser::unary() {
    const Token& t = tok_.peek();
    if (t.kind == Tok::Punct && (t.text == "-" || t.text == "+")) {
        // A run of signs such as "----1" recurses here without passing through primary, so it
        // needs a guard of its own.
        DepthGuard guard(depth_, t.pos);
        Token op = tok_.next();
        ExprPtr operand = unary();
        // A plus sign leaves no node. A sign binds tighter than the operators of a term, so "-2*3"
        // is (-2)*3.
        if (op.text == "+") return operand;
        ExprPtr e = node(Expr::Kind::Negate, op.pos);
        e->args.push_back(std::move(operand));
        return guardDepth(std::move(e));
    }
    return primary();
}

// primary -> number | string | name | name '(' list | name {'[' expression ']'} | '(' expression
// ')'
ExprPtr Parser::primary() {
    // Parentheses, call arguments and indices all come back through here, so this one guard bounds
    // their nesting. It shares its count with the signs in unary.
    DepthGuard guard(depth_, tok_.peek().pos);
    Token t = tok_.next();
    if (t.kind == Tok::Number || t.kind == Tok::String) {
        ExprPtr e = node(t.kind == Tok::Number ? Expr::Kind::Number : Expr::Kind::String, t.pos);
        e->number = t.number;
        e->text = std::move(t.text);
        return e;
    }
    if (t.kind == Tok::Name) return namePrimary(std::move(t));
    if (t.kind == Tok::Punct && t.text == "(") {
        SlashMode slash(stopAtSlash_, false);
        ExprPtr inner = expression();
        expectPunct(")");
        // The parentheses leave no node of their own; the shape of the tree keeps the grouping.
        return inner;
    }
    throw HostError{kSyntaxError, "expected an expression but found " + describe(t), t.pos};
}

ExprPtr Parser::namePrimary(Token name) {
    std::string word = lowerCase(name.text);
    // Tested before anything else about the name, so these words are numbers in any letter case
    // and cannot name a variable, wave or function inside an expression.
    if (word == "nan" || word == "inf") {
        ExprPtr e = node(Expr::Kind::Number, name.pos);
        e->number = word == "inf" ? std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
        return e;
    }
    checkNameLength(name.text, name.pos);
    if (acceptPunct("(")) {
        ExprPtr e = node(Expr::Kind::Call, name.pos);
        e->text = std::move(name.text);
        e->args = list(")");
        return guardDepth(std::move(e));
    }
    // Looking before building means an Element node has at least one index; the test after the
    // loop limits it to four.
    if (tok_.peek().kind == Tok::Punct && tok_.peek().text == "[") {
        ExprPtr e = node(Expr::Kind::Element, name.pos);
        e->text = std::move(name.text);
        while (acceptPunct("[")) {
            SlashMode slash(stopAtSlash_, false);
            e->args.push_back(expression());
            expectPunct("]");
        }
        if (e->args.size() > 4)
            throw HostError{kIndexOutOfRange, "a wave has at most 4 dimensions", e->pos};
        return guardDepth(std::move(e));
    }
    ExprPtr e = node(Expr::Kind::Name, name.pos);
    e->text = std::move(name.text);
    return e;
}

}  // namespace xophost
