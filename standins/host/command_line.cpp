/*
 * Turns argv into Options, or into an error or a help request, and derives a camera's frame count
 * and run length from those options. parseCommandLine reads options as name and value pairs,
 * checks each number in full and against its bounds as soon as it is read, and returns on the
 * first problem. The checks that need the whole line (seconds against frames, picture-every
 * against pictures, at least one frame) come after the loop. Options are set only when every check
 * has passed.
 */
#include "host/command_line.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace vyhost {

namespace {

// Used when neither --seconds nor --frames is given.
constexpr double kDefaultSeconds = 3.0;
constexpr int kMaxCameras = 64;
// Bounds that keep every frame time and frame count far inside the clock's range.
constexpr double kMaxSeconds = 1e6;
constexpr int64_t kMaxFrames = 1'000'000'000;

template<typename T>
bool parseNumber(std::string_view text, T* out)
{
    const char* end = text.data() + text.size();
    // from_chars ignores the locale and accepts neither leading spaces nor '+'. Requiring ptr to
    // reach the end rejects trailing text such as "10x". For doubles it also accepts "inf" and
    // "nan", which the callers reject separately.
    const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    return ec == std::errc() && ptr == end;
}

} // namespace

int64_t Options::framesAt(double cameraFps) const
{
    // An explicit --frames wins over any rate.
    if (frames)
        return *frames;
    // Example: 3 s at 10 fps gives 30 frames, while 0.04 s at 10 fps rounds 0.4 down to 0, which
    // parseCommandLine refuses.
    return (int64_t) std::llround(seconds.value_or(kDefaultSeconds) * cameraFps);
}

double Options::runSecondsAt(double cameraFps) const
{
    // Dividing the rounded count gives the time the frames really take: 0.25 s at 10 fps rounds
    // 2.5 up to 3 frames, which is 0.3 s.
    return (double) framesAt(cameraFps) / cameraFps;
}

const char* usageText()
{
    return "usage: vyhost [--plugin PATH] [--scenario FILE] [--host-dir DIR] [--cameras N]"
        " [--fps F] [--seconds S | --frames N] [--pictures DIR [--picture-every N]]\n";
}

const char* helpText()
{
    return "  --plugin PATH        the plug-in library to load (default: the one built beside vyhost)\n"
           "  --scenario FILE      the scenario, a JSON file (default: the built-in one)\n"
           "  --host-dir DIR       the host's folder, kept after the run (default: a temporary one, removed)\n"
           "  --cameras N          cameras when the scenario names none, 1 to 64 (default 1)\n"
           "  --fps F              each camera's frames per second, 0.01 to 1000 (default 10)\n"
           "  --seconds S          how long each camera sends frames, above 0 to 1000000 (default 3)\n"
           "  --frames N           how many frames each camera sends, 1 to 1000000000, in place of --seconds\n"
           "  --pictures DIR       write every N-th frame of each camera as a PNG into DIR, with its truth and\n"
           "                       the objects that came back\n"
           "  --picture-every N    the N of --pictures (default 10)\n"
           "  --help, -h           this text\n";
}

ParsedCommandLine parseCommandLine(int argc, const char* const argv[])
{
    ParsedCommandLine parsed;
    Options options;
    bool pictureEverySet = false;
    // Returns a copy of parsed with options still empty, so every early return carries an error
    // and no options.
    const auto fail =
        [&parsed](std::string message)
        {
            parsed.error = std::move(message);
            return parsed;
        };

    for (int i = 1; i < argc; ++i)
    {
        const std::string_view name = argv[i];
        // Help returns at once and ignores the rest of the line, even a wrong option that follows
        // it.
        if (name == "--help" || name == "-h")
        {
            parsed.helpRequested = true;
            return parsed;
        }
        // Every other option takes a value, so a name in last place is an error; the next argument
        // is taken as the value even if it starts with "--".
        if (i + 1 >= argc)
            return fail(std::string(name) + " needs a value");
        const std::string_view value = argv[++i];

        if (name == "--plugin")
        {
            options.pluginPath = value;
        }
        else if (name == "--scenario")
        {
            options.scenarioFile = value;
        }
        else if (name == "--host-dir")
        {
            options.hostDirectory = value;
        }
        else if (name == "--cameras")
        {
            if (!parseNumber(value, &options.cameras)
                || options.cameras < 1 || options.cameras > kMaxCameras)
            {
                return fail("--cameras takes a whole number from 1 to "
                    + std::to_string(kMaxCameras));
            }
        }
        else if (name == "--fps")
        {
            // isfinite is needed because from_chars accepts "inf" and "nan", and nan would pass
            // both range comparisons, since any comparison with nan is false.
            if (!parseNumber(value, &options.fps) || !std::isfinite(options.fps)
                || options.fps < kMinFps || options.fps > kMaxFps)
            {
                return fail("--fps takes a number from 0.01 to 1000");
            }
        }
        else if (name == "--seconds")
        {
            double seconds = 0;
            if (!parseNumber(value, &seconds) || !std::isfinite(seconds) || seconds <= 0
                || seconds > kMaxSeconds)
            {
                return fail("--seconds takes a number above 0, at most 1000000");
            }
            options.seconds = seconds;
        }
        else if (name == "--frames")
        {
            int64_t frames = 0;
            if (!parseNumber(value, &frames) || frames < 1 || frames > kMaxFrames)
                return fail("--frames takes a whole number from 1 to 1000000000");
            options.frames = frames;
        }
        else if (name == "--pictures")
        {
            // An empty directory would mean no pictures, so an empty value is refused rather than
            // quietly treated as off.
            if (value.empty())
                return fail("--pictures takes a directory");
            options.picturesDirectory = value;
        }
        else if (name == "--picture-every")
        {
            if (!parseNumber(value, &options.pictureEvery) || options.pictureEvery < 1
                || options.pictureEvery > kMaxFrames)
            {
                return fail("--picture-every takes a whole number from 1 to 1000000000");
            }
            // Remembered so the check after the loop can tell an explicit --picture-every from the
            // default of 10.
            pictureEverySet = true;
        }
        else
        {
            return fail("unknown option " + std::string(name));
        }
    }
    // Repeating one option is not an error, because the last value wins; only the pair of
    // --seconds and --frames is refused.
    if (options.seconds && options.frames)
        return fail("--seconds and --frames exclude each other");
    if (pictureEverySet && options.picturesDirectory.empty())
        return fail("--picture-every needs --pictures");
    // A run without a frame would end at once and look like a success.
    if (options.framesAt(options.fps) < 1)
        return fail("--seconds at --fps makes no frame: give more seconds or a higher --fps");
    parsed.options = std::move(options);
    return parsed;
}

} // namespace vyhost
