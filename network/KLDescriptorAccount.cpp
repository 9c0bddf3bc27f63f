// KLDescriptorAccount: one KLBodyBudget whose total covers the accepted
// sockets as well.
#include "network/KLDescriptorAccount.h"

#include "network/KLSocketIPvx.h"
#include "network/http/KLHttpLimits.h"
#include "platform/KLPlatformSocket.h"

#include <algorithm>

KLDescriptorAccount& KLDescriptorAccount::shared()
{
    // Never destroyed: connections and cached files of any thread give back
    // to it until the very end of the process.
    static KLDescriptorAccount* const account =
        new KLDescriptorAccount(KLHttpLimits::descriptorAccountFor(klplatform::descriptorLimit()));
    return *account;
}

KLDescriptorAccount::KLDescriptorAccount(std::uint64_t capacity, bool countSockets)
    : units_(std::make_shared<KLBodyBudget>(capacity, nullptr,
                                            countSockets ? KLBodyBudget::Outside([] {
                                                return static_cast<std::uint64_t>(
                                                    std::max(0, KLSocketIPvx::liveAcceptedSockets()));
                                            })
                                                         : KLBodyBudget::Outside()))
{}
