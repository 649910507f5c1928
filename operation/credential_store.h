// The platform's protected store for the saved proxy credentials ("user:password").
// One entry belongs to this plug-in: the Secret Service on Linux, the Keychain
// on macOS, the Credential Manager on Windows.  Called on the host's main
// thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace credentialstore {

// The saved credentials; nothing when none are saved or the store cannot be
// reached (no session bus, locked, refused).  Never blocks for long.
std::optional<std::string> read();

// Replaces the saved credentials with `text`; an empty text removes the entry.
// False when the store cannot be reached or refuses the change.
bool save(std::string_view text);

}  // namespace credentialstore
