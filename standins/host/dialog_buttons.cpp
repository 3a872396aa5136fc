/*
 * Reads a settings dialog's model, given as JSON text, to tell which buttons, settings and banners
 * it shows. Each query parses the text afresh and walks it depth first through each object's
 * "items" and then its "sections", skipping any object whose "visible" is false along with
 * everything it holds. Text that does not parse, or a root that is not a shown object, shows
 * nothing. dialogShows combines a name or banner match with the settings that repeaters expand to.
 */
#include "host/dialog_buttons.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include <yyjson.h>

namespace vyhost {

namespace {

// More repeats than any dialog shows: a count past it is a fault of the model, not a setting.
constexpr int64_t kMaxRepeats = 1000;

// A missing "visible" means shown: only an explicit false hides an item and what it holds.
bool hidden(yyjson_val* item)
{
    return yyjson_is_false(yyjson_obj_get(item, "visible"));
}

std::string_view textOf(yyjson_val* item, const char* key)
{
    const char* text = yyjson_get_str(yyjson_obj_get(item, key));
    // Missing keys and non-string values read as empty, so callers can compare without checking
    // for null.
    return text ? text : "";
}

using ItemVisitor = std::function<void(yyjson_val* item)>;

void visitShownItems(yyjson_val* container, const ItemVisitor& visit)
{
    // All of an object's "items" are visited before any of its "sections", and each shown child is
    // visited before its own children.
    for (const char* key: {"items", "sections"})
    {
        size_t index = 0;
        size_t count = 0;
        yyjson_val* item = nullptr;
        yyjson_arr_foreach(yyjson_obj_get(container, key), index, count, item)
        {
            if (!yyjson_is_obj(item) || hidden(item))
                continue;
            visit(item);
            visitShownItems(item, visit);
        }
    }
}

void visitShownItems(const std::string& modelText, const ItemVisitor& visit)
{
    yyjson_doc* doc = yyjson_read(modelText.data(), modelText.size(), YYJSON_READ_NOFLAG);
    if (!doc)
        return;
    yyjson_val* root = yyjson_doc_get_root(doc);
    if (yyjson_is_obj(root) && !hidden(root))
        visitShownItems(root, visit);
    // The views textOf returns point into this document, so visitors must copy any text they keep,
    // as the callers do by building std::string.
    yyjson_doc_free(doc);
}

bool isSetting(yyjson_val* item)
{
    const std::string_view type = textOf(item, "type");
    // Buttons, banners and sections are never settings even when named; any other type, or none at
    // all, counts as a setting when its name is a string.
    return type != "Button" && type != "Banner" && type != "Section" && yyjson_is_str(yyjson_obj_get(item, "name"));
}

/** The settings a repeater shows: its template's, once for each number from 1 to its count in place of '#'. */
void addRepeatedSettings(yyjson_val* repeater, std::set<std::string>& settings)
{
    // The template itself may be a setting, so it is checked before its shown children.
    yyjson_val* repeated = yyjson_obj_get(repeater, "template");
    if (!yyjson_is_obj(repeated) || hidden(repeated))
        return;
    std::vector<std::string> names;
    const auto addName = [&names](yyjson_val* item) {
        if (isSetting(item))
            names.emplace_back(textOf(item, "name"));
    };
    addName(repeated);
    visitShownItems(repeated, addName);
    const int64_t count = yyjson_get_sint(yyjson_obj_get(repeater, "count"));
    // Counts above kMaxRepeats are cut to it; zero or negative counts add nothing.
    for (int64_t number = 1; number <= std::min<int64_t>(count, kMaxRepeats); ++number)
    {
        // name is a copy, so each number starts again from the template's name.
        for (std::string name: names)
        {
            // Example: "zone#_line#" with a count of 2 gives "zone1_line1" and "zone2_line2"; the
            // search resumes at the inserted digits, which can hold no '#'.
            for (size_t at = name.find('#'); at != std::string::npos; at = name.find('#', at))
                name.replace(at, 1, std::to_string(number));
            settings.insert(std::move(name));
        }
    }
}

} // namespace

std::map<std::string, std::string> shownButtons(const std::string& modelText)
{
    std::map<std::string, std::string> buttons;
    visitShownItems(modelText, [&](yyjson_val* item) {
        // Buttons are keyed by name, and since emplace does not replace, a second shown button
        // with the same name keeps the first one's caption.
        if (textOf(item, "type") == "Button" && yyjson_is_str(yyjson_obj_get(item, "name")))
            buttons.emplace(textOf(item, "name"), textOf(item, "caption"));
    });
    return buttons;
}

std::set<std::string> shownSettings(const std::string& modelText)
{
    std::set<std::string> settings;
    visitShownItems(modelText, [&](yyjson_val* item) {
        if (isSetting(item))
            settings.emplace(textOf(item, "name"));
        if (textOf(item, "type") == "Repeater")
            addRepeatedSettings(item, settings);
    });
    return settings;
}

bool dialogShows(const std::string& modelText, const std::string& wanted)
{
    bool shown = false;
    visitShownItems(modelText, [&](yyjson_val* item) {
        // A banner matches when its text merely contains wanted; once shown is true,
        // short-circuiting skips the comparisons, although the walk still runs to the end.
        shown = shown || textOf(item, "name") == wanted
            || (textOf(item, "type") == "Banner" && textOf(item, "text").find(wanted) != std::string_view::npos);
    });
    // Settings that repeaters expand to are found only through shownSettings, which parses the
    // text a second time.
    return shown || shownSettings(modelText).contains(wanted);
}

std::vector<ShownBanner> shownBanners(const std::string& modelText)
{
    std::vector<ShownBanner> banners;
    visitShownItems(modelText, [&](yyjson_val* item) {
        if (textOf(item, "type") == "Banner")
        {
            std::string text(textOf(item, "text"));
            // Newlines become spaces so that each banner stays on the single line dialogInWords
            // builds.
            std::replace(text.begin(), text.end(), '\n', ' ');
            banners.push_back({std::string(textOf(item, "icon")), std::move(text)});
        }
    });
    return banners;
}

std::string dialogInWords(const std::string& modelText)
{
    std::string banners;
    for (const ShownBanner& banner: shownBanners(modelText))
        banners += (banners.empty() ? "\"" : " | \"") + banner.text + "\"";
    std::string buttons;
    // Buttons come in name order from the map, while banners come in the order the walk met them.
    for (const auto& [name, caption]: shownButtons(modelText))
        buttons += (buttons.empty() ? "" : ", ") + name + " (\"" + caption + "\")";
    return "banners: " + (banners.empty() ? "none" : banners) + "; buttons: " + (buttons.empty() ? "none" : buttons);
}

} // namespace vyhost
