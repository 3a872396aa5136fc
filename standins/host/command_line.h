#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vyhost {

// A camera's frame rate, from --fps or its scenario: bounds that keep every frame time and
// frame count far inside the clock's range.
constexpr double kMinFps = 0.01;
constexpr double kMaxFps = 1000;

// What a run of the stand-in host does, as the command line asked for it.
struct Options
{
    std::string pluginPath; //< empty: the plug-in built next to vyhost
    std::string scenarioFile; //< empty: the built-in scenario
    std::string hostDirectory; //< empty: a temporary directory removed at exit
    int cameras = 1;
    double fps = 10.0; //< of a camera whose scenario names no rate of its own
    // At most one of the two bounds the run; neither: three seconds.
    std::optional<double> seconds;
    std::optional<int64_t> frames;
    std::string picturesDirectory; //< empty: no pictures
    int64_t pictureEvery = 10; //< frames from one picture to the next

    /** Frames a camera at `cameraFps` pushes: --frames, or --seconds times its rate. */
    int64_t framesAt(double cameraFps) const;
    /** How long they take: from the first frame to one period after the last. */
    double runSecondsAt(double cameraFps) const;
};

struct ParsedCommandLine
{
    std::optional<Options> options; //< null when the run must not start
    std::string error; //< set when the command line is wrong
    bool helpRequested = false;
};

ParsedCommandLine parseCommandLine(int argc, const char* const argv[]);

const char* usageText();
/** What follows the usage line for --help: each option on a line of its own. */
const char* helpText();

} // namespace vyhost
