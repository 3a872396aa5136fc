#include "provisioning/placing_journal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

namespace vyai {

namespace {

namespace fs = std::filesystem;

// Every entry ends with a NUL, which no path holds; the check is the last entry.
constexpr char kEntryEnd = '\0';
constexpr char kCheckMark = '#';

// FNV-1a: enough to tell a journal cut or garbled by a power loss from a whole one.
std::string checkOf(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c: text)
    {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(1, kCheckMark) + hex;
}

std::string entryOf(const PlacingStep_t& step)
{
    return std::string(1, step.record ? 'r' : 'm') + (step.existed ? '1' : '0') + step.target.string() + kEntryEnd;
}

std::optional<PlacingStep_t> stepOf(std::string_view entry)
{
    if (entry.size() < 3 || (entry[0] != 'r' && entry[0] != 'm') || (entry[1] != '0' && entry[1] != '1'))
        return std::nullopt;
    return PlacingStep_t{fs::path(entry.substr(2)), entry[1] == '1', entry[0] == 'r'};
}

} // namespace

std::string journalText(const std::vector<PlacingStep_t>& steps)
{
    std::string text;
    for (const PlacingStep_t& step: steps)
        text += entryOf(step);
    return text + checkOf(text) + kEntryEnd;
}

std::optional<std::vector<PlacingStep_t>> parseJournal(
    std::string_view text, const fs::path& folder, const std::vector<fs::path>& kept)
{
    if (text.size() < 2 || text.back() != kEntryEnd)
        return std::nullopt;
    const size_t checkAt = text.rfind(kEntryEnd, text.size() - 2);
    const size_t entriesEnd = checkAt == std::string_view::npos ? 0 : checkAt + 1;
    const std::string_view entries = text.substr(0, entriesEnd);
    if (text.substr(entriesEnd) != checkOf(entries) + kEntryEnd)
        return std::nullopt;

    std::vector<PlacingStep_t> steps;
    std::set<fs::path> targets;
    for (size_t start = 0; start < entries.size();)
    {
        const size_t end = entries.find(kEntryEnd, start);
        const auto step = stepOf(entries.substr(start, end - start));
        start = end + 1;
        // Only places a placing takes: each once, directly in the folder, named as written.
        if (!step || step->target.native() != step->target.lexically_normal().native()
            || step->target.parent_path() != folder
            || !step->target.has_filename() || std::find(kept.begin(), kept.end(), step->target) != kept.end()
            || !targets.insert(step->target).second || (step->record && !steps.empty()))
        {
            return std::nullopt;
        }
        steps.push_back(*step);
    }
    return steps;
}

} // namespace vyai
