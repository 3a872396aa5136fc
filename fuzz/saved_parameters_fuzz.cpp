// The server record's fields the plug-in reads back at each connection: the input is the
// record, or, as its first byte chooses, the value of "parameters", of "vyAI" or of "siteID"
// in a record around it. The saved parameters are the first "vyAI" member of the first
// "parameters" member when that is an object, whatever their type; the saved site id is their
// first "siteID" member when it is a string, whole, NULs included; and a site id counts as
// the current one exactly when, less one pair of enclosing braces on either side, it is the
// same text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <yyjson.h>

#include "core/saved_server_parameters.h"
#include "foundations/json_helpers.h"
#include "foundations/text_helpers.h"
#include "fuzz_check.h"

namespace {

// The first member of an object with that key, found by walking it; null for no object.
yyjson_val* firstMember(yyjson_val* object, std::string_view key)
{
    yyjson_val* name = nullptr;
    yyjson_obj_iter members = yyjson_obj_iter_with(object);
    while (yyjson_is_obj(object) && (name = yyjson_obj_iter_next(&members)))
    {
        if (std::string_view(yyjson_get_str(name), yyjson_get_len(name)) == key)
            return yyjson_obj_iter_get_val(name);
    }
    return nullptr;
}

std::string recordAround(uint8_t form, const std::string& value)
{
    switch (form % 4)
    {
        case 1:
            return R"({"id":"s","parameters":)" + value + "}";
        case 2:
            return R"({"parameters":{"other":1,"vyAI":)" + value + R"(},"parameters":{"vyAI":{}}})";
        case 3:
            return R"({"parameters":{"vyAI":{"pluginVersion":"5","siteID":)" + value + "}}}";
        default:
            return value;
    }
}

std::string_view withoutBraces(std::string_view id)
{
    return id.size() >= 2 && id.front() == '{' && id.back() == '}' ? id.substr(1, id.size() - 2) : id;
}

void checkSiteIdComparison(const std::string& saved, const std::string& current)
{
    FUZZ_CHECK(vyai::uuidEqualsIgnoringBraces(saved, current) == (withoutBraces(saved) == withoutBraces(current)),
        "a site id is the current one exactly when, less one pair of braces, it is the same text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = recordAround(data[0], value);
    const vyai::JsonDocument record(yyjson_read(text.data(), text.size(), YYJSON_READ_NOFLAG));
    yyjson_val* root = record ? yyjson_doc_get_root(record.get()) : nullptr;

    yyjson_val* parameters = firstMember(root, "parameters");
    yyjson_val* expectedSaved = yyjson_is_obj(parameters) ? firstMember(parameters, "vyAI") : nullptr;
    FUZZ_CHECK(vyai::savedServerParameters(root) == expectedSaved,
        "the saved parameters are the first vyAI member of the first parameters object");

    yyjson_val* siteId = firstMember(expectedSaved, "siteID");
    const std::optional<std::string> saved = vyai::savedSiteId(root);
    FUZZ_CHECK(saved.has_value() == yyjson_is_str(siteId), "a saved site id is a string");
    if (!saved)
        return 0;
    FUZZ_CHECK(*saved == std::string_view(yyjson_get_str(siteId), yyjson_get_len(siteId)), "a saved site id is whole");
    checkSiteIdComparison(*saved, "site-1");
    checkSiteIdComparison(*saved, *saved);
    checkSiteIdComparison(*saved, std::string(withoutBraces(*saved)));
    checkSiteIdComparison(*saved, "{" + *saved + "}");
    checkSiteIdComparison(*saved, *saved + std::string(1, '\0') + "old");
    return 0;
}
