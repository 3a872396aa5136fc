// The manager loads the external processor declarations on a thread of its own.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "eventually.h"
#include "foundations/messaging_manager.h"
#include "processor_harness.h"
#include "road/inference_manager.h"
#include "scoped_temp_directory.h"

namespace vyai::test {
namespace {

TEST(ProcessorLoading, ManagerLoadsPreprocessorsWithoutHoldingItsCaller)
{
    CapturedLog log;
    ScopedTempDirectory root;
    std::filesystem::create_directories(root.path() / "preprocessors");
    std::ofstream(root.path() / "preprocessors" / "external_preprocessors.json")
        << "[{\"Name\": \"tcp\", \"Port\": 9}, {\"Name\": \"child\", \"Command\": \"" + processorProgram() + "\"}]";
    MessagingManager messages;
    InferenceManager manager(root.path().string(), "", messages);
    manager.initProcessors();
    std::shared_ptr<const ExternalPreprocessorMap> processors;
    EXPECT_TRUE(eventually([&] {
        processors = manager.externalPreprocessors();
        return !processors->empty();
    }));
    ASSERT_EQ(processors->size(), 2u);
    EXPECT_TRUE(processors->at("child").process);
}

// A release asks every processor to exit at once: children that ignore it end side by side,
// within one child's own exit wait, not one such wait after another.
TEST(ProcessorLoading, ReleaseEndsProcessorsThatIgnoreTheExitSideBySide)
{
    CapturedLog log;
    ScopedTempDirectory root;
    std::filesystem::create_directories(root.path() / "postprocessors");
    std::string declarations = "[";
    for (const char* name: {"a", "b", "c"})
    {
        declarations += std::string(declarations.size() > 1 ? ", " : "") + "{\"Name\": \"" + name + "\", \"Command\": \""
            + processorProgram() + "\", \"Config\": {\"mode\": \"ignore-termination\"}}";
    }
    std::ofstream(root.path() / "postprocessors" / "external_postprocessors.json") << declarations << "]";
    MessagingManager messages;
    auto manager = std::make_unique<InferenceManager>(root.path().string(), "", messages);
    manager->initProcessors();
    ASSERT_TRUE(eventually([&] { return manager->processorsLoaded(); }));
    ASSERT_EQ(manager->getExternalPostprocessors().size(), 3u) << log.text();
    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    // 2000 ms for the graceful exit, 1000 ms after the terminate, and 1 s for the rest.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000) + scaled(std::chrono::seconds(1)));
    EXPECT_EQ(log.count("ms of the exit request and was killed."), 3) << log.text();
}

} // namespace
} // namespace vyai::test
