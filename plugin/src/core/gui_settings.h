#pragma once

#include <map>
#include <string>

#include "records/device_agent_settings.h"

namespace vyai {

/**
 * Lays the dialog's values (setting id -> text) over the record: the device switch and, for
 * every stage, its crop box, NMS value, visualised classes, masks, crossing line, loitering,
 * dumping and processor settings. True when any stage's NMS value changed.
 */
bool applyGuiSettings(DeviceAgentSettings_t& record, const std::map<std::string, std::string>& values);

/**
 * Rewrites every "model_nms_" value outside the dialog's 1..100 % to the end it passed, so that
 * the dialog, the cache and the host hold the value in use. Warns once per setting and value:
 * `warned` holds the values already warned about, by setting. True when a value was rewritten.
 */
bool clampNmsPercentages(std::map<std::string, std::string>& values, std::map<std::string, std::string>& warned);

} // namespace vyai
