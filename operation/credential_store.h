// The platform's protected store for the saved proxy credentials ("user:password").
// One entry belongs to this plug-in: the Secret Service on Linux, the Keychain
// on macOS, the Credential Manager on Windows.  Called on the host's main
// thread only.
#pragma once

#include <string>
#include <string_view>

namespace credentialstore {

enum ReadResult { Found, Missing, Unreachable };

// Reads the saved credentials into `text`: Found, or Missing when none are
// saved (text empty), or Unreachable when the store cannot be reached (no
// session bus, locked, refused, no answer in time; text empty).  Never
// blocks for long.
ReadResult read(std::string& text);

// Replaces the saved credentials with `text`; an empty text removes the entry.
// False when the store cannot be reached or refuses the change.
bool save(std::string_view text);

}  // namespace credentialstore
