#pragma once

#include <chrono>
#include <cstdint>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyhost {

/**
 * The last line the plug-in logged as a warning or an error in its data directory (its start
 * log, then its main log), from "Warning!", "Warning:" or "Error" on and without the line end; nullopt
 * when it logged none or kept no log files.
 */
std::optional<std::string> lastPluginWarning(const std::string& dataDirectory);

/**
 * The last warning or error before the teardown, as lastPluginWarning gives it, that names
 * none of `texts` (the device ids as the plug-in logs them), logged in the `recent` time before
 * the teardown: what went wrong for a camera may be logged without its name, e.g. by a decoder,
 * and warnings naming cameras may come after it.
 */
std::optional<std::string> lastPluginWarningNamingNone(const std::string& dataDirectory,
    const std::vector<std::string>& texts, std::chrono::milliseconds recent);

/**
 * The plug-in's last warnings and errors that name `text` (a device id as it logs it), as
 * lastPluginWarning gives them, logged in the `recent` time before the last teardown of its
 * device agent (what still stood then, not what was resolved long before): at most `count`,
 * each once (a grouped warning whatever its count), latest first.
 */
std::vector<std::string> lastPluginWarningsNaming(const std::string& dataDirectory, const std::string& text,
    size_t count, std::chrono::milliseconds recent);

/** What the plug-in's inference did with the frames, as it logged it last (when it stops). */
struct PluginFrameCounts
{
    int64_t admitted = 0;
    int64_t dropped = 0; //< before admission
    int64_t outputsDropped = 0; //< of admitted inputs
    int64_t inferred = 0;
    int64_t answered = 0;
    int64_t lostInEngine = 0; //< admitted inputs the engine gave no output for
    /** The dropped ones by reason, as the plug-in names them after its counts; empty from a plug-in that does not. */
    std::vector<std::pair<std::string, int64_t>> droppedWhy;
    /** Of those with the engine not ready, turned away while it had room (other cameras' turn); none when not told. */
    std::optional<int64_t> gaveWay;
};

/** The plug-in's last "Inference frames:" line; nullopt when it logged none. */
std::optional<PluginFrameCounts> lastPluginFrameCounts(const std::string& dataDirectory);

/** Frames a device agent turned away before its inference admitted them. */
struct PluginRefusals
{
    int64_t notConnected = 0;
    int64_t switchedOff = 0;
    int64_t withoutSettings = 0;
};

/** Per device id as the plug-in logs it, the sum of its agents' "refused frames:" lines. */
std::map<std::string, PluginRefusals> pluginRefusals(const std::string& dataDirectory);

} // namespace vyhost
