#include "host/evaluator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/errors.h"

namespace xophost {
namespace {

// More points than any wave here needs; beyond it Make refuses rather than
// asking the allocator for terabytes.
constexpr int64_t kMaxWavePoints = int64_t(1) << 32;

Value numberValue(double n, size_t pos) { return Value{false, n, std::nullopt, pos}; }
Value stringValue(std::string s, size_t pos) { return Value{true, 0, std::move(s), pos}; }

std::string requireString(Value v) {
    if (!v.isString) throw HostError{kExpectedString, "", v.pos};
    if (!v.str) throw HostError{kNullStringUsed, "", v.pos};
    return std::move(*v.str);
}

double requireNumber(const Value& v) {
    if (v.isString) throw HostError{kExpectedNumber, "", v.pos};
    return v.num;
}

const char* kindName(Object::Kind k) {
    switch (k) {
    case Object::Kind::String: return "a string variable";
    case Object::Kind::Number: return "a numeric variable";
    case Object::Kind::Wave: return "a wave";
    }
    return "?";
}

int64_t wholeCount(double n, size_t pos) {
    if (!std::isfinite(n) || n < 0 || n != std::floor(n) || n > double(kMaxWavePoints))
        throw HostError{kBadDimensions,
                        "a size must be a whole number from 0 to " + std::to_string(kMaxWavePoints),
                        pos};
    return int64_t(n);
}

std::string argumentCount(size_t n) {
    return n == 1 ? "one argument" : std::to_string(n) + " arguments";
}

}  // namespace

std::string formatNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[40];
    int precision = 1;
    for (; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    // %g turns to an exponent once the digits before the point outnumber the
    // precision (20 would be "2e+01"); whole digits up to 17 stay written out.
    int exponent = value == 0 ? 0 : int(std::floor(std::log10(std::fabs(value))));
    if (exponent >= precision && exponent < 17) precision = exponent + 1;
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    return buf;
}

void Evaluator::execute(const Stmt& s) {
    switch (s.kind) {
    case Stmt::Kind::Empty: return;
    case Stmt::Kind::DeclString:
    case Stmt::Kind::DeclNumber: return declare(s);
    case Stmt::Kind::Assign: return assign(s);
    case Stmt::Kind::Make: return make(s);
    case Stmt::Kind::Print: return print(s);
    case Stmt::Kind::Preferences: in_.host.prefsOn = evalNumber(*s.value) != 0; return;
    case Stmt::Kind::Call: return callOperation(s);
    }
}

// A declaration sets the value again when the variable exists with the same
// kind; without an initial value it makes a null string or 0.
void Evaluator::declare(const Stmt& s) {
    bool isString = s.kind == Stmt::Kind::DeclString;
    Object::Kind kind = isString ? Object::Kind::String : Object::Kind::Number;
    for (const Declaration& d : s.decls) {
        // The value is checked before the variable is touched, so a failed
        // declaration leaves an existing variable as it was.
        std::optional<std::string> str;
        double num = 0;
        if (d.init && isString) str = evalString(*d.init);
        if (d.init && !isString) num = evalNumber(*d.init);
        const Object* existing = in_.scope.find(d.name);
        if (existing && existing->kind != kind)
            throw HostError{kNameConflict, d.name + " is " + kindName(existing->kind), d.pos};
        Object& obj = in_.scope.put(d.name, kind);
        obj.str = std::move(str);
        obj.num = num;
    }
}

void Evaluator::assign(const Stmt& s) {
    Object* obj = in_.scope.find(s.target);
    if (!obj) throw HostError{kUnknownName, s.target, s.targetPos};
    if (obj->kind == Object::Kind::Wave) {
        XopWave& w = *obj->wave;
        if (s.indices.empty()) {  // w = expr sets every element
            if (w.text)
                std::fill(w.texts.begin(), w.texts.end(), evalString(*s.value));
            else
                std::fill(w.numbers.begin(), w.numbers.end(), evalNumber(*s.value));
            return;
        }
        size_t i = elementIndex(w, s.indices, s.targetPos);
        if (w.text)
            w.texts[i] = evalString(*s.value);
        else
            w.numbers[i] = evalNumber(*s.value);
        return;
    }
    if (!s.indices.empty()) throw HostError{kExpectedWaveName, s.target, s.targetPos};
    if (obj->kind == Object::Kind::String) {
        std::string v = evalString(*s.value);
        in_.scope.find(s.target)->str = std::move(v);
    } else {
        double v = evalNumber(*s.value);
        in_.scope.find(s.target)->num = v;
    }
}

void Evaluator::make(const Stmt& s) {
    auto w = std::make_unique<XopWave>();
    w->text = s.textWave;
    int64_t points = s.hasValues ? int64_t(s.items.size()) : 128;
    if (!s.dims.empty()) {
        w->rank = int(s.dims.size());
        points = 1;
        for (size_t d = 0; d < s.dims.size(); ++d) {
            w->dims[d] = wholeCount(evalNumber(*s.dims[d]), s.dims[d]->pos);
            if (w->dims[d] && points > kMaxWavePoints / w->dims[d])
                throw HostError{kBadDimensions, "too many points", s.pos};
            points *= w->dims[d];
        }
    } else {
        w->dims[0] = points;
    }
    if (s.hasValues && points != int64_t(s.items.size()))
        throw HostError{
            kValueCountMismatch,
            std::to_string(s.items.size()) + " values for " + std::to_string(points) + " points",
            s.targetPos};
    if (w->text)
        w->texts.resize(size_t(points));
    else
        w->numbers.resize(size_t(points));
    for (size_t i = 0; i < s.items.size(); ++i) {
        if (w->text)
            w->texts[i] = evalString(*s.items[i]);
        else
            w->numbers[i] = evalNumber(*s.items[i]);
    }
    const Object* existing = in_.scope.find(s.target);
    if (existing && existing->kind != Object::Kind::Wave)
        throw HostError{kNameConflict, s.target + " is " + kindName(existing->kind), s.targetPos};
    if (existing && !s.overwrite) throw HostError{kWaveExists, s.target, s.targetPos};
    in_.scope.put(s.target, Object::Kind::Wave).wave = std::move(w);
}

void Evaluator::print(const Stmt& s) {
    std::string line;
    for (size_t i = 0; i < s.items.size(); ++i) {
        if (i) line += ' ';
        Value v = eval(*s.items[i]);
        line += v.isString ? requireString(std::move(v)) : formatNumber(v.num);
    }
    line += '\n';
    if (in_.printed)
        (*in_.printed)(line);
    else
        in_.output += line;
}

void Evaluator::callOperation(const Stmt& s) {
    int code = runOperationCall(*this, in_, s);
    if (code != 0) throw HostError{code, "", s.pos};
}

std::string Evaluator::evalString(const Expr& e) { return requireString(eval(e)); }
double Evaluator::evalNumber(const Expr& e) { return requireNumber(eval(e)); }

Value Evaluator::eval(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Number: return numberValue(e.number, e.pos);
    case Expr::Kind::String: return stringValue(e.text, e.pos);
    case Expr::Kind::Name: return name(e);
    case Expr::Kind::Element: return element(e);
    case Expr::Kind::Call: return function(e);
    case Expr::Kind::Negate: return numberValue(-evalNumber(*e.args[0]), e.pos);
    case Expr::Kind::Binary: return binary(e);
    }
    throw HostError{kSyntaxError, "", e.pos};
}

Value Evaluator::name(const Expr& e) {
    const Object* obj = in_.scope.find(e.text);
    if (!obj) throw HostError{kUnknownName, e.text, e.pos};
    switch (obj->kind) {
    case Object::Kind::String: return Value{true, 0, obj->str, e.pos};
    case Object::Kind::Number: return numberValue(obj->num, e.pos);
    case Object::Kind::Wave: break;
    }
    throw HostError{kSyntaxError, "a wave needs an index here: " + e.text + "[i]", e.pos};
}

XopWave& Evaluator::wave(const std::string& waveName, size_t pos) {
    Object* obj = in_.scope.find(waveName);
    if (!obj) throw HostError{kUnknownName, waveName, pos};
    if (obj->kind != Object::Kind::Wave) throw HostError{kExpectedWaveName, waveName, pos};
    return *obj->wave;
}

// Indices beyond those given are 0; the element's place in storage order.
size_t Evaluator::elementIndex(const XopWave& w, const std::vector<ExprPtr>& indices, size_t pos) {
    if (int(indices.size()) > w.rank)
        throw HostError{kIndexOutOfRange, "the wave has " + std::to_string(w.rank) + " dimensions",
                        pos};
    int64_t linear = 0;
    int64_t stride = 1;
    for (size_t d = 0; d < indices.size(); ++d) {
        double x = evalNumber(*indices[d]);
        if (!(x >= 0) || x >= double(w.dims[d]))
            throw HostError{kIndexOutOfRange, formatNumber(x), indices[d]->pos};
        linear += int64_t(x) * stride;
        stride *= w.dims[d];
    }
    if (w.points() == 0) throw HostError{kIndexOutOfRange, "the wave is empty", pos};
    return size_t(linear);
}

Value Evaluator::element(const Expr& e) {
    const XopWave& w = wave(e.text, e.pos);
    size_t i = elementIndex(w, e.args, e.pos);
    return w.text ? stringValue(w.texts[i], e.pos) : numberValue(w.numbers[i], e.pos);
}

// A string variable's length is read in place: copying a large value only
// to measure it would cost as much as the fetch that made it.
Value Evaluator::strlenOf(const Expr& call) {
    const Expr& arg = *call.args[0];
    if (arg.kind == Expr::Kind::Name) {
        const Object* obj = in_.scope.find(arg.text);
        if (obj && obj->kind == Object::Kind::String && obj->str)
            return numberValue(double(obj->str->size()), call.pos);
    }
    return numberValue(double(evalString(arg).size()), call.pos);
}

Value Evaluator::num2char(const Expr& call) {
    const Expr& arg = *call.args[0];
    double n = evalNumber(arg);
    if (!(n >= 0 && n <= 255))
        throw HostError{kBadArgument, "num2char takes a byte value 0 to 255", arg.pos};
    return stringValue(std::string(1, char(int(n))), call.pos);
}

Value Evaluator::num2str(const Expr& call) {
    char buf[40];
    double n = evalNumber(*call.args[0]);
    std::snprintf(buf, sizeof buf, "%g", n);
    return stringValue(std::isnan(n) ? "NaN" : buf, call.pos);
}

Value Evaluator::numpnts(const Expr& call) {
    const Expr& arg = *call.args[0];
    if (arg.kind != Expr::Kind::Name) throw HostError{kExpectedWaveName, "", arg.pos};
    return numberValue(double(wave(arg.text, arg.pos).points()), call.pos);
}

// The language's functions, looked up by name in any letter case, as Lua
// registers its library: a body runs only with its argument count checked.
Value Evaluator::function(const Expr& e) {
    struct Builtin {
        std::string_view name;  // lower case
        size_t arity;
        Value (Evaluator::*body)(const Expr& call);
    };
    static constexpr Builtin kBuiltins[] = {
        {"strlen", 1, &Evaluator::strlenOf},
        {"num2char", 1, &Evaluator::num2char},
        {"num2str", 1, &Evaluator::num2str},
        {"numpnts", 1, &Evaluator::numpnts},
    };
    std::string f = lowerCase(e.text);
    for (const Builtin& builtin : kBuiltins) {
        if (builtin.name != f) continue;
        if (e.args.size() != builtin.arity)
            throw HostError{kBadArgument, e.text + " takes " + argumentCount(builtin.arity), e.pos};
        return (this->*builtin.body)(e);
    }
    throw HostError{kUnknownFunction, e.text, e.pos};
}

Value Evaluator::binary(const Expr& e) {
    Value left = eval(*e.args[0]);
    Value right = eval(*e.args[1]);
    if (e.op == '+' && left.isString) {
        std::string joined = requireString(std::move(left));
        if (!right.isString) throw HostError{kExpectedString, "", right.pos};
        joined += requireString(std::move(right));
        return stringValue(std::move(joined), e.pos);
    }
    double a = requireNumber(left);
    double b = requireNumber(right);
    switch (e.op) {
    case '+': return numberValue(a + b, e.pos);
    case '-': return numberValue(a - b, e.pos);
    case '*': return numberValue(a * b, e.pos);
    default: return numberValue(a / b, e.pos);
    }
}

}  // namespace xophost
