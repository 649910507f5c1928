// The socket calls the tests' own peers make, the same on Linux and
// Windows (Winsock wants its set-up first, has its own calls to close and
// wait, and hands out SOCKET values, which the tests keep in an int as
// Linux does: Windows socket handles are small numbers).
#pragma once

#include <cstddef>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace testsupport {

#ifdef _WIN32
using socklen_t = int;
#endif

// A stream socket that child processes do not inherit; -1 when none.
int streamSocket();
void closeSocket(int fd);

// Ends both directions of a connection: a receive waiting on it returns.
void shutDown(int fd);

// A connection to this port of 127.0.0.1; -1 when none can be made.
int connectToLoopback(int port);

// The next connection on a listening socket, not inherited by child
// processes either; -1 once the listener is stopped.
int acceptClient(int listener);
// Stops a thread that accepts on `listener`: wakes its accept, waits for
// the thread and closes the listener.
void stopAccepting(int listener, std::thread& acceptor);
// Whether a connection waits to be accepted, right now.
bool connectionWaiting(int listener);

// recv and send; what they return, -1 on an error.
long receiveSome(int fd, char* buffer, size_t size);
long sendSome(int fd, const char* bytes, size_t size);
// Sends all of `bytes` or stops at the first error.
void sendAll(int fd, std::string_view bytes);
// How many sockets the process has open.
int openSocketCount();

// Makes a receive give up after this many seconds without data.
void setReceiveTimeout(int fd, int seconds);

}  // namespace testsupport
