// The evaluator: runs parsed statements against the calling thread's scope,
// and calls operations with the records it fills from their calls.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/ast.h"
#include "host/registry.h"

namespace xophost {

// The small state that the parser and evaluator share for one run.
struct Interp {
    HostState& host;
    Scope& scope;
    std::string& output;
    void* threadInfo = nullptr;                            // null on the main thread
    const std::function<void(std::string_view)>* printed;  // null: print into output
};

struct Value {
    bool isString = false;
    double num = 0;
    std::optional<std::string> str;  // nullopt: a null string variable
    size_t pos = 0;
};

// Numbers as print writes them: the shortest form that reads back exactly.
std::string formatNumber(double value);

class Evaluator {
public:
    explicit Evaluator(Interp& interp) : in_(interp) {}

    void execute(const Stmt& s);  // throws HostError
    Value eval(const Expr& e);
    std::string evalString(const Expr& e);  // a null string is an error here
    double evalNumber(const Expr& e);

private:
    void declare(const Stmt& s);
    void assign(const Stmt& s);
    void make(const Stmt& s);
    void print(const Stmt& s);
    void callOperation(const Stmt& s);

    Value name(const Expr& e);
    Value element(const Expr& e);
    Value function(const Expr& e);
    // The language's functions: strlen(str), num2char(n), num2str(n), numpnts(wave).
    Value strlenOf(const Expr& call);
    Value num2char(const Expr& call);
    Value num2str(const Expr& call);
    Value numpnts(const Expr& call);
    Value binary(const Expr& e);
    XopWave& wave(const std::string& name, size_t pos);
    size_t elementIndex(const XopWave& w, const std::vector<ExprPtr>& indices, size_t pos);

    Interp& in_;
};

// Runs an operation's call: fills the record, calls the execute function on
// this thread and disposes of the string handles afterwards (opcall.cpp).
// Returns the operation's code.
int runOperationCall(Evaluator& ev, Interp& in, const Stmt& s);

}  // namespace xophost
