// The state behind host_fuzz.h.  The operation's execute function reads
// every byte of every string handle and the name field, so that a record
// filled wrongly shows as a sanitizer report.
#include "tests/fuzz/host_fuzz.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "host/errors.h"
#include "host/evaluator.h"
#include "host/memory.h"
#include "host/parser.h"
#include "host/registry.h"
#include "operation/params.h"

namespace hostfuzz {
namespace {

// Calls abort instead of using assert, so the check also holds in builds with NDEBUG, and the
// fuzzer records the abort as a crash.
void require(bool condition) {
    if (!condition) std::abort();
}

// Volatile, so the compiler can't drop the reads in touch whose results nobody uses.
volatile unsigned char sink;

void touch(XopHandle h) {
    if (h == nullptr) return;
    for (char c : xophost::handleBytes(h)) sink = static_cast<unsigned char>(sink + c);
}

int32_t checkRecord(void* record) {
    const auto& p = *static_cast<const netFetchRuntimeParams*>(record);
    for (Handle h : {p.URLStrH, p.passFlagStrH, p.fileFlagStrH, p.proxFlagStrH, p.ppasFlagStrH,
                     p.postFlagStrH, p.ftpFlagStrH})
        touch(reinterpret_cast<XopHandle>(h));
    // The search is bounded by the field's size, so a name without a terminator is reported here
    // and not by reading past the field.
    require(std::memchr(p.varName, '\0', sizeof p.varName) != nullptr);
    for (int32_t word : {p.SFlagEncountered, p.VERBFlagEncountered, p.TIMEFlagEncountered,
                         p.URLEncountered, p.varNameEncountered})
        require(word == 0 || word == 1);
    return 0;
}

// Built on the first call and kept for the whole process, since parsing the template for each
// input would slow the fuzzer. It is never deleted; the static pointer keeps it reachable. The
// thread of that first call counts as the main thread.
xophost::HostState& state() {
    static xophost::HostState* host = [] {
        auto* made = new xophost::HostState;
        made->mainThread = std::this_thread::get_id();
        auto op = std::make_shared<xophost::Operation>();
        op->tmpl = xophost::parseTemplate(kNetFetchTemplate);
        op->numVars = {"V_Flag"};
        op->strVars = {"S_getHttp", "S_error"};
        op->execute = checkRecord;
        require(made->operations.add(op) == 0);
        return made;
    }();
    return *host;
}

constexpr std::string_view kPreamble =
    "String s = \"text\"; Variable v = 2; String nul\n"
    "Make/T/N=(2,2) txt = {\"a\", \"b\", \"c\", \"d\"}; Make/N=3 num = {1, 2, 3}\n";

// The first error ends the whole source, and the statements behind it don't run. Exceptions of
// other types aren't caught, so they end the process as a finding.
void run(xophost::Interp& in, std::string_view source) {
    xophost::Tokenizer tokens(source);
    xophost::Parser parser(tokens, in.host.operations);
    xophost::Evaluator evaluator(in);
    try {
        while (!parser.atEnd()) evaluator.execute(parser.statement());
    } catch (const xophost::HostError& e) {
        require(e.code != 0);
        // A position equal to the size is allowed, as an error may lie at the very end of the
        // text.
        require(e.pos == std::string::npos || e.pos <= source.size());
    } catch (const std::bad_alloc&) {
        // the host reports this as code 1; a huge wave may ask for it
    }
}

}  // namespace

// Variables and waves live in the scope made here and go with it, so an input can't depend on
// those of an earlier one; only the host state is shared. The preamble runs separately, so error
// positions count from the start of the source itself.
void runStatements(std::string_view source) {
    xophost::Scope scope;
    std::string output;
    xophost::Interp in{state(), scope, output, nullptr, nullptr};
    xophost::ContextBinding binding({&state(), &scope, nullptr, nullptr});
    run(in, kPreamble);
    run(in, source);
}

}  // namespace hostfuzz
