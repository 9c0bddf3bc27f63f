#include "core/KLGlobals.h"

#include <gtest/gtest.h>

#include "support/KLNameFormat.h"

#include <string>

TEST(KLGlobals, ProcessWideObjectsAreReadyBeforeMain)
{
    EXPECT_TRUE(emptyText.empty());
    EXPECT_TRUE(isTimeStampedName(commonErrorId(), "__commonError")) << commonErrorId();
    EXPECT_EQ(&commonErrorId(), &commonErrorId());
    EXPECT_TRUE(isTimeStampedName(jobNameGenerator.next(), "_job*"));
    EXPECT_TRUE(isTimeStampedName(joinedTaskNameGenerator.next(), "joinedtask*"));
    EXPECT_NO_THROW(globalLogger.writeLine(1, "bound at port number 1"));
    EXPECT_TRUE(globalCombinedTask.post("nobody", KLJobMessage("nobody", 8, "")));
}
