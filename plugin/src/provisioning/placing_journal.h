#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The journal of a placing: which places of the runtime folder it takes, written before the
// first move, so that the next start can undo a placing a stopped process left halfway.

namespace vyai {

/** One place a placing takes: what it holds goes aside first, then its member or the record. */
struct PlacingStep_t
{
    std::filesystem::path target;
    bool existed = false; //< whether the place held anything when the placing began
    bool record = false; //< the install's record, written once every member is in place

    bool operator==(const PlacingStep_t&) const = default;
};

/** The journal's text: one entry a step, then a check over them. */
std::string journalText(const std::vector<PlacingStep_t>& steps);

/**
 * The steps of a journal text, only when it is whole and as journalText writes it: its check
 * holds, the record comes first if at all, and every target is a different place directly in
 * `folder` other than those `kept`. None otherwise: a journal that a power loss cut or
 * garbled, followed, could move or delete any file.
 */
std::optional<std::vector<PlacingStep_t>> parseJournal(
    std::string_view text, const std::filesystem::path& folder, const std::vector<std::filesystem::path>& kept);

} // namespace vyai
