#include "core/saved_server_parameters.h"

namespace vyai {

yyjson_val* savedServerParameters(yyjson_val* serverRecord)
{
    yyjson_val* parameters = yyjson_obj_get(serverRecord, "parameters");
    return yyjson_is_obj(parameters) ? yyjson_obj_get(parameters, "vyAI") : nullptr;
}

std::optional<std::string> savedSiteId(yyjson_val* serverRecord)
{
    yyjson_val* siteId = yyjson_obj_get(savedServerParameters(serverRecord), "siteID");
    // With its length: a JSON string may hold a NUL, and an id cut there could pass for another.
    if (!yyjson_is_str(siteId))
        return std::nullopt;
    return std::string(yyjson_get_str(siteId), yyjson_get_len(siteId));
}

} // namespace vyai
