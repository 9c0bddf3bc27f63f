// What the socket jobs would do with a connection, for tests.
#include "KLTestSocketJobs.h"

#include "network/kltransceiver/KLConnectionPhase.h"
#include "network/kltransceiver/KLTransceiverConnection.h"

bool testReceiveJobReads(const KLTransceiverConnection& connection)
{
    // An empty poll report stands for nothing polled, so the step comes from the connection's own
    // facts alone.
    const KLReceiveStep step = decideReceive(connection.facts(), KLPollReport{}).step;
    return step == KLReceiveStep::Watch || step == KLReceiveStep::Read;
}

bool testSendJobWrites(const KLTransceiverConnection& connection)
{
    const KLSendStep step = decideSend(connection.facts(), KLPollReport{});
    // Only these three steps count as work; any other step means the send job would leave the
    // connection alone.
    return step == KLSendStep::Watch || step == KLSendStep::Write || step == KLSendStep::FinishOutput;
}
