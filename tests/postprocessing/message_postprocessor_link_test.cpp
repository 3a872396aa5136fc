/*
 * Checks that MessagePostprocessorLink loads tensor post-processor declarations from the JSON file
 * in a postprocessors folder, starts a process for each declaration, and sends a tensor set to
 * that process and back. The "scale" declaration runs the harness program in tensor-scale mode,
 * which doubles each value, so {1.5, -2} comes back as {3, -4}. The "slow" declaration delays its
 * answer by 1000 ms against a 100 ms timeout, so its exchange returns null and logs a warning. The
 * test waits until every process reports ready before it sends anything.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "eventually.h"
#include "inference/external_process.h"
#include "postprocessing/message_postprocessor_link.h"
#include "processor_harness.h"
#include "runtime_fixtures.h"
#include "scoped_temp_directory.h"
#include "time_factor.h"

namespace vyai::test {
namespace {

// The post-processing pipeline's link reaches a declared tensor post-processor through its
// process: the reply's tensors come back as a new set.
TEST(MessagePostprocessorLinkTest, TensorExchangeGoesThroughTheDeclaredProcess)
{
    CapturedLog log;
    ScopedTempDirectory root;
    std::filesystem::create_directories(root.path() / "postprocessors");
    // Only scale's TimeoutMs goes through the time factor; slow keeps a fixed 100 ms, which stays
    // below its fixed 1000 ms delay.
    std::ofstream(root.path() / "postprocessors" / "external_postprocessors.json")
        << R"([{"Name": "scale", "Command": ")" << processorProgram()
        << R"(", "Config": {"mode": "tensor-scale"}, "Schedule": "TENSOR", "TimeoutMs": )"
        << scaled(std::chrono::milliseconds(5000)).count() << "},"
        << R"({"Name": "slow", "Command": ")" << processorProgram()
        << R"(", "Config": {"mode": "delay", "delay-ms": "1000"}, "Schedule": "TENSOR", "TimeoutMs": 100}])";
    MessagePostprocessorLink link;
    auto declarations = link.loadDeclarations((root.path() / "postprocessors").string());
    // log.text() is printed so that a declaration that failed to load shows why.
    ASSERT_EQ(declarations.count("scale"), 1u) << log.text();
    // Requests before a child announced itself go on without it.
    for (const auto& [name, declaration]: declarations)
        ASSERT_TRUE(eventually([&] { return declaration.process->isReady(); })) << name;

    pipeline_stage_parameters_t stage;
    InferenceInput_t input;
    input.stage = &stage;
    input.timestamp = 5;
    input.device = std::make_shared<DeviceAgentDetails_t>(DeviceAgentDetails_t{"cam", "cam"});
    // One float tensor named "scores" with shape {1, 2}, holding the bytes of the two values.
    const TensorSetPtr tensors = runtime_fixtures::makeTensorSet(
        {{"scores", TensorDataType_Float, {1, 2}, runtime_fixtures::toBytes(std::vector<float>{1.5f, -2.0f})}});
    Timer timer("test");
    // The reply is a separate set: the name "scores" survives the round trip while the values come
    // back doubled.
    const TensorSetPtr reply = link.exchangeTensors(declarations.at("scale"), input, tensors.get(), timer);
    ASSERT_TRUE(reply) << log.text();
    ASSERT_EQ(reply->count, 1);
    EXPECT_STREQ(reply->tensors[0].name, "scores");
    EXPECT_EQ(runtime_fixtures::floatsOf(reply->tensors[0]), (std::vector<float>{3.0f, -4.0f}));
    EXPECT_TRUE(log.contains("Waiting for response from postprocessor scale\n"));
    EXPECT_TRUE(log.contains("Received response from postprocessor scale\n"));

    // Run after the scale exchange, with the same input and timer, so it checks that one slow
    // process does not affect a finished exchange.
    EXPECT_FALSE(link.exchangeTensors(declarations.at("slow"), input, tensors.get(), timer));
    EXPECT_TRUE(log.contains("Warning: No response from objects postprocessor (processor slow, 1 times)"));
    declarations.clear(); // stops the process before the folder goes
}

} // namespace
} // namespace vyai::test
