/*
 * Tests how the loaders turn JSON declaration files under a root folder's preprocessors and
 * postprocessors subfolders into maps of processors keyed by name. The fixture writes one
 * declaration file into a temporary root and captures the log. Each test writes a file, calls the
 * loader, then checks both the map and the logged lines. File-level faults load nothing, while a
 * faulty entry is skipped on its own and the rest still load. The last test reads a started
 * postprocessor's command line from /proc to see how its Config became arguments.
 */
#include "inference/external_processor_loader.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "inference/external_process.h"
#include "processor_harness.h"
#include "scoped_temp_directory.h"

namespace vyai::test {
namespace {

class DeclarationFiles: public ::testing::Test
{
protected:
    // Creates the subfolder first, because the stream would not create it. The temporary ofstream
    // is flushed and closed at the end of the statement, so the file is complete before any loader
    // reads it.
    void write(const char* folder, const char* file, const std::string& text)
    {
        std::filesystem::create_directories(m_root.path() / folder);
        std::ofstream(m_root.path() / folder / file) << text;
    }
    void writePre(const std::string& text) { write("preprocessors", "external_preprocessors.json", text); }
    void writePost(const std::string& text) { write("postprocessors", "external_postprocessors.json", text); }
    std::string root() const { return m_root.path().string(); }
    // Wraps the helper program's path in double quotes so it can be spliced into the JSON text as
    // a string value.
    std::string program() const { return "\"" + processorProgram() + "\""; }

    CapturedLog m_log;
    ScopedTempDirectory m_root;
};

TEST_F(DeclarationFiles, FileLevelFaultsLoadNothing)
{
    struct Case
    {
        const char* name;
        const char* text; //< null: no file
        const char* logged;
    };
    // Each case expects an empty map and its own log line. The empty array is well-formed JSON,
    // yet it still yields no processors and a count of zero.
    const Case cases[] = {
        {"missing", nullptr, "Notice: No external preprocessors configuration found at"},
        {"badJson", "[{\"Name\": \"a\",}]", "Error: Failed to parse external preprocessors JSON file"},
        {"notAnArray", "{\"Name\": \"a\"}", "Error: External preprocessors JSON root must be an array"},
        {"empty", "[]", "Initialized 0 external preprocessors"},
    };
    for (const Case& c: cases)
    {
        // Clears the previous case's file so the cases stay independent. The captured log is not
        // cleared, so each expected line must be one that only its own case writes.
        std::filesystem::remove_all(m_root.path() / "preprocessors");
        if (c.text)
            writePre(c.text);
        ExternalPreprocessorMap processors;
        loadExternalPreprocessors(root(), processors);
        EXPECT_TRUE(processors.empty()) << c.name;
        EXPECT_TRUE(m_log.contains(c.logged)) << c.name;
    }
}

TEST_F(DeclarationFiles, EntriesAreValidatedOneByOne)
{
    // Expected fate of the entries in order: non-object, no Name, a numeric Command that counts as
    // no transport, Port above 65535, negative Port, first tcp accepted, second tcp a duplicate,
    // lowerCase accepted, real accepted, empty Command, and a program that cannot start. That
    // leaves tcp, lowerCase and real.
    writePre("[1,"
             "{\"Command\": \"x\"},"
             "{\"Name\": \"noTransport\", \"Command\": 5},"
             "{\"Name\": \"farPort\", \"Port\": 70000},"
             "{\"Name\": \"negativePort\", \"Port\": -1},"
             "{\"Name\": \"tcp\", \"Port\": 9, \"Command\": \"ignored\", \"Schedule\": \"TENSOR\","
             " \"TimeoutMs\": 2500, \"NoResponse\": true, \"UserSettings\": [{\"a\": 1}], \"LogFilepath\": 7},"
             "{\"Name\": \"tcp\", \"Port\": 10},"
             "{\"Name\": \"lowerCase\", \"Port\": 11, \"Schedule\": \"tensor\", \"TimeoutMs\": -1, \"NoResponse\": 1},"
             "{\"Name\": \"real\", \"Port\": 12, \"TimeoutMs\": 2500.0, \"UserSettings\": {}},"
             "{\"Name\": \"emptyCommand\", \"Command\": \"\"},"
             "{\"Name\": \"missingProgram\", \"Command\": \"/nonexistent/processor\"}]");
    ExternalPreprocessorMap processors;
    loadExternalPreprocessors(root(), processors);
    EXPECT_TRUE(m_log.contains("Warning: Skipping non-object entry in external preprocessors array"));
    EXPECT_TRUE(m_log.contains("Warning: Skipping preprocessor with missing required fields (Name)"));
    EXPECT_TRUE(m_log.contains("Warning: Skipping preprocessor. Either 'Command' or 'Port' needs to be defined."));
    EXPECT_TRUE(m_log.contains("Skipping preprocessor farPort. 'Port' must be between 1 and 65535."));
    EXPECT_TRUE(m_log.contains("Skipping preprocessor negativePort. 'Port' must be between 1 and 65535."));
    EXPECT_TRUE(m_log.contains("Skipping preprocessor tcp. A processor of that name is already declared."));
    EXPECT_TRUE(m_log.contains("Skipping preprocessor emptyCommand. 'Command' must not be empty."));
    EXPECT_TRUE(m_log.contains("Error: Failed to start external preprocessor missingProgram"));
    EXPECT_TRUE(m_log.contains("Initialized 3 external preprocessors"));
    ASSERT_EQ(processors.size(), 3u);

    const ExternalPreprocessor_t& tcp = processors.at("tcp");
    EXPECT_EQ(tcp.Port, 9u);
    // With a Port declared, the Command given alongside it is not kept.
    EXPECT_EQ(tcp.Command, "");
    EXPECT_EQ(tcp.schedule, kPreprocessTensor);
    EXPECT_EQ(tcp.TimeoutMs, 2500u);
    EXPECT_TRUE(tcp.NoResponse);
    // Non-string UserSettings are stored as compact JSON text, with the spaces dropped.
    EXPECT_EQ(tcp.UserSettings, "[{\"a\":1}]");
    // A non-string LogFilepath falls back to empty.
    EXPECT_EQ(tcp.LogFilepath, "");
    EXPECT_TRUE(tcp.process);

    const ExternalPreprocessor_t& lowerCase = processors.at("lowerCase");
    // Schedule matches case-sensitively, so "tensor" falls back to the image schedule.
    EXPECT_EQ(lowerCase.schedule, kPreprocessImage);
    // A negative TimeoutMs gets the default of 1000, unlike the zero in the clamping test, which
    // becomes 10.
    EXPECT_EQ(lowerCase.TimeoutMs, 1000u);
    // NoResponse takes only a JSON boolean; the integer 1 leaves it false.
    EXPECT_FALSE(lowerCase.NoResponse);
    // 2500.0 is a JSON float, not an integer, so the default of 1000 applies here too.
    EXPECT_EQ(processors.at("real").TimeoutMs, 1000u);
    EXPECT_EQ(processors.at("real").UserSettings, "");
    EXPECT_FALSE(processors.contains("emptyCommand"));
}

TEST_F(DeclarationFiles, ReplyTimeOutsOutsideTheRangeAreClampedWithAWarningNamingTheDeclaration)
{
    struct Case
    {
        const char* name;
        const char* declared;
        uint64_t used;
    };
    // The range is 10 to 60000. Zero and 9 are raised to 10, the largest uint64 value is lowered
    // to 60000, and the two bounds themselves are kept.
    const Case cases[] = {{"zero", "0", 10}, {"tiny", "9", 10}, {"low", "10", 10}, {"high", "60000", 60000},
        {"huge", "18446744073709551615", 60000}};
    // The first element leaves the text at "[" (size 1), so a comma is only put before the later
    // elements.
    std::string text = "[";
    for (const Case& c: cases)
        text += std::string(text.size() > 1 ? "," : "") + "{\"Name\": \"" + c.name + "\", \"Port\": 9, \"TimeoutMs\": "
            + c.declared + "}";
    writePre(text + "]");
    ExternalPreprocessorMap processors;
    loadExternalPreprocessors(root(), processors);
    for (const Case& c: cases)
    {
        ASSERT_TRUE(processors.contains(c.name)) << c.name;
        EXPECT_EQ(processors.at(c.name).TimeoutMs, c.used) << c.name;
        // A warning is expected only where the used value differs from the declared one: "tiny"
        // declares "9" but uses 10, so it is warned, while "low" declares "10" and uses 10, so it
        // is not.
        const bool clamped = std::to_string(c.used) != c.declared;
        EXPECT_EQ(m_log.contains(std::string("preprocessor ") + c.name + " declares 'TimeoutMs' " + c.declared),
            clamped)
            << c.name;
    }
}

TEST_F(DeclarationFiles, PostprocessorArgumentsComeFromConfigAsAList)
{
    // The name carries shell syntax to show it reaches the child as a single plain argument. In
    // Config, the numeric "count" is skipped with a warning and "label" keeps its space. In
    // Objects, the bare 3 is dropped and {"ID": 4} becomes an empty pair, which leaves two
    // objects.
    writePost("[{\"Name\": \"post; rm -rf x\", \"Command\": " + program()
        + ", \"Config\": {\"mode\": \"echo\", \"count\": 3, \"label\": \"1 2\"},"
          " \"Schedule\": \"TENSOR\", \"ReceiveInputImage\": true, \"ReceiveBinaryData\": false,"
          " \"Objects\": [{\"ID\": \"o.id\", \"Name\": \"O\"}, 3, {\"ID\": 4}],"
          " \"Events\": [{\"ID\": \"e.id\", \"Name\": \"E\"}]}]");
    ExternalPostprocessorMap processors;
    loadExternalPostprocessors(root(), processors);
    ASSERT_EQ(processors.size(), 1u);
    const ExternalPostprocessor_t& post = processors.begin()->second;
    EXPECT_EQ(post.schedule, kPostprocessTensor);
    EXPECT_TRUE(post.ReceiveInputImage);
    EXPECT_FALSE(post.ReceiveBinaryData);
    const std::vector<std::pair<std::string, std::string>> objects{{"o.id", "O"}, {"", ""}};
    EXPECT_EQ(post.Objects, objects);
    EXPECT_EQ(post.Events.size(), 1u);
    EXPECT_TRUE(m_log.contains("Warning! Received non-string config argument for postprocessor: post; rm -rf x"));
    EXPECT_TRUE(m_log.contains("Loaded and started external postprocessor: post; rm -rf x (2 objects, 1 events"));

    // The child got each value as one argument, unsplit and unquoted, after the two descriptors.
    // Until it has exec'd, its command line is still the forking test's (or empty).
    const std::string cmdline = "/proc/" + std::to_string(post.process->childProcessId()) + "/cmdline";
    std::vector<std::string> arguments;
    // Polls until the child's cmdline, whose arguments are separated by NUL, starts with the
    // declared program.
    EXPECT_TRUE(eventually([&] {
        std::ifstream file(cmdline, std::ios::binary);
        arguments.clear();
        for (std::string argument; std::getline(file, argument, '\0');)
            arguments.push_back(argument);
        return !arguments.empty() && arguments.front() == processorProgram();
    })) << "the child never ran the declared program";
    // The arguments keep Config's declared order (mode before label, which is not alphabetical),
    // minus the skipped count, followed by the processor name.
    const std::vector<std::string> tail{"--mode", "echo", "--label", "1 2", "--ProcessorName", "post; rm -rf x"};
    // Three leading arguments: the program itself and the two descriptors.
    ASSERT_EQ(arguments.size(), 3 + tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), arguments.begin() + 3));
}

} // namespace
} // namespace vyai::test
