#include "host/plugin_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace vyhost {

namespace {

// The plug-in's line as a device agent goes, followed by its device id.
constexpr const char* kTeardown = "Destroying Device Agent";

struct MarkedLine
{
    int64_t timeMs = 0; //< when the plug-in wrote it, or the line before it that has a time
    std::string text; //< from the mark on
};

/** The milliseconds since 1970 that start a line of the plug-in's ("VYAI Plugin: <ms> <us>: "); -1 when none. */
int64_t lineTimeMs(const std::string& line)
{
    long long timeMs = 0;
    return std::sscanf(line.c_str(), "VYAI Plugin: %lld ", &timeMs) == 1 ? timeMs : -1;
}

/**
 * Each line of the plug-in's logs holding one of `marks`, from the mark on, in log order; with
 * `end`, only those before the first line holding it.
 */
std::vector<MarkedLine> linesMarked(
    const std::string& dataDirectory, std::initializer_list<const char*> marks, const char* end = nullptr)
{
    // In the order the plug-in writes them.
    const char* const files[] = {"vyai_plugin_start.log", "vyai_plugin.log.old", "vyai_plugin.log"};
    std::vector<MarkedLine> found;
    int64_t timeMs = 0;
    for (const char* name: files)
    {
        std::ifstream file(dataDirectory + "/" + name);
        std::string line;
        while (std::getline(file, line))
        {
            if (end && line.find(end) != std::string::npos)
                return found;
            // A message of several lines has its time on its first.
            if (const int64_t lineTime = lineTimeMs(line); lineTime >= 0)
                timeMs = lineTime;
            for (const char* mark: marks)
            {
                if (const size_t at = line.find(mark); at != std::string::npos)
                {
                    found.push_back({timeMs, line.substr(at)});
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
    std::vector<MarkedLine> lines = linesMarked(dataDirectory, marks);
    if (lines.empty())
        return std::nullopt;
    return std::move(lines.back().text);
}

/** A grouped warning without its count ("(camera x, 10 times)" -> "(camera x"): one warning however often it came. */
std::string_view withoutCount(std::string_view line)
{
    if (!line.ends_with(" times)"))
        return line;
    const size_t comma = line.rfind(", ");
    return comma == std::string_view::npos ? line : line.substr(0, comma);
}

} // namespace

std::optional<std::string> lastPluginWarning(const std::string& dataDirectory)
{
    return lastLineMarked(dataDirectory, {"Warning!", "Warning:", "Error"});
}

std::optional<std::string> lastPluginWarningNamingNone(const std::string& dataDirectory,
    const std::vector<std::string>& texts, std::chrono::milliseconds recent)
{
    const std::vector<MarkedLine> lines =
        linesMarked(dataDirectory, {"Warning!", "Warning:", "Error", kTeardown});
    // Until the device agents go: what the teardown warns about is not why frames came back empty.
    const auto teardown = std::find_if(lines.begin(), lines.end(),
        [](const MarkedLine& line) { return line.text.starts_with(kTeardown); });
    if (teardown == lines.begin())
        return std::nullopt;
    const int64_t since = (teardown == lines.end() ? lines.back().timeMs : teardown->timeMs) - recent.count();
    const auto namesNone = [&](const MarkedLine& line) {
        return line.timeMs >= since && std::none_of(texts.begin(), texts.end(),
            [&](const std::string& text) { return line.text.find(text) != std::string::npos; });
    };
    const auto last = std::find_if(std::make_reverse_iterator(teardown), lines.rend(), namesNone);
    if (last == lines.rend())
        return std::nullopt;
    return last->text;
}

std::vector<std::string> lastPluginWarningsNaming(const std::string& dataDirectory, const std::string& text,
    size_t count, std::chrono::milliseconds recent)
{
    // What its last agent's teardown warns about is not why its frames came back empty.
    const std::string teardown = kTeardown + (" " + text);
    const std::vector<MarkedLine> lines =
        linesMarked(dataDirectory, {"Warning!", "Warning:", "Error", kTeardown});
    auto line = std::find_if(lines.rbegin(), lines.rend(),
        [&](const MarkedLine& marked) { return marked.text.starts_with(teardown); });
    if (line == lines.rend())
        line = lines.rbegin();
    if (line == lines.rend())
        return {};
    const int64_t since = line->timeMs - recent.count();
    // A warning repeated for every frame counts once, at its last place.
    std::vector<std::string> found;
    for (; line != lines.rend() && line->timeMs >= since && found.size() < count; ++line)
    {
        const auto sameWarning = [&line](const std::string& kept) {
            return withoutCount(kept) == withoutCount(line->text);
        };
        if (!line->text.starts_with(kTeardown) && line->text.find(text) != std::string::npos
            && std::none_of(found.begin(), found.end(), sameWarning))
        {
            found.push_back(line->text);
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
    long long noEngine = 0, engineNotReady = 0, noInputWorker = 0, notPrepared = 0, withoutPipeline = 0,
              processorBusy = 0;
    if (const size_t reasons = line->find("; dropped with "); reasons != std::string::npos
        && std::sscanf(line->c_str() + reasons,
               "; dropped with no engine running %lld, with the engine not ready %lld, with no input worker %lld, "
               "not prepared %lld, without a pipeline %lld, with the pre-processor busy %lld",
               &noEngine, &engineNotReady, &noInputWorker, &notPrepared, &withoutPipeline, &processorBusy) == 6)
    {
        counts.droppedWhy = {{"noEngine", noEngine}, {"engineNotReady", engineNotReady},
            {"noInputWorker", noInputWorker}, {"notPrepared", notPrepared}, {"withoutPipeline", withoutPipeline},
            {"processorBusy", processorBusy}};
    }
    long long gaveWay = 0;
    if (const size_t turns = line->find("; of those with the engine not ready, "); turns != std::string::npos
        && std::sscanf(line->c_str() + turns, "; of those with the engine not ready, giving way to cameras served less %lld",
               &gaveWay) == 1)
    {
        counts.gaveWay = gaveWay;
    }
    return counts;
}

std::map<std::string, PluginRefusals> pluginRefusals(const std::string& dataDirectory)
{
    std::map<std::string, PluginRefusals> refusals;
    for (const auto& [timeMs, line]: linesMarked(dataDirectory, {"Device "}))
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
