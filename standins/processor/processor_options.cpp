/*
 * Turns the processor's command line into ProcessorOptions. The command line holds an optional
 * leading pair of channel descriptors, then "--name value" pairs. Mode names come from a fixed
 * table, and numeric options are range-checked. Exactly one transport must result, either the
 * descriptors or a listen port. Every failure returns nullopt with the reason in *error.
 */
#include "processor_options.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace vy::standins {

namespace {

// The keys are the spellings accepted after --mode. A name not in the table is rejected rather
// than falling back to echo.
const std::map<std::string, ProcessorMode> kModes = {
    {"echo", ProcessorMode::echo},
    {"delay", ProcessorMode::delay},
    {"crash", ProcessorMode::crash},
    {"hang", ProcessorMode::hang},
    {"oversize", ProcessorMode::oversize},
    {"wrong-status", ProcessorMode::wrongStatus},
    {"wrong-ack", ProcessorMode::wrongAck},
    {"ignore-termination", ProcessorMode::ignoreTermination},
    {"never-ready", ProcessorMode::neverReady},
    {"ready-spam", ProcessorMode::readySpam},
    {"image-invert", ProcessorMode::imageInvert},
    {"image-crop", ProcessorMode::imageCrop},
    {"tensor-scale", ProcessorMode::tensorScale},
    {"wrong-sizes", ProcessorMode::wrongSizes},
    {"objects", ProcessorMode::objects},
    {"stop-reading", ProcessorMode::stopReading},
    {"late-ack", ProcessorMode::lateAck},
    {"slow-reading", ProcessorMode::slowReading},
};

// Accepts decimal only, with nothing left over: an empty text, "12x" or a value above maximum
// fails, such as "70000" for a port with maximum 65535. A leading minus wraps in strtoull, so "-1"
// becomes a huge value that the maximum check rejects.
bool parseNumber(const char* text, uint32_t maximum, uint32_t* value)
{
    char* end = nullptr;
    const unsigned long long number = strtoull(text, &end, 10);
    if (!*text || *end || number > maximum)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

} // namespace

std::optional<ProcessorOptions> parseProcessorOptions(int argc, char** argv, std::string* error)
{
    ProcessorOptions options;
    int index = 1;
    // The plug-in passes its two channel descriptors first.
    if (argc > 2 && strncmp(argv[1], "--", 2) != 0)
    {
        options.inputDescriptor = argv[1];
        options.outputDescriptor = argv[2];
        index = 3;
    }
    // Every remaining argument must come as a name/value pair; a trailing name with no value is an
    // error.
    for (; index < argc; ++index)
    {
        const std::string name = argv[index];
        if (index + 1 >= argc)
        {
            *error = "missing value of " + name;
            return std::nullopt;
        }
        // The value is consumed here, so the loop's own increment moves on to the next name.
        const char* value = argv[++index];
        uint32_t number = 0;
        if (name == "--mode")
        {
            const auto mode = kModes.find(value);
            if (mode == kModes.end())
            {
                *error = std::string("unknown mode ") + value;
                return std::nullopt;
            }
            options.mode = mode->second;
        }
        else if (name == "--ProcessorName")
            options.processorName = value;
        else if (name == "--new-id")
            options.newId = value;
        else if (name == "--listen" && parseNumber(value, 65535, &number))
            options.listenPort = static_cast<uint16_t>(number);
        else if (name == "--delay-ms" && parseNumber(value, UINT32_MAX, &number))
            options.delayMs = number;
        else if (name == "--delay-requests" && parseNumber(value, UINT32_MAX, &number))
            options.delayRequests = number;
        else if (name == "--crash-after" && parseNumber(value, UINT32_MAX, &number))
            options.crashAfter = number;
        else if (name == "--reply-size" && parseNumber(value, UINT32_MAX, &number))
            options.replySize = number;
        else if (name == "--stop-after" && parseNumber(value, UINT32_MAX, &number))
            options.stopAfter = number;
        else if (name == "--read-bytes" && parseNumber(value, UINT32_MAX, &number) && number > 0)
            options.readBytes = number;
        else if (!name.starts_with("--"))
        {
            *error = "unexpected argument " + name;
            // A bare word after the descriptors ends up here, such as a third positional argument.
            return std::nullopt;
        }
        else if (name == "--listen" || name == "--delay-ms" || name == "--delay-requests"
            || name == "--crash-after" || name == "--reply-size" || name == "--stop-after" || name == "--read-bytes")
        {
            *error = "bad number for " + name;
            // Reached when a numeric option's value failed parseNumber, because each matching
            // branch above fires only on success. "--read-bytes 0" also ends up here.
            return std::nullopt;
        }
        // Other "--name value" pairs are a declaration's configuration: accepted, unused.
    }
    // Refuses both descriptors with a port, and neither. An empty inputDescriptor equals
    // !listenPort in exactly those two cases. "--listen 0" still counts as a port, since the
    // optional is set.
    if (options.inputDescriptor.empty() == !options.listenPort)
    {
        *error = "give either the two channel descriptors or --listen PORT";
        return std::nullopt;
    }
    return options;
}

} // namespace vy::standins
