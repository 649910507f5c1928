// libcurl's global state, owned by the plug-in's shell: set up at start-up
// and on message 1, released on message 12.
#pragma once

// Sets the state up if nothing holds it, as after message 12; the next
// message 12 releases it.  Called before each call's curl_easy_init, which
// would otherwise set it up itself where no clean-up ever releases it.
// Returns curl_global_init's code, 0 when it was set up already.  Safe to
// call from any thread.
int ensureCurlGlobalState();
