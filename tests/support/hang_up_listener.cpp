/*
 * Keeps the first connection's head, stored before the count rises and read after the peer's
 * thread has been stopped.
 */
#include "tests/support/hang_up_listener.h"

namespace testsupport {

HangUpListener::HangUpListener()
    : peer_([this](int client) {
          std::string head = readRequestHead(client);
          if (connections_ == 0) firstHead_ = head;
          ++connections_;
      }) {}

std::string HangUpListener::firstHead() {
    peer_.stop();
    return firstHead_;
}

}  // namespace testsupport
