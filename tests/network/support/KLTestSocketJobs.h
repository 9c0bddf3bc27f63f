// What the socket jobs would do with a connection now, asked the way they ask
// (decideReceive, decideSend on its facts, nothing polled), for tests that
// drive a connection by hand in their place.
#pragma once

class KLTransceiverConnection;

// The receive job watches the connection or reads it: reading has not paused.
bool testReceiveJobReads(const KLTransceiverConnection& connection);
// The send job has something to do for it: write, wait for room, or finish a
// closing connection's output.
bool testSendJobWrites(const KLTransceiverConnection& connection);
