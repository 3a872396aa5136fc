#pragma once

#include <optional>
#include <string>

#include <yyjson.h>

// What the plug-in saved in the host's server record, read back at each connection.

namespace vyai {

/** The plug-in's saved server parameters: "parameters"."vyAI" of the server record, or null. */
yyjson_val* savedServerParameters(yyjson_val* serverRecord);

/** The site id saved with them, whole: "siteID" when it is a string; none otherwise. */
std::optional<std::string> savedSiteId(yyjson_val* serverRecord);

} // namespace vyai
