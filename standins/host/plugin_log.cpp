#include "host/plugin_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace vyhost {

namespace {

// The plug-in's line as a device agent goes, followed by its device id.
constexpr const char* kTeardown = "Destroying Device Agent";

/**
 * Each line of the plug-in's logs holding one of `marks`, from the mark on, in log order; with
 * `end`, only those before the first line holding it.
 */
std::vector<std::string> linesMarked(
    const std::string& dataDirectory, std::initializer_list<const char*> marks, const char* end = nullptr)
{
    // In the order the plug-in writes them.
    const char* const files[] = {"vyai_plugin_start.log", "vyai_plugin.log.old", "vyai_plugin.log"};
    std::vector<std::string> found;
    for (const char* name: files)
    {
        std::ifstream file(dataDirectory + "/" + name);
        std::string line;
        while (std::getline(file, line))
        {
            if (end && line.find(end) != std::string::npos)
                return found;
            for (const char* mark: marks)
            {
                if (const size_t at = line.find(mark); at != std::string::npos)
                {
                    found.push_back(line.substr(at));
                    break;
                }
            }
        }
    }
    return found;
}

std::optional<std::string> lastLineMarked(
    const std::string& dataDirectory, std::initializer_list<const char*> marks)
{
    std::vector<std::string> lines = linesMarked(dataDirectory, marks);
    if (lines.empty())
        return std::nullopt;
    return std::move(lines.back());
}

} // namespace

std::optional<std::string> lastPluginWarning(const std::string& dataDirectory)
{
    return lastLineMarked(dataDirectory, {"Warning!", "Warning:", "Error"});
}

std::optional<std::string> lastPluginWarningNamingNone(
    const std::string& dataDirectory, const std::vector<std::string>& texts)
{
    // Until the device agents go: what the teardown warns about is not why frames came back empty.
    const std::vector<std::string> lines =
        linesMarked(dataDirectory, {"Warning!", "Warning:", "Error"}, kTeardown);
    const auto namesNone = [&](const std::string& line) {
        return std::none_of(texts.begin(), texts.end(),
            [&](const std::string& text) { return line.find(text) != std::string::npos; });
    };
    const auto last = std::find_if(lines.rbegin(), lines.rend(), namesNone);
    if (last == lines.rend())
        return std::nullopt;
    return *last;
}

std::vector<std::string> lastPluginWarningsNaming(
    const std::string& dataDirectory, const std::string& text, size_t count)
{
    // What its last agent's teardown warns about is not why its frames came back empty.
    const std::string teardown = kTeardown + (" " + text);
    const std::vector<std::string> lines =
        linesMarked(dataDirectory, {"Warning!", "Warning:", "Error", kTeardown});
    auto line = std::find_if(lines.rbegin(), lines.rend(),
        [&](const std::string& marked) { return marked.starts_with(teardown); });
    if (line == lines.rend())
        line = lines.rbegin();
    // A warning repeated for every frame counts once, at its last place.
    std::vector<std::string> found;
    for (; line != lines.rend() && found.size() < count; ++line)
    {
        if (!line->starts_with(kTeardown) && line->find(text) != std::string::npos
            && std::find(found.begin(), found.end(), *line) == found.end())
        {
            found.push_back(*line);
        }
    }
    return found;
}

std::optional<PluginFrameCounts> lastPluginFrameCounts(const std::string& dataDirectory)
{
    const auto line = lastLineMarked(dataDirectory, {"Inference frames:"});
    if (!line)
        return std::nullopt;
    PluginFrameCounts counts;
    long long admitted = 0, dropped = 0, outputsDropped = 0, inferred = 0, answered = 0, lostInEngine = 0;
    if (std::sscanf(line->c_str(),
            "Inference frames: admitted %lld, dropped %lld, outputs dropped %lld, inferred %lld, answered %lld, "
            "lost in the engine %lld",
            &admitted, &dropped, &outputsDropped, &inferred, &answered, &lostInEngine) != 6)
    {
        return std::nullopt;
    }
    counts.admitted = admitted;
    counts.dropped = dropped;
    counts.outputsDropped = outputsDropped;
    counts.inferred = inferred;
    counts.answered = answered;
    counts.lostInEngine = lostInEngine;
    return counts;
}

std::map<std::string, PluginRefusals> pluginRefusals(const std::string& dataDirectory)
{
    std::map<std::string, PluginRefusals> refusals;
    for (const std::string& line: linesMarked(dataDirectory, {"Device "}))
    {
        char deviceId[128] = {};
        long long notConnected = 0, switchedOff = 0, withoutSettings = 0;
        if (std::sscanf(line.c_str(),
                "Device %127s refused frames: not connected %lld, switched off %lld, without settings %lld",
                deviceId, &notConnected, &switchedOff, &withoutSettings) != 4)
        {
            continue;
        }
        PluginRefusals& device = refusals[deviceId];
        device.notConnected += notConnected;
        device.switchedOff += switchedOff;
        device.withoutSettings += withoutSettings;
    }
    return refusals;
}

} // namespace vyhost
