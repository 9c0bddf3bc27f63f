// Raw socket helpers for tests that play the peer byte by byte: a connected
// pair of local sockets, and loopback TCP clients with bounded waits.
#pragma once

#include <chrono>
#include <string>

// Makes a connected pair of stream sockets, both non-blocking and close-on-exec.
void testSocketPair(int descriptors[2]);
void testClose(int descriptor);
// Ends the sending side only: the peer reads the end of input.
void testShutdownWrite(int descriptor);
// Closes a TCP socket with a reset instead of an orderly end.
void testReset(int descriptor);

// Connects to 127.0.0.1 at the port; -1 on failure. The socket is blocking.
// A receive buffer size above 0 is set before connecting, so the peer's
// window stays that small.
int testConnect(unsigned port, int receiveBuffer = 0);
// Writes all bytes (blocking socket); false on failure.
bool testSendAll(int descriptor, const std::string& bytes);
// Writes what a non-blocking socket takes now; the number of bytes written.
std::size_t testSendSome(int descriptor, const char* bytes, std::size_t length);
// Reads what is there now from a non-blocking socket (nothing when none).
std::string testReceiveSome(int descriptor);
// Reads until the peer closes or the wait runs out; the bytes read.
std::string testReceiveUntilClosed(int descriptor, std::chrono::milliseconds limit);
// Sends the bytes on a new connection to the port and reads until the peer
// closes or the wait runs out; the bytes read (a failed connect fails the
// test and reads nothing).
std::string testExchange(unsigned port, const std::string& bytes, std::chrono::milliseconds limit);
// Reads until the bytes read contain the text or the wait runs out.
std::string testReceiveUntil(int descriptor, const std::string& text, std::chrono::milliseconds limit);
// Sends the bytes one at a time, one every interval, over and over, until
// the peer ends the connection (true) or the wait runs out (false). With a
// clock step, the process's steady clock moves that far after each byte:
// a deadline far off is reached while the peer keeps sending.
bool testTrickleUntilClosed(int descriptor, const std::string& bytes, std::chrono::milliseconds interval,
                            std::chrono::milliseconds limit, std::chrono::nanoseconds clockStep = {});
// Reads once, at most maximum bytes, waiting for them up to limit; empty at
// the end of input, on failure or when nothing came.
std::string testReceiveOnce(int descriptor, std::size_t maximum, std::chrono::milliseconds limit);
// Waits until the socket is readable (or the wait runs out).
bool testWaitReadable(int descriptor, std::chrono::milliseconds limit);
// Puts a socket into non-blocking mode.
void testSetNonBlocking(int descriptor);
// Shrinks a socket's send buffer, so that writes soon have to wait.
void testShrinkSendBuffer(int descriptor, int bytes);
// The descriptor of this process that is the other end of the loopback
// connection (a server in the test's own process); -1 when none is.
int testOtherEnd(int descriptor);
