// KLTLSSession: the TLS state of one connection over one non-blocking socket
// descriptor. Every step returns at once: a step that needs the socket to
// become readable or writable says so, and the caller repeats it when the
// socket is ready. Nothing here ever waits on the network.
// Used by one thread at a time (the owner serialises the receive and the send
// job); the descriptor is not owned.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct ssl_st;
class KLTLSContext;

// The outcome of one TLS step.
enum class KLTLSStatus {
    ok,        // the step completed (bytes moved, handshake finished)
    wantRead,  // repeat when the socket is readable
    wantWrite, // repeat when the socket is writable
    closed,    // the peer ended its side (a close notice, or the end of the socket)
    failed     // protocol or socket error: the connection is unusable
};

// What the first bytes a peer sent to a TLS server say, before any TLS
// object is made for it.
enum class KLTLSRecordStart {
    incomplete, // a record header is not whole yet (and nothing in it is wrong)
    handshake,  // a whole header of a handshake record
    notTLS      // no TLS client starts so: the connection may be closed at once
};

class KLTLSSession {
public:
    // The size of a record's header: its type, version and length.
    static constexpr std::size_t recordHeaderSize = 5;

    // Judges the first bytes of a connection (at most recordHeaderSize of
    // them are looked at): a client's first record is a handshake record of
    // a 3.x version whose length is neither 0 nor above what a record may
    // carry.
    static KLTLSRecordStart judgeRecordStart(std::string_view firstBytes);

    // Binds a new TLS object to the descriptor; raises KLException "Error
    // getting SSL context" (450) when the object cannot be made (also
    // without a context). Writes may complete in part, and a repeated write
    // may come from a buffer at another address. alreadyRead: what the
    // peer sent that was taken from the socket before (its first record's
    // header); the TLS object reads it first, then the socket.
    KLTLSSession(const KLTLSContext* context, int descriptor, bool serverSide,
                 std::string_view alreadyRead = std::string_view());
    ~KLTLSSession();
    KLTLSSession(const KLTLSSession&) = delete;
    KLTLSSession& operator=(const KLTLSSession&) = delete;

    // Client side only, before the first handshake step: names the host for
    // the server-name extension and requires the peer's certificate to be
    // issued for it.
    void expectPeerName(const std::string& host);

    // One handshake step (accept on the server side, connect on the client
    // side); ok once the handshake has completed. The first step must come
    // before any read or write; reads and writes then continue an unfinished
    // handshake as needed.
    KLTLSStatus handshake();

    // One read of at most capacity bytes into buffer; got is the number of
    // bytes read (above 0 only with ok).
    KLTLSStatus read(char* buffer, std::size_t capacity, std::size_t& got);

    // One write of at most length bytes; written is the number taken (above
    // 0 only with ok). A write after wantRead/wantWrite must offer the same
    // bytes again. Zero bytes are never handed to the TLS library (which
    // takes them as an error): the result is ok with nothing written.
    KLTLSStatus write(const char* bytes, std::size_t length, std::size_t& written);

    // True when decrypted bytes are waiting inside the TLS object, which a
    // readiness wait on the socket cannot see. Part of a record is not: it
    // needs the socket to bring the rest.
    bool hasPending() const;

    // True once the handshake has completed.
    bool handshakeDone() const;

    // Called, on the thread of the step, each time the handshake moves on
    // past the peer's first message: as a whole message of the peer is taken
    // (never for an unfinished record) and before each message of ours is
    // written, so that the mark is there before the peer can answer it; and
    // once more when the handshake completes. Set before the first step.
    void onHandshakeProgress(std::function<void()> listener);

    // Sends the close notice (once, after a completed handshake), without
    // waiting for the peer's. Reads may go on afterwards.
    void shutdown();

private:
    KLTLSStatus classify(int result) const;
    // Once the bytes read before the session are all taken, binds its
    // reading side to the socket; true when it did so now.
    bool readFromSocketOnceTaken();
    // The status of a read or write that returned result; count gets the
    // bytes moved.
    KLTLSStatus transferred(int result, std::size_t& count) const;

    // The library's report of a handshake event (its info callback).
    static void reportProgress(const ssl_st* ssl, int where, int value);

    ssl_st* ssl_; // owned; freed by the destructor
    std::function<void()> progressListener_;
    int descriptor_;
    bool serverSide_;
    // Reading from a memory buffer holding alreadyRead, not yet the socket.
    bool readsFirstBytes_ = false;
};
