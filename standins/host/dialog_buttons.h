#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vyhost {

/** The start of the names of the dialog's runtime choice buttons: pressing one installs that runtime. */
inline constexpr std::string_view kRuntimeChoicePrefix = "libraryChoice_";

// What a settings model shows the user: the items among the model's "items" and
// "sections", walked into, except those that have "visible": false on themselves or on
// any item around them. A text that is not a JSON object shows nothing.

/** The buttons shown ("Button" items), name to caption. */
std::map<std::string, std::string> shownButtons(const std::string& modelText);

/**
 * The settings shown: the names of the items that are not buttons, banners or sections; a
 * "Repeater" shows its template's once for each number from 1 to its "count", in place of '#'.
 */
std::set<std::string> shownSettings(const std::string& modelText);

struct ShownBanner
{
    std::string icon; //< "info", "warning" or "information"
    std::string text; //< on one line: its line ends as blanks
};

/** The banners shown, in the dialog's order. */
std::vector<ShownBanner> shownBanners(const std::string& modelText);

/** What the dialog shows a user in plain words: its banners' texts, then its buttons' names and captions. */
std::string dialogInWords(const std::string& modelText);

/** True when a shown item (a button, a setting) is named `wanted` or a shown banner's text contains it. */
bool dialogShows(const std::string& modelText, const std::string& wanted);

} // namespace vyhost
