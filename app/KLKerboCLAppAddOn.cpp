// KLKerboCLAppAddOn: the "quit" word loop.
#include "app/KLKerboCLAppAddOn.h"

#include "app/KLAppViewportBaseKerboOneTwo.h"

#include <string>

KLKerboCLAppAddOn::KLKerboCLAppAddOn(KLAppViewportBaseKerboOneTwo* viewport, int, char**, std::istream& input,
                                     std::function<void()> waitAfterInputEnds)
    : viewport_(viewport), input_(input), waitAfterInputEnds_(std::move(waitAfterInputEnds))
{}

KLKerboCLAppAddOn::~KLKerboCLAppAddOn() = default;

bool KLKerboCLAppAddOn::processEvents()
{
    std::string word;
    while (word != "quit") {
        if (!(input_ >> word)) {
            // End of input or a read error: a failed read is never retried
            // (it would fail again at once). The servers keep running until
            // the program is asked to end from outside.
            if (waitAfterInputEnds_)
                waitAfterInputEnds_();
            break;
        }
    }
    done_ = true;
    return true;
}

void KLKerboCLAppAddOn::run()
{
    viewport_->run(false);
    while (!done_)
        processEvents();
    viewport_->shutdown();
}
