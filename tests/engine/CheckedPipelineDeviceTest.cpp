// A checked pipeline in the device's shell: each stage's status, and what each stage wrote to its error output kept
// whole, however the stages' writes fall in time (tar tells its total in two writes, while openssl warns beside it).
#include "engine/CheckedPipeline.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(CheckedPipeline, EachStagesErrorsStayWholeAndEachStatusIsRead) {
    // The first stage writes its line in two pieces with a pause between; the second writes a line of its own in
    // that pause.
    const PipelineOutcome outcome = runCheckedPipeline({
        "printf 'Total bytes written: ' >&2; sleep 0.3; printf '20480 (20KiB)\\n' >&2; echo data",
        "sleep 0.1; printf 'WARNING : deprecated key derivation used.\\n' >&2; cat",
        "cat > /dev/null; (exit 3)",
    });
    ASSERT_TRUE(outcome.ran);
    EXPECT_NE(outcome.errors.find("Total bytes written: 20480 (20KiB)\n"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("WARNING : deprecated key derivation used.\n"), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.failedStage, 2u);
    EXPECT_EQ(outcome.failedStatus, 3);

    const PipelineOutcome judged = runCheckedPipeline({"(exit 1)", "cat"}, [](const std::string&, int status) {
        return status <= 1;
    });
    EXPECT_TRUE(judged.succeeded()) << "the judge accepts the first stage's status";
    EXPECT_TRUE(judged.errors.empty()) << judged.errors;
}

} // namespace
} // namespace tessaly
