// The saved proxy credentials as this host session knows them.  The
// credential store is asked at most once per session: again only after /S
// has replaced them, after message 1, or, when a read failed (the store out
// of reach), at most once a minute.  The text is kept in the plug-in's
// memory, with the proxy it was saved for, and both are wiped when they are
// replaced and at message 12.  Main thread only.
#pragma once

#include <string>
#include <string_view>

namespace savedcredentials {

// The saved credentials, "" when none are saved or the store cannot be read.
const std::string& current();

// The proxy recorded with current(), "" when the entry records none.
const std::string& proxy();

// Saves `text` in the store as saved for `proxy` (an empty text removes the
// entry) and keeps both; false, with nothing changed, when the store refuses.
bool replace(std::string_view text, std::string_view proxy);

// Wipes what is kept; the next current() asks the store again.
void forget();

}  // namespace savedcredentials

// The platform's protected store for the saved proxy credentials ("user:password"),
// with the proxy they were saved for beside them (never part of the secret).
// One entry belongs to this plug-in: the Secret Service on Linux, the Keychain
// on macOS, the Credential Manager on Windows.  Called on the host's main
// thread only.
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
