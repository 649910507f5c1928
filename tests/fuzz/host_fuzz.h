// A host state for the fuzz targets: no plug-in, but an operation with the
// netfetch template whose execute function checks the record it is handed,
// and a function that runs statements as xophost runs them.
#pragma once

#include <string>
#include <string_view>

namespace hostfuzz {

// Runs the statements in a fresh scope that already holds a few variables
// and waves (s, v, txt, num, nul); every error must be a host error with a
// position inside the source.  Aborts on anything else.
void runStatements(std::string_view source);

}  // namespace hostfuzz
