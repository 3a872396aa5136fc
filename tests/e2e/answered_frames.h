#pragma once

// How many frames of each camera the plug-in answered, as its metadata lines show them.

#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "postprocessing/object_tracking.h"
#include "vyhost_process.h"

/**
 * The frames of each camera the plug-in answered, at least: those it sent any metadata for, and
 * one more before each frame with objects that came longer than the tracker's memory after the
 * camera's last frame with metadata. The tracker reports a box only when it matched it less than
 * that time before, so such a frame's box was matched on a frame answered without metadata: a
 * camera served unevenly would otherwise count fewer answers than it got.
 */
inline std::map<std::string, size_t> answeredPerCamera(const VyhostRun& run)
{
    const int64_t trackerMemoryUs = vyai::TrackingThresholds_t{}.maximumSilenceUs;
    std::map<std::string, std::set<int64_t>> shown;
    std::map<std::string, std::set<int64_t>> withObjects;
    for (const VyhostLine& line: run.lines)
    {
        const std::string type = line.type();
        if (type != "objects" && type != "events" && type != "bestShot")
            continue;
        const int64_t timestampUs = integerAt(line, {"timestampUs"});
        shown[line.string("camera")].insert(timestampUs);
        if (type == "objects")
            withObjects[line.string("camera")].insert(timestampUs);
    }
    std::map<std::string, size_t> answered;
    for (const auto& [camera, timestamps]: shown)
    {
        size_t count = timestamps.size();
        for (const int64_t timestampUs: withObjects[camera])
        {
            const auto at = timestamps.find(timestampUs);
            if (at == timestamps.begin() || *std::prev(at) <= timestampUs - trackerMemoryUs)
                ++count;
        }
        answered[camera] = count;
    }
    return answered;
}
