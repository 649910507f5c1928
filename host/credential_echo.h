// What the host shows of a statement that failed: the statement with its
// secrets shown as ***, so that credentials written into a script never
// reach the error report.  Masked, whatever the operation: the value of
// every /PASS and /PPAS flag, the password (or token) of a login written
// into a string literal ("http://user:***@host"), and the value of a
// header line in one that carries credentials ("Authorization: ***").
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
// (an offset into `statement`); a caret inside a masked part goes to the
// start of its ***.  The scan forgives what the parser would refuse
// (an unterminated string, a bad escape), since those statements fail too.
// Literals joined by '+' are read as the one text they make, escapes
// ("\x40") as the host reads them.
MaskedStatement maskStatementSecrets(std::string_view statement, size_t caret);

}  // namespace xophost
