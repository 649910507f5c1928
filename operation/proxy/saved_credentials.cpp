#include "operation/proxy/saved_credentials.h"

#include <chrono>

#include "operation/proxy/saved_credentials.h"

namespace savedcredentials {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRetryAfter = std::chrono::minutes(1);

enum class State { Unread, Read, Failed };

State state = State::Unread;
std::string kept;
std::string keptProxy;
Clock::time_point failedAt;

// Zeroes the bytes through a volatile pointer, so that the compiler cannot
// drop the stores as dead (what explicit_bzero does, on every platform).
void wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

void wipeKept() {
    wipe(kept);
    wipe(keptProxy);
}

void keep(std::string& text, std::string& proxy) {
    wipeKept();
    kept.swap(text);  // no copy of the bytes is left behind
    keptProxy.swap(proxy);
    state = State::Read;
}

void readIfDue() {
    if (state == State::Read) return;
    if (state == State::Failed && Clock::now() - failedAt < kRetryAfter) return;
    std::string text;
    std::string proxy;
    switch (credentialstore::read(text, proxy)) {
    case credentialstore::Found:
    case credentialstore::Missing: keep(text, proxy); break;
    case credentialstore::Unreachable:
        wipe(text);
        wipe(proxy);
        wipeKept();
        state = State::Failed;
        failedAt = Clock::now();
        break;
    }
}

}  // namespace

const std::string& current() {
    readIfDue();
    return kept;
}

const std::string& proxy() {
    readIfDue();
    return keptProxy;
}

bool replace(std::string_view text, std::string_view proxy) {
    // Copies made first: once the store has them, nothing may fail.
    std::string copy(text);
    std::string proxyCopy(text.empty() ? std::string_view() : proxy);
    if (!credentialstore::save(text, proxy)) {
        wipe(copy);
        return false;
    }
    keep(copy, proxyCopy);
    return true;
}

void forget() {
    wipeKept();
    kept.shrink_to_fit();
    keptProxy.shrink_to_fit();
    state = State::Unread;
}

}  // namespace savedcredentials
