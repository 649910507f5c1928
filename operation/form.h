// The form step (form.cpp): a multipart form whose fields come from a text
// wave, the wave's elements read as byte strings.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "operation/params.h"

// Multipart form of one call: libcurl's first and last item.
struct FormList {
    curl_httppost* first = nullptr;
    curl_httppost* last = nullptr;
};

// Builds the form from the /FORM wave and sets CURLOPT_HTTPPOST.  The form
// points into `tokens`; the executor frees it before the tokens go.
int formStep(waveHndl wave, CURL* curl, std::vector<std::string>& tokens, FormList& form);

// Replaces the content of `tokens` with the elements of the text wave, in the
// order of its text block.  Returns 0, NOWAV for a null wave,
// EXPECTED_TEXT_WAVE for a numeric one, GetTextWaveData's code, NOMEM when
// memory is exhausted, or kCorruptTextBlockError for a block that does not
// hold what its offset table claims.  The block is always disposed.
int textWaveToTokens(waveHndl wave, std::vector<std::string>& tokens);
