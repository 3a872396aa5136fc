/*
 * Reads `name=value` lines from one file into fields that a subclass registered. Each reg* call
 * records a type tag, the field's address and the name, and returns the default for the caller to
 * store. reload() resolves the path and trims each line. It skips blank and '#' lines, then passes
 * the value to applyValue for each registered option of that name. applyValue parses by type and
 * writes through the saved pointer. Lines without '=' and malformed values produce a warning with
 * the path and line number.
 */
#include "vy/kit/ini_config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <strings.h>

#include "vy/kit/debug.h"

namespace vy::kit {

namespace {

constexpr const char* kWhitespace = " \t\r\n";

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(kWhitespace);
    // Example: "  a=1 " gives first 2 and last 4, so substr(2, 3) is "a=1".
    return text.substr(first, last - first + 1);
}

bool parseBool(const std::string& text, bool* value)
{
    // Case is ignored, so "TRUE" is accepted. Anything else, such as "yes" or "", returns false
    // and leaves *value untouched.
    if (text == "1" || strcasecmp(text.c_str(), "true") == 0)
        *value = true;
    else if (text == "0" || strcasecmp(text.c_str(), "false") == 0)
        *value = false;
    else
        return false;
    return true;
}

bool parseInt(const std::string& text, int* value)
{
    if (text.empty())
        return false;
    // Cleared so that an ERANGE left by an earlier call is not taken for this one's. The end check
    // rejects "12abc". The range check rejects values that fit a long but not an int.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

void warn(const std::string& path, int lineNumber, const std::string& text)
{
    // Lines read "<prefix>path:line: text", with a prefix derived from this source file's name.
    debug::detail::writeLine(debug::detail::printPrefix(__FILE__) + path + ":"
        + std::to_string(lineNumber) + ": " + text);
}

} // namespace

// A null file name is kept as an empty name.
IniConfig::IniConfig(const char* iniFile): m_iniFile(iniFile ? iniFile : "")
{
}

IniConfig::~IniConfig() = default;

// The descriptions document the options where they are declared; the reader needs none.

bool IniConfig::regBoolParam(
    const bool* field, bool defaultValue, const char* name, const char* /*description*/)
{
    registerParam(ParamType::boolean, field, name);
    // Registration writes nothing to the field. The caller stores the returned default itself.
    return defaultValue;
}

int IniConfig::regIntParam(
    const int* field, int defaultValue, const char* name, const char* /*description*/)
{
    registerParam(ParamType::integer, field, name);
    return defaultValue;
}

const char* IniConfig::regStringParam(const char* const* field, const char* defaultValue,
    const char* name, const char* /*description*/)
{
    registerParam(ParamType::string, field, name);
    // The default is copied into m_strings, so the returned pointer lives as long as this object.
    // A null default becomes "".
    return storeString(defaultValue ? defaultValue : "");
}

std::string IniConfig::iniFilePath() const
{
    const char* dir = std::getenv("VY_INI_DIR");
    // When the variable is unset or empty, the name is used as given, relative to the current
    // directory.
    if (dir == nullptr || *dir == '\0')
        return m_iniFile;
    std::string path = dir;
    // Example: dir "/etc/vy" and file "x.ini" give "/etc/vy/x.ini".
    if (path.back() != '/')
        path += '/';
    return path + m_iniFile;
}

void IniConfig::reload()
{
    const std::string path = iniFilePath();
    std::ifstream file(path);
    if (!file)
        return; //< No file: every option keeps its default.

    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line))
    {
        ++lineNumber;
        const std::string text = trimmed(line);
        // Only a leading '#' marks a comment: "a=1 # note" gives the value "1 # note".
        if (text.empty() || text[0] == '#')
            continue;
        // The line is split at its first '=', so "u=a=b" gives name "u" and value "a=b".
        const auto equals = text.find('=');
        if (equals == std::string::npos)
        {
            warn(path, lineNumber, "ignoring a line without '='");
            continue;
        }
        const std::string name = trimmed(text.substr(0, equals));
        const std::string value = trimmed(text.substr(equals + 1));
        // Unknown names are skipped silently. When a name appears on several lines, the last line
        // wins.
        for (const Param& param: m_params)
        {
            if (param.name == name)
                applyValue(param, value, path, lineNumber);
        }
    }
}

bool IniConfig::knowsOption(const std::string& name) const
{
    return std::any_of(m_params.begin(), m_params.end(), [&name](const Param& param) { return param.name == name; });
}

void IniConfig::applyValue(
    const Param& param, const std::string& value, const std::string& path, int lineNumber)
{
    // The fields are the subclass's non-const members, handed over as const pointers.
    bool valid = true;
    switch (param.type)
    {
        case ParamType::boolean:
            // A rejected value leaves the field as it was.
            valid = parseBool(value, const_cast<bool*>(static_cast<const bool*>(param.field)));
            break;
        case ParamType::integer:
            valid = parseInt(value, const_cast<int*>(static_cast<const int*>(param.field)));
            break;
        // Any text, including an empty value, is accepted as a string.
        case ParamType::string:
            *const_cast<const char**>(static_cast<const char* const*>(param.field)) =
                storeString(value.c_str());
            break;
    }
    if (!valid)
    {
        warn(path, lineNumber,
            "ignoring malformed value \"" + value + "\" of option " + param.name);
    }
}

const char* IniConfig::storeString(const char* value)
{
    // Strings stored earlier are kept, so pointers handed out by earlier reloads stay valid.
    return m_strings.emplace_back(value).c_str();
}

void IniConfig::registerParam(ParamType type, const void* field, const char* name)
{
    // A null name is stored as "".
    m_params.push_back({type, field, name ? name : ""});
}

} // namespace vy::kit
