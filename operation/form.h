// Form fields from a text wave: the wave's elements as byte strings.
#pragma once

#include <string>
#include <vector>

#include "operation/params.h"

// Replaces the content of `tokens` with the elements of the text wave, in the
// order of its text block.  Returns 0, NOWAV for a null wave,
// EXPECTED_TEXT_WAVE for a numeric one, GetTextWaveData's code, NOMEM when
// memory is exhausted, or kCorruptTextBlockError for a block that does not
// hold what its offset table claims.  The block is always disposed.
int textWaveToTokens(waveHndl wave, std::vector<std::string>& tokens);
