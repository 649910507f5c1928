#include "operation/saved_credentials.h"

#include <chrono>

#include "operation/credential_store.h"

namespace savedcredentials {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRetryAfter = std::chrono::minutes(1);

enum class State { Unread, Read, Failed };

State state = State::Unread;
std::string kept;
Clock::time_point failedAt;

// Zeroes the bytes through a volatile pointer, so that the compiler cannot
// drop the stores as dead (what explicit_bzero does, on every platform).
void wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

void keep(std::string& text) {
    wipe(kept);
    kept.swap(text);  // no copy of the bytes is left behind
    state = State::Read;
}

}  // namespace

const std::string& current() {
    if (state == State::Read) return kept;
    if (state == State::Failed && Clock::now() - failedAt < kRetryAfter) return kept;
    std::string text;
    switch (credentialstore::read(text)) {
        case credentialstore::Found:
        case credentialstore::Missing:
            keep(text);
            break;
        case credentialstore::Unreachable:
            wipe(text);
            wipe(kept);
            state = State::Failed;
            failedAt = Clock::now();
            break;
    }
    return kept;
}

bool replace(std::string_view text) {
    std::string copy(text);  // made first: once the store has it, nothing may fail
    if (!credentialstore::save(text)) {
        wipe(copy);
        return false;
    }
    keep(copy);
    return true;
}

void forget() {
    wipe(kept);
    kept.shrink_to_fit();
    state = State::Unread;
}

}  // namespace savedcredentials
