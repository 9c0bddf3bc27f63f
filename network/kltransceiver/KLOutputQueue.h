// KLOutputQueue: everything that waits to be written on one connection, in
// the order it goes out: memory buffers and ranges of files. It appends, gathers (copies the next bytes, reading file
// ranges at their offset), consumes what went out, and writes its head to a
// socket: memory in one send, a large file range with sendfile (the memory
// ahead of it sent with the "more follows" hint), a small file read into the
// same send as the head before it.
//
// A file range comes with the descriptor its owner opened and checked, and
// only that descriptor's bytes are sent: nothing here opens a file by its
// name. A range of up to smallFile bytes is read into memory when it is
// appended and its descriptor closed at once; a longer one keeps its
// descriptor until it is consumed. Every queued byte counts in size(), a file
// range by the bytes it still has to send; openFiles() counts the
// descriptors held, which the owner bounds on its own.
//
// A file that ends before its range does (it shrank, or a read fails) cuts
// the queue short: the bytes of it that were found still go out, everything
// queued behind it is dropped, nothing appended later is taken, and
// cutShort() tells the owner, who closes the connection, so the peer sees a
// short answer and never the start of another one.
//
// A queue with nothing in it holds no storage: the room for its entries is
// made by the first append and given back once the last entry went out, so
// a kept-alive connection that waits for its next request costs nothing here.
//
// No lock: the owning connection guards it. Files are read by whoever
// gathers or writes.
#pragma once

#include "core/KLStringBuf.h"
#include "network/http/KLHttpLimits.h"
#include "platform/KLPlatformSocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KLSocketIPvx;

// A part of a file to send, from an open descriptor (owned by the queue once
// appended), and what the file keeps taken while the queue holds it open
// (a script answer's bytes in the disk budget).
struct KLFileRange {
    int descriptor = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::shared_ptr<void> hold;
};

class KLOutputQueue {
public:
    // Files up to this length are read into memory when they are appended
    // (and go out in the write of the bytes ahead of them); longer ones go
    // out with sendfile.
    static constexpr std::size_t smallFile = KLHttpLimits::smallFile;

    KLOutputQueue() = default;
    ~KLOutputQueue();
    KLOutputQueue(const KLOutputQueue&) = delete;
    KLOutputQueue& operator=(const KLOutputQueue&) = delete;

    // Text to build an answer's bytes in, with room for at least that many:
    // the storage of a buffer whose bytes this thread wrote out before, when
    // it kept one. An answer is usually made and written on its
    // connection's loop, so a kept-alive connection's answers take their
    // room from the one before instead of allocating it.
    static std::string spareText(std::size_t room);

    // Takes the buffer's unread bytes (its storage, not a copy); an empty
    // buffer queues nothing. Nothing is queued once the queue was cut short
    // (a given descriptor is closed).
    void append(std::unique_ptr<KLStringBuf> buffer);
    // The same for bytes in a string (an answer's head): taken as they are.
    void append(std::string text);
    // A range of length 0 queues nothing (and closes its descriptor); its
    // hold goes with the bytes queued last, when there are any.
    void appendFile(KLFileRange range);
    // Drops everything (closing every descriptor held).
    void clear();

    bool empty() const { return head_ == entries_.size(); }
    // Bytes waiting: memory, and what file ranges still have to send.
    std::uint64_t size() const { return size_; }
    // Files held open now.
    std::size_t openFiles() const { return openFiles_; }
    // A file ended before its range; the rest of the queue was dropped.
    bool cutShort() const { return cutShort_; }

    // Appends copies of the next bytes, from the head on, until text holds
    // maximum bytes; file ranges are read at their offset. Stops, when
    // stopAtLargeFile, before a file range longer than smallFile. Nothing is
    // consumed.
    void gather(std::string& text, std::size_t maximum, bool stopAtLargeFile = false);
    // Removes count bytes from the front, across entries.
    void consume(std::size_t count);

    // Writes what the socket takes now, at most about maximum bytes from the
    // head on: one send of the gathered memory (small files included), then,
    // when all of it went and a large file range is next, one sendfile of
    // that range. sent gets the bytes written. Done: all it tried went out
    // (also when nothing was queued); WouldBlock: the socket took less;
    // Failed: the socket failed. Never EndOfInput: a file that ended early
    // cuts the queue instead.
    klplatform::IoStatus write(KLSocketIPvx& socket, std::size_t maximum, std::size_t& sent);
    // Bytes of storage the queue keeps on the heap for its entries and for
    // gathering writes (queued buffers not counted): none once everything
    // queued went out.
    std::size_t storage() const;

private:
    struct Entry {
        // Memory: the bytes, of which those before read went out.
        std::string text;
        std::size_t read = 0;
        bool isFile = false;
        int descriptor = -1;
        std::uint64_t offset = 0;
        std::uint64_t left = 0;
        // Let go with the descriptor.
        std::shared_ptr<void> hold;
    };

    static std::uint64_t unread(const Entry& entry);
    // The entries still queued: entries_ from head_ on.
    std::size_t entryCount() const { return entries_.size() - head_; }
    Entry& at(std::size_t index) { return entries_[head_ + index]; }
    Entry& front() { return entries_[head_]; }
    Entry& back() { return entries_.back(); }
    void push(Entry entry);
    // Keeps the storage of a text whose bytes all went out for the calling
    // thread's next spareText, unless it keeps one already.
    static void keepSpare(std::string&& text);
    // The calling thread's spare room for entries; null once the thread's
    // own objects are gone (a queue let go as it ends).
    static std::vector<Entry>* spareEntries();
    // Room for entries: the calling thread's spare room when it has some.
    void makeRoom();
    // Gives the room of a queue that holds nothing back (to the calling
    // thread's spare room when that has none).
    void releaseRoom();
    // Drops the entry at the head (closing its file).
    void popFront();
    // Drops the entry at the tail (closing its file).
    void popBack();
    // Gives the entries' room back once none is left; moves the live ones
    // down once the finished ones before them take most of it.
    void compact();
    // Drops entries at the head that have nothing left.
    void dropFinishedHead();
    // Reads a small range into memory now (into the buffer at the tail when
    // there is one) and closes its descriptor; a file that ends early cuts
    // the queue after what it held.
    void appendSmallFile(KLFileRange range);
    // A file ended after `found` more bytes: the entry keeps only those and
    // everything behind it goes.
    void cutAt(std::size_t index, std::uint64_t found);
    void closeFile(Entry& entry);
    // write without giving the gathering storage back.
    klplatform::IoStatus writeHead(KLSocketIPvx& socket, std::size_t maximum, std::size_t& sent);

    // Finished entries before head_ wait for compact; the room is made by
    // the first push.
    std::vector<Entry> entries_;
    std::size_t head_ = 0;
    std::uint64_t size_ = 0;
    std::size_t openFiles_ = 0;
    bool cutShort_ = false;
    // Reused for the gathered writes of a burst; given back when the queue
    // is empty.
    std::string gathered_;
};
