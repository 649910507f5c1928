// The platform's protected store for the saved proxy credentials ("user:password"),
// with the proxy they were saved for beside them (never part of the secret).
// One entry belongs to this plug-in: the Secret Service on Linux, the Keychain
// on macOS, the Credential Manager on Windows.  Called on the host's main
// thread only.
#pragma once

#include <string>
#include <string_view>

namespace credentialstore {

enum ReadResult { Found, Missing, Unreachable };

// Reads the saved credentials into `text` and the proxy recorded with them
// into `proxy` (empty for an entry written before the proxy was recorded):
// Found, or Missing when none are saved (both empty), or Unreachable when
// the store cannot be reached (no session bus, locked, refused, no answer
// in time; both empty).  Never blocks for long.
ReadResult read(std::string& text, std::string& proxy);

// Replaces the saved credentials with `text`, recorded as saved for `proxy`;
// an empty text removes the entry.  False when the store cannot be reached
// or refuses the change.
bool save(std::string_view text, std::string_view proxy);

}  // namespace credentialstore
