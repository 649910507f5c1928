// Calls of registered operations: the record is filled from the parsed call
// at the offsets the template implies, string values travel as new handles
// that the host disposes of after the call, and the execute function runs
// on the calling thread with the output variables going to its scope.
#include <chrono>
#include <cstring>
#include <vector>

#include "host/errors.h"
#include "host/evaluator.h"
#include "host/loader.h"
#include "host/memory.h"
#include "host/scope.h"

namespace xophost {
namespace {

class Record {
public:
    explicit Record(size_t size) : storage_((size + 7) / 8, 0) {}
    ~Record() {
        for (XopHandle h : handles_) disposeHandle(h);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    void* data() { return storage_.data(); }
    template <class T>
    void put(size_t offset, const T& value) {
        std::memcpy(reinterpret_cast<unsigned char*>(storage_.data()) + offset, &value,
                    sizeof value);
    }
    void putBytes(size_t offset, const void* bytes, size_t n) {
        std::memcpy(reinterpret_cast<unsigned char*>(storage_.data()) + offset, bytes, n);
    }
    void own(XopHandle h) { handles_.push_back(h); }

private:
    std::vector<uint64_t> storage_;  // 8-byte aligned, zeroed
    std::vector<XopHandle> handles_;
};

XopHandle newStringHandle(std::string_view bytes, size_t pos) {
    XopHandle h = handleFromBytes(bytes);
    if (!h) throw HostError{kNoMemory, "", pos};
    return h;
}

// A null string variable given as a string becomes a null handle.  A
// literal's or a string variable's bytes go into the handle straight, so a
// large text is copied once, not twice.
XopHandle stringHandle(Evaluator& ev, Scope& scope, const OpValue& v) {
    const Expr& e = *v.expr;
    if (e.kind == Expr::Kind::String) return newStringHandle(e.text, v.pos);
    const Object* obj = e.kind == Expr::Kind::Name ? scope.find(e.text) : nullptr;
    if (obj && obj->kind == Object::Kind::String)
        return obj->str ? newStringHandle(*obj->str, v.pos) : nullptr;
    Value value = ev.eval(e);
    if (!value.isString) throw HostError{kExpectedString, "", v.pos};
    if (!value.str) return nullptr;
    return newStringHandle(*value.str, v.pos);
}

XopWave* waveValue(Scope& scope, const OpValue& v) {
    Object* obj = scope.find(v.name);
    if (!obj) throw HostError{kUnknownName, v.name, v.pos};
    if (obj->kind != Object::Kind::Wave) throw HostError{kExpectedWaveName, v.name, v.pos};
    return obj->wave.get();
}

void fillValue(Record& rec, const ParamSlot& slot, const OpValue& v, Evaluator& ev, Scope& scope) {
    switch (slot.type) {
    case ParamType::Number: rec.put(slot.value, ev.evalNumber(*v.expr)); break;
    case ParamType::String: {
        XopHandle h = stringHandle(ev, scope, v);
        rec.own(h);
        rec.put(slot.value, h);
        break;
    }
    case ParamType::Wave: rec.put(slot.value, waveValue(scope, v)); break;
    case ParamType::VarName: {
        char name[32] = {};
        std::memcpy(name, v.name.data(), std::min(v.name.size(), sizeof name - 1));
        rec.putBytes(slot.value, name, sizeof name);
        break;
    }
    }
    rec.put(slot.paramsSet, int32_t(1));
}

// A display of the call's progress is told when the call is over.
void endProgress(const HostState& host) {
    if (!threadContext().progressReported || !host.options.progress) return;
    Progress done;
    done.done = true;
    try {
        host.options.progress(done);
    } catch (...) {
    }
}

// Where the call names a variable: under the parameter, else the statement.
size_t positionOf(const Stmt& s, const std::string& variable) {
    const std::string wanted = lowerCase(variable);
    for (const OpValue& v : s.params)
        if (!v.name.empty() && lowerCase(v.name) == wanted) return v.pos;
    return s.pos;
}

}  // namespace

int runOperationCall(Evaluator& ev, Interp& in, const Stmt& s) {
    const Operation& op = *s.operation;
    Record rec(op.tmpl.recordSize);
    for (const OpFlag& f : s.flags) {
        rec.put(f.decl->slot.encountered, int32_t(1));
        if (f.hasValue) fillValue(rec, f.decl->slot, f.value, ev, in.scope);
    }
    for (size_t i = 0; i < s.params.size(); ++i) {
        const ParamSlot& slot = op.tmpl.params[i].slot;
        rec.put(slot.encountered, int32_t(1));
        fillValue(rec, slot, s.params[i], ev, in.scope);
    }
    rec.put(op.tmpl.trailerOffset, RecordTrailer{0, 0, in.threadInfo});

    ThreadContext context{&in.host, &in.scope, &op, in.threadInfo};
    context.callStart = std::chrono::steady_clock::now();
    ContextBinding binding(context);
    const int code = callPlugin([&] { return op.execute(rec.data()); });
    endProgress(in.host);
    // An output variable that could not be set, because a variable of
    // another kind holds its name, fails the call even when the plug-in
    // went on: its outcome would otherwise go unreported.
    if (code == 0 && !threadContext().refusedOutput.empty())
        throw HostError{kNameConflict, threadContext().refusedOutput, s.pos};
    // The host's error for a variable the plug-in asked for names it.
    const std::string& missing = threadContext().missingVariable;
    if (code == kNoSuchVariable && !missing.empty())
        throw HostError{kNoSuchVariable, missing, positionOf(s, missing)};
    return code;
}

}  // namespace xophost
