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
