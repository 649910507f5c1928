// The form step: a text wave's first half gives the field names, its second
// half the contents, and libcurl's form interface sends them as
// multipart/form-data.  The form points into the token strings, so the
// executor frees the form before it destroys the tokens.
#include "operation/form.h"

#include <cstring>
#include <exception>
#include <limits>

#include "operation/curl_options.h"
#include "operation/params.h"

namespace {

constexpr size_t kOffsetSize = sizeof(int64_t);

int64_t offsetAt(const char* table, size_t index) {
    int64_t value;
    // The block makes no promise about alignment.
    std::memcpy(&value, table + index * kOffsetSize, kOffsetSize);
    return value;
}

// The byte count of the offset table for n elements, or 0 when n+1 offsets
// cannot even be counted in memory.
size_t offsetTableSize(int64_t n) {
    constexpr auto kMaxOffsets = std::numeric_limits<size_t>::max() / kOffsetSize;
    if (static_cast<uint64_t>(n) >= kMaxOffsets) return 0;
    return (static_cast<size_t>(n) + 1) * kOffsetSize;
}

// True when the offsets never go down and the elements they describe fit in
// the `available` bytes behind the table.
bool offsetsFit(const char* table, int64_t n, size_t available) {
    for (int64_t i = 0; i < n; ++i) {
        if (offsetAt(table, i + 1) < offsetAt(table, i)) return false;
    }
    // Ascending signed values: their difference is exact in unsigned arithmetic.
    uint64_t total =
        static_cast<uint64_t>(offsetAt(table, n)) - static_cast<uint64_t>(offsetAt(table, 0));
    return total <= available;
}

void disposeBlock(Handle block) {
    if (block != nullptr) DisposeHandle(block);
}

// Reads the n (> 0) elements of a text block of `size` bytes.  Throws
// std::bad_alloc when memory is exhausted.
int textBlockToTokens(const char* block, size_t size, int64_t n, std::vector<std::string>& tokens) {
    const size_t tableSize = offsetTableSize(n);
    if (tableSize == 0 || block == nullptr || size < tableSize) return kCorruptTextBlockError;
    if (!offsetsFit(block, n, size - tableSize)) return kCorruptTextBlockError;
    tokens.reserve(static_cast<size_t>(n));
    const char* read = block + tableSize;
    for (int64_t i = 0; i < n; ++i) {
        const auto length = static_cast<size_t>(offsetAt(block, i + 1) - offsetAt(block, i));
        tokens.emplace_back(read, length);
        read += length;
    }
    return 0;
}

int readTextWave(waveHndl wave, std::vector<std::string>& tokens, Handle& block) {
    if (wave == nullptr) return NOWAV;
    if (WaveType(wave) != TEXT_WAVE_TYPE) return EXPECTED_TEXT_WAVE;
    const int64_t n = WavePoints(wave);
    tokens.clear();
    if (int err = GetTextWaveData(wave, 2, &block)) return err;
    if (n <= 0) return 0;
    if (block == nullptr) return kCorruptTextBlockError;
    return textBlockToTokens(*block, GetHandleSize(block), n, tokens);
}

// Adds one field whose name and contents point into the tokens.
int addField(FormList& form, const std::string& name, const std::string& contents) {
    const CURLFORMcode added =
        curl_formadd(&form.first, &form.last, CURLFORM_PTRNAME, name.data(), CURLFORM_NAMELENGTH,
                     static_cast<long>(name.size()), CURLFORM_PTRCONTENTS, contents.data(),
                     CURLFORM_CONTENTSLENGTH, static_cast<long>(contents.size()), CURLFORM_END);
    if (added == CURL_FORMADD_OK) return 0;
    // Anything else but memory is a name libcurl cannot carry: it refuses
    // names holding a NUL byte.  Sending the form without the field would
    // lose it silently.
    return added == CURL_FORMADD_MEMORY ? NOMEM : kFormFieldRefusedError;
}

}  // namespace

int textWaveToTokens(waveHndl wave, std::vector<std::string>& tokens) {
    Handle block = nullptr;
    int err;
    try {
        err = readTextWave(wave, tokens, block);
    } catch (const std::exception&) {  // bad_alloc, or a reserve beyond max_size
        err = NOMEM;
    }
    if (err != 0) tokens.clear();
    disposeBlock(block);
    return err;
}

int formStep(waveHndl wave, CURL* curl, std::vector<std::string>& tokens, FormList& form) {
    if (int err = textWaveToTokens(wave, tokens)) return err;
    const size_t count = tokens.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        if (int err = addField(form, tokens[i], tokens[count + i])) return err;
    }
    return setOption(curl, CURLOPT_HTTPPOST, form.first);
}
