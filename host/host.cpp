#include "host/host.h"

#include <algorithm>
#include <new>
#include <thread>

#include "host/credential_echo.h"
#include "host/errors.h"
#include "host/evaluator.h"
#include "host/loader.h"
#include "host/parser.h"
#include "host/registry.h"

namespace xophost {
namespace {

// "error CODE: message", then the statement and a caret under the column;
// credentials written into the statement are shown as ***.
// The statement shown starts where it began, or at the start of the error's
// line when the error lies beyond the statement's first line.
void report(Outcome& out, std::string_view source, size_t stmtStart, size_t stmtEnd,
            const HostError& e, const Plugin* plugin) {
    size_t pos = std::min(e.pos == std::string::npos ? stmtStart : e.pos, source.size());
    size_t newline = pos == 0 ? std::string_view::npos : source.rfind('\n', pos - 1);
    size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
    if (stmtStart < lineStart || stmtStart > pos) stmtStart = lineStart;
    if (stmtEnd < pos) stmtEnd = std::string::npos;  // the end of an earlier statement
    size_t end = std::min({stmtEnd, source.find('\n', pos), source.size()});

    out.code = e.code;
    out.line = 1 + int(std::count(source.begin(), source.begin() + long(pos), '\n'));
    out.column = 1 + int(pos - lineStart);
    std::string text = e.text.empty() ? codeText(e.code, plugin) : e.text;
    if (!e.detail.empty()) text += ": " + e.detail;
    std::string where = "line " + std::to_string(out.line) + ": ";
    const MaskedStatement shown = maskStatementSecrets(
        source.substr(stmtStart, std::max(end, pos) - stmtStart), pos - stmtStart);
    out.error = "error " + std::to_string(e.code) + ": " + text + "\n" + where + shown.text + "\n" +
                std::string(where.size() + shown.caret, ' ') + "^\n";
}

Outcome runSource(HostState& host, Scope& scope, std::string_view source, void* threadInfo,
                  const Host::PrintSink* printed = nullptr) {
    Outcome out;
    Interp in{host, scope, out.output, threadInfo, printed};
    ContextBinding binding({&host, &scope, nullptr, threadInfo});
    Tokenizer tokens(source);
    Parser parser(tokens, host.operations);
    Evaluator evaluator(in);
    size_t start = 0;
    size_t end = std::string::npos;
    const Plugin* plugin = nullptr;
    try {
        while (!parser.atEnd()) {
            start = tokens.peek().pos;
            end = std::string::npos;
            plugin = nullptr;
            Stmt s = parser.statement();
            end = s.end;
            if (s.operation) plugin = s.operation->plugin;
            // A request to abort stops the run before the next statement.
            if (host.abort.ask()) throw HostError{kUserAbort};
            evaluator.execute(s);
        }
    } catch (const HostError& e) {
        report(out, source, start, end, e, plugin);
    } catch (const std::bad_alloc&) {
        report(out, source, start, end, HostError{kNoMemory}, nullptr);
    }
    return out;
}

}  // namespace

struct Host::Impl {
    HostState state;
    Scope mainScope;
    std::vector<std::string> loadErrors;
};

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>()) {
    HostState& s = impl_->state;
    s.options = std::move(options);
    s.mainThread = std::this_thread::get_id();
    s.services = makeServices();
    s.prefs.setFolder(s.options.prefsDir);
    loadPlugins(s, impl_->mainScope, impl_->loadErrors);
}

Host::~Host() {
    quit();
    unloadPlugins(impl_->state);
}

const std::vector<std::string>& Host::loadErrors() const { return impl_->loadErrors; }

Outcome Host::run(std::string_view source) { return run(source, nullptr); }

Outcome Host::run(std::string_view source, const PrintSink& printed) {
    if (!impl_->state.onMainThread()) {
        Outcome out;
        out.code = kNotInMainThread;
        out.error = "error 978: " + codeText(kNotInMainThread, nullptr) + "\n";
        return out;
    }
    Outcome out =
        runSource(impl_->state, impl_->mainScope, source, nullptr, printed ? &printed : nullptr);
    if (out.code == kUserAbort) impl_->state.abort.clear();  // the request is done with
    return out;
}

std::vector<Outcome> Host::runOnThreads(std::string_view source, int threads) {
    std::vector<Outcome> outcomes(size_t(std::max(threads, 0)));
    std::vector<std::thread> workers;
    workers.reserve(outcomes.size());
    for (Outcome& out : outcomes)
        workers.emplace_back([this, source, &out] {
            Scope scope;
            out = runSource(impl_->state, scope, source, &scope);
        });
    for (std::thread& t : workers) t.join();
    for (const Outcome& out : outcomes)
        if (out.code == kUserAbort) impl_->state.abort.clear();
    return outcomes;
}

bool Host::requestAbort() { return impl_->state.abort.raise(); }

void Host::clearAbortRequest() { impl_->state.abort.clear(); }

std::optional<std::string> Host::stringVar(std::string_view name) const {
    const Object* obj = impl_->mainScope.find(name);
    if (!obj || obj->kind != Object::Kind::String) return std::nullopt;
    return obj->str;
}

std::optional<double> Host::numVar(std::string_view name) const {
    const Object* obj = impl_->mainScope.find(name);
    if (!obj || obj->kind != Object::Kind::Number) return std::nullopt;
    return obj->num;
}

// After a quit, a new experiment starts a new life that the next quit ends.
void Host::newExperiment() {
    for (auto& p : impl_->state.plugins) {
        sendMessage(*p, impl_->mainScope, XOP_MSG_NEW_EXPERIMENT);
        p->quitSent = false;
    }
}

void Host::quit() {
    for (auto& p : impl_->state.plugins) {
        if (p->quitSent) continue;
        p->quitSent = true;
        sendMessage(*p, impl_->mainScope, XOP_MSG_CLEANUP);
    }
}

}  // namespace xophost
