// KLBodyKeeper: a request body dropped or written to a file as it arrives,
// so that neither takes the memory of the whole body.
#include "network/http/KLBodyKeeper.h"

#include "core/KLPeerLines.h"

#include <algorithm>
#include <string>
#include <utility>

void KLBodyKeeper::drop(bool countFields)
{
    keeping_ = Keeping::Drop;
    countFields_ = countFields;
}

void KLBodyKeeper::spool(klplatform::KLOpenDescriptor file, KLBodyReservation descriptor, KLBodyReservation bytes)
{
    keeping_ = Keeping::Spool;
    spool_ = std::move(file);
    spoolDescriptor_ = std::move(descriptor);
    spoolBytes_ = std::move(bytes);
}

void KLBodyKeeper::holdReservation(KLBodyReservation reservation)
{
    memory_ = std::move(reservation);
}

void KLBodyKeeper::countDroppedFields(std::string_view bytes)
{
    // As the forms count a body in memory: a piece between "&" separators is
    // a field when it holds "=".
    for (char c : bytes) {
        if (c == '&') {
            droppedFields_ += pieceHasValue_ ? 1 : 0;
            pieceHasValue_ = false;
        } else if (c == '=') {
            pieceHasValue_ = true;
        }
    }
}

KLBodyKeeper::Taken KLBodyKeeper::take(KLStringBuf& in, std::uint64_t length)
{
    const std::uint64_t taken = std::min<std::uint64_t>(in.unreadSize(), length - taken_);
    if (taken > 0) {
        const char* start = in.readPointer();
        if (keeping_ == Keeping::Spool) {
            std::string problem;
            if (!klplatform::appendToFile(spool_.get(), start, taken, &problem)) {
                printPeerLine(KLPeerLine::BodyNotSpooled, "request body not kept in a file: " + problem);
                return Taken::NotSpooled;
            }
        } else if (countFields_) {
            countDroppedFields(std::string_view(start, taken));
        }
        in.pubseekoff(static_cast<std::streamoff>(taken), std::ios_base::cur, std::ios_base::in);
        taken_ += taken;
    }
    if (taken_ < length) {
        // Nothing of it stays: the buffer gives its storage back.
        in.reset();
        return Taken::Part;
    }
    if (countFields_ && pieceHasValue_) {
        ++droppedFields_;
        pieceHasValue_ = false;
    }
    return Taken::Whole;
}
