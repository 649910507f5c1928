// What the host shows of a statement that failed: the statement with the
// value of every /PASS and /PPAS flag (of any operation) shown as ***, so
// that credentials written into a script never reach the error report.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xophost {

struct MaskedStatement {
    std::string text;
    size_t caret;  // where the caret goes in `text`
};

// `statement` as it is shown, and the caret moved with it from `caret`
// (an offset into `statement`); a caret inside a masked value goes to the
// start of its ***.  The scan forgives what the parser would refuse
// (an unterminated string, a bad escape), since those statements fail too.
MaskedStatement maskCredentialFlags(std::string_view statement, size_t caret);

}  // namespace xophost
