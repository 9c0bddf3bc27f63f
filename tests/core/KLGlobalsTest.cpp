#include "core/KLGlobals.h"

#include <gtest/gtest.h>

#include "support/KLNameFormat.h"

#include <sstream>
#include <string>

TEST(KLGlobals, ProcessWideObjectsAreReadyBeforeMain)
{
    EXPECT_TRUE(emptyText.empty());
    EXPECT_TRUE(isTimeStampedName(commonErrorId(), "__commonError")) << commonErrorId();
    // Made once: the names made since do not change it.
    const std::string errorId = commonErrorId();
    EXPECT_TRUE(isTimeStampedName(jobNameGenerator.next(), "_job*"));
    EXPECT_TRUE(isTimeStampedName(joinedTaskNameGenerator.next(), "joinedtask*"));
    EXPECT_EQ(commonErrorId(), errorId);
    // The logger writes whole lines through the channel it is given.
    std::ostream& before = globalLogger.channel(1);
    std::ostringstream log;
    globalLogger.setChannel(1, log);
    globalLogger.writeLine(1, "bound at port number 1");
    globalLogger.setChannel(1, before);
    EXPECT_EQ(log.str(), "bound at port number 1\n");
    EXPECT_TRUE(globalCombinedTask.post("nobody", KLJobMessage("nobody", KLJobMessageInputWaiting, "")));
}
