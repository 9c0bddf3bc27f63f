// KLBodyKeeper: where the body of a received request goes as it arrives when
// the message does not keep it in memory: dropped (no answer reads it; only
// an url-encoded body's form fields are counted, so that a body with too
// many is still refused) or spooled (written to a file, which holds a
// descriptor and bytes of the file budgets until the message ends). It also
// holds the memory budget's reservation of a body kept in memory. A message
// has one only once its header check chose where the body goes.
//
// Threads: used under the owning message's header lock.
#pragma once

#include "core/KLStringBuf.h"
#include "network/http/KLBodyBudget.h"
#include "platform/KLPlatformFiles.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class KLBodyKeeper {
public:
    enum class Keeping : std::uint8_t { Memory, Drop, Spool };
    // What take did with the input.
    enum class Taken : std::uint8_t { Part, Whole, NotSpooled };

    // Drops the body; counts its form fields when countFields is set.
    void drop(bool countFields);
    // Spools the body to the file, which is open.
    void spool(klplatform::KLOpenDescriptor file, KLBodyReservation descriptor, KLBodyReservation bytes);
    // The memory a body kept in memory takes from its budget.
    void holdReservation(KLBodyReservation reservation);

    Keeping keeping() const { return keeping_; }
    // The spool file (read from its start), or -1.
    int spooledFile() const { return spool_.get(); }
    // The form fields of a dropped url-encoded body counted so far.
    std::size_t droppedFields() const { return droppedFields_; }

    // Takes from the input what belongs to a dropped or spooled body of that
    // length, and gives the input's storage back while the body goes on:
    // Part while bytes of it are still to come, Whole once all came (what
    // follows it stays in the input), NotSpooled when the file refused them.
    Taken take(KLStringBuf& in, std::uint64_t length);

private:
    void countDroppedFields(std::string_view bytes);

    Keeping keeping_ = Keeping::Memory;
    std::uint64_t taken_ = 0;
    klplatform::KLOpenDescriptor spool_;
    KLBodyReservation spoolDescriptor_;
    KLBodyReservation spoolBytes_;
    KLBodyReservation memory_;
    // Form fields of a dropped url-encoded body, counted as it goes by.
    bool countFields_ = false;
    bool pieceHasValue_ = false;
    std::size_t droppedFields_ = 0;
};
