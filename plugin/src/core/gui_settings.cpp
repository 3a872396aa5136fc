/*
 * Turns the device dialog's string values into the stage parameters of a settings record.
 * applyGuiSettings sets the record's active flag, then walks the pipeline tree depth-first. For
 * each stage it looks up keys made of a prefix and the stage's id, and rebuilds the crop box, NMS
 * threshold, shown classes, masks, crossing line, loitering and dumping rules and processor
 * settings. Missing or unparsable values fall back to defaults or leave a feature unset.
 * clampNmsPercentages runs first on incoming values; applyGuiSettings reports whether any stage's
 * NMS changed so the caller can write it back.
 */
#include "core/gui_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <yyjson.h>

#include "foundations/constants.h"
#include "foundations/json_helpers.h"
#include "foundations/log.h"
#include "foundations/text_helpers.h"
#include "inference/external_processor_declarations.h"
#include "settings/pipeline_stage_walks.h"

namespace vyai {

namespace {

// Used when a percentage is no number: 42 becomes a model NMS of 1 - 0.42 = 0.58.
constexpr int32_t kDefaultNmsPercentage = 42;
// The dialog's sensitivity range; the host API and a saved cache may send anything.
constexpr int32_t kMinNmsPercentage = 1;
// With 1..100 the model NMS stays between 0.99 (at 1) and 0.0 (at 100).
constexpr int32_t kMaxNmsPercentage = 100;
constexpr int32_t kDefaultLoiteringSeconds = 30;
constexpr int32_t kDefaultDumpingSeconds = 60;
// Dumping thresholds are kept in microseconds: the default 60 s becomes 60,000,000.
constexpr int64_t kMicrosPerSecond = 1'000'000;

using Values = std::map<std::string, std::string>;

// A pointer rather than a copy, so that callers can tell a missing key from an empty value.
const std::string* findValue(const Values& values, const std::string& key)
{
    const auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
}

// A missing or non-numeric coordinate reads as 0.0.
double pointCoordinate(yyjson_val* point, size_t index)
{
    yyjson_val* value = yyjson_arr_get(point, index);
    return yyjson_is_num(value) ? yyjson_get_num(value) : 0.0;
}

// A coordinate beyond a float's range would make an infinite mask or line.
bool fitsFloat(double coordinate)
{
    // An infinite coordinate fails this test too.
    return std::fabs(coordinate) <= std::numeric_limits<float>::max();
}

// The "points" array of a dialog figure {"figure": {"points": [[x, y], ...]}}; null if none.
yyjson_val* figurePoints(yyjson_val* root)
{
    yyjson_val* figure = yyjson_obj_get(root, "figure");
    return yyjson_is_obj(figure) ? yyjson_obj_get(figure, "points") : nullptr;
}

// Starts from the whole frame {0, 0, 1, 1} and lays over it exactly two points, each clamped to
// 0..1. For example, [[0.8, 0.1], [0.2, 1.5]] gives {0.8, 0.1, 0.2, 1.0}, and the swaps turn it
// into {0.2, 0.1, 0.8, 1.0}. Any other number of points, or no value, keeps the whole frame.
void applyCropBox(pipeline_stage_parameters_t& stage, const std::string* value)
{
    float box[4] = {0, 0, 1, 1};
    const JsonDocument doc = value ? readJsonDocument(*value) : nullptr;
    yyjson_val* points = figurePoints(yyjson_doc_get_root(doc.get()));
    if (yyjson_is_arr(points) && yyjson_arr_size(points) == 2)
    {
        for (size_t i = 0; i < 2; ++i)
        {
            yyjson_val* point = yyjson_arr_get(points, i);
            // A malformed point keeps the defaults for itself and any point after it.
            if (!yyjson_is_arr(point) || yyjson_arr_size(point) != 2)
                break;
            box[2 * i] = static_cast<float>(std::clamp(pointCoordinate(point, 0), 0.0, 1.0));
            box[2 * i + 1] = static_cast<float>(std::clamp(pointCoordinate(point, 1), 0.0, 1.0));
        }
        // Orders the corners so the box is always min x, min y, max x, max y, whichever order the
        // user drew them in.
        if (box[0] > box[2])
            std::swap(box[0], box[2]);
        if (box[1] > box[3])
            std::swap(box[1], box[3]);
    }
    std::copy(std::begin(box), std::end(box), stage.cropBox);
}

int32_t inNmsRange(int32_t percentage)
{
    return std::clamp(percentage, kMinNmsPercentage, kMaxNmsPercentage);
}

// A percentage p becomes an NMS of 1 - p/100, so 70 gives 0.30. Returns true only when the stored
// value moves by at least 1e-6; a missing value leaves the stage's NMS as it is.
bool applyModelNms(pipeline_stage_parameters_t& stage, const std::string* value)
{
    if (!value)
        return false;
    // Values come in clamped (clampNmsPercentages); this keeps the model's input in 0..1 for any caller.
    const int32_t percentage = inNmsRange(stringToIntOr(*value, kDefaultNmsPercentage));
    const float nms = static_cast<float>(1.0 - percentage / 100.0);
    if (std::fabs(nms - stage.modelNMS) < 1e-6F)
        return false;
    stage.modelNMS = nms;
    logInfo("Set model NMS for %s to %.4f (percentage: %d)\n", stage.id.c_str(), nms, percentage);
    return true;
}

// With no value, every visualisable class is shown. If the value does not parse or is not an
// array, the map stays empty. Otherwise every model class starts hidden and each listed name is
// shown, even a name the model lacks: for classes person and car, ["car"] gives person false and
// car true.
void applyVisualisedClasses(pipeline_stage_parameters_t& stage, const std::string* value)
{
    stage.visualisedClasses.clear();
    const std::vector<std::string> noClasses;
    const std::vector<std::string>& classNames = stage.model ? stage.model->classNames : noClasses;
    if (!value)
    {
        for (const std::string& name: visualisableClasses(stage))
            stage.visualisedClasses[name] = true;
        return;
    }
    const JsonDocument doc = readJsonDocument(*value);
    if (!doc)
    {
        logError("Warning! Failed to parse visualisation settings for pipeline %s\n", stage.id.c_str());
        return;
    }
    yyjson_val* shown = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_arr(shown))
    {
        logError("Warning! Visualisation settings for pipeline %s is not an array\n", stage.id.c_str());
        return;
    }
    for (const std::string& name: classNames)
        stage.visualisedClasses[name] = false;
    size_t index = 0;
    size_t count = 0;
    yyjson_val* item = nullptr;
    yyjson_arr_foreach(shown, index, count, item)
    {
        if (const char* name = yyjson_get_str(item))
            stage.visualisedClasses[name] = true;
    }
}

// Masks are numbered from 1 and read until the first number without a type. A type whose polygon
// is missing or does not parse is skipped, but counting goes on. For example, types 1 and 2 with a
// polygon only for 2 give one mask, and reading stops at 3.
void applyMasks(pipeline_stage_parameters_t& stage, const Values& values)
{
    stage.masks.clear();
    for (uint32_t number = 1;; ++number)
    {
        const std::string suffix = std::to_string(number);
        const std::string* type = findValue(values, kMaskTypePrefix + suffix + "_" + stage.id);
        if (!type)
            return;
        const std::string* polygon = findValue(values, kPolygon + suffix + ".figure_" + stage.id);
        if (!polygon)
            continue;
        const JsonDocument doc = readJsonDocument(*polygon);
        if (!doc)
        {
            logError("Failed to parse polygon for mask %u\n", number);
            continue;
        }
        StageMask_t mask;
        // Any type text other than "exclusive" gives an inclusive mask.
        mask.exclusive = *type == "exclusive" ? 1 : 0;
        size_t index = 0;
        size_t count = 0;
        yyjson_val* point = nullptr;
        yyjson_arr_foreach(figurePoints(yyjson_doc_get_root(doc.get())), index, count, point)
        {
            // Points are flattened into x, y pairs. A point with fewer than two entries, or beyond
            // a float's range, is dropped, and a mask left with no points is not kept.
            if (!yyjson_is_arr(point) || yyjson_arr_size(point) < 2)
                continue;
            const double x = pointCoordinate(point, 0);
            const double y = pointCoordinate(point, 1);
            if (!fitsFloat(x) || !fitsFloat(y))
                continue;
            mask.points.push_back(static_cast<float>(x));
            mask.points.push_back(static_cast<float>(y));
        }
        if (!mask.points.empty())
            stage.masks.push_back(std::move(mask));
    }
}

void applyCrossingLine(pipeline_stage_parameters_t& stage, const std::string* value)
{
    // Reset first, so that a missing or broken value leaves the stage with no line.
    stage.crossingLine.reset();
    if (!value)
        return;
    const JsonDocument doc = readJsonDocument(*value);
    if (!doc)
    {
        logError("Failed to parse line crossing settings\n");
        return;
    }
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    yyjson_val* figure = yyjson_obj_get(root, "figure");
    if (!yyjson_is_obj(figure) || !yyjson_obj_get(figure, "points"))
    {
        logInfo("No line crossing line specified.\n");
        return;
    }
    yyjson_val* points = yyjson_obj_get(figure, "points");
    // Only the first two points are used; with fewer than two, no line is set.
    if (!yyjson_is_arr(points) || yyjson_arr_size(points) < 2)
        return;
    yyjson_val* start = yyjson_arr_get(points, 0);
    yyjson_val* end = yyjson_arr_get(points, 1);
    const double ends[] = {pointCoordinate(start, 0), pointCoordinate(start, 1), pointCoordinate(end, 0),
        pointCoordinate(end, 1)};
    if (!std::all_of(std::begin(ends), std::end(ends), fitsFloat))
    {
        logError("Warning! The crossing line of %s lies beyond any frame. Ignoring it.\n", stage.id.c_str());
        return;
    }
    StageCrossingLine_t line;
    line.x1 = static_cast<float>(ends[0]);
    line.y1 = static_cast<float>(ends[1]);
    line.x2 = static_cast<float>(ends[2]);
    line.y2 = static_cast<float>(ends[3]);
    line.enabled = 1;
    stage.crossingLine = line;
}

std::string valueOr(const std::string* value, const char* fallback)
{
    return value ? *value : fallback;
}

// Text that does not parse falls back to the default through stringToIntOr.
int64_t secondsOr(const std::string* value, int32_t fallback)
{
    return value ? stringToIntOr(*value, fallback) : fallback;
}

void applyLoiteringAndDumping(pipeline_stage_parameters_t& stage, const Values& values)
{
    // Both rules are rebuilt on every call, and only the stage's postprocessor name enables one.
    // For "Illegal Dumping", a threshold of "90" becomes 90,000,000 microseconds.
    stage.loitering.reset();
    stage.dumping.reset();
    if (stage.postprocessor == "LoiteringDetection")
    {
        StageLoitering_t loitering;
        loitering.enabled = true;
        loitering.thresholdSeconds = secondsOr(
            findValue(values, kLoiterDetectionTimeThresholdPrefix + stage.id), kDefaultLoiteringSeconds);
        loitering.objectClass = valueOr(findValue(values, kLoiterDetectionObjectClassPrefix + stage.id), "person");
        stage.loitering = loitering;
    }
    if (stage.postprocessor == "Illegal Dumping")
    {
        StageDumping_t dumping;
        dumping.enabled = true;
        dumping.objectType = valueOr(findValue(values, kDumpingDetectionObjectTypePrefix + stage.id), "object");
        dumping.thresholdMicros = kMicrosPerSecond
            * secondsOr(findValue(values, kDumpingDetectionTimeThresholdPrefix + stage.id), kDefaultDumpingSeconds);
        stage.dumping = dumping;
    }
}

// Every value whose key starts with the stage's id plus an infix is stored under the rest of the
// key. For example, the id, then the postprocessor infix, then "threshold" lands as
// postprocessorSettings["threshold"]. Since the map is sorted, lower_bound finds the first such
// key, and the loop ends at the first key without the prefix. Entries already in the maps are
// overwritten, never removed.
void applyProcessorSettings(pipeline_stage_parameters_t& stage, const Values& values)
{
    const std::pair<std::string, std::map<std::string, std::string>*> kinds[] = {
        {stage.id + kPostprocessorSettingInfix, &stage.postprocessorSettings},
        {stage.id + kPreprocessorSettingInfix, &stage.preprocessorSettings},
    };
    for (const auto& [prefix, settings]: kinds)
    {
        for (auto entry = values.lower_bound(prefix);
             entry != values.end() && entry->first.starts_with(prefix); ++entry)
        {
            (*settings)[entry->first.substr(prefix.size())] = entry->second;
        }
    }
}

bool applyToStages(std::vector<pipeline_stage_parameters_t>& stages, const Values& values)
{
    bool nmsChanged = false;
    for (pipeline_stage_parameters_t& stage: stages)
    {
        applyCropBox(stage, findValue(values, kCropBoxPrefix + stage.id));
        // The call comes before "|| nmsChanged" so short-circuiting cannot skip a stage once an
        // earlier one changed.
        nmsChanged = applyModelNms(stage, findValue(values, kModelNmsPrefix + stage.id)) || nmsChanged;
        applyVisualisedClasses(stage, findValue(values, kVisualiseClassesPrefix + stage.id));
        applyMasks(stage, values);
        applyCrossingLine(stage, findValue(values, kLineCrossingLinePrefix + stage.id));
        applyLoiteringAndDumping(stage, values);
        applyProcessorSettings(stage, values);
        // Children take the same keys, matched by their own ids, so the whole tree is covered
        // depth-first.
        nmsChanged = applyToStages(stage.children, values) || nmsChanged;
    }
    return nmsChanged;
}

} // namespace

// Rewrites each out-of-range NMS percentage to its nearest bound: "150" becomes "100", and "0"
// becomes "1". The warning is logged only when the raw text differs from the one last warned about
// for that key, so "150" sent twice warns once. A value back in range, or no number at all, drops
// the key's entry, so the same bad value later warns again. Returns whether anything was clamped.
bool clampNmsPercentages(std::map<std::string, std::string>& values, std::map<std::string, std::string>& warned)
{
    bool clamped = false;
    for (auto entry = values.lower_bound(kModelNmsPrefix);
         entry != values.end() && entry->first.starts_with(kModelNmsPrefix); ++entry)
    {
        // Text that is no number is left to applyGuiSettings' fallback, which says so itself.
        const std::optional<int32_t> given = parseLeadingInt(entry->second);
        if (!given || inNmsRange(*given) == *given)
        {
            warned.erase(entry->first);
            continue;
        }
        const int32_t used = inNmsRange(*given);
        std::string& lastWarned = warned[entry->first];
        if (lastWarned != entry->second)
        {
            logError("Warning! %s is %d, outside %d..%d; using %d.\n", entry->first.c_str(), *given,
                kMinNmsPercentage, kMaxNmsPercentage, used);
            lastWarned = entry->second;
        }
        entry->second = std::to_string(used);
        clamped = true;
    }
    return clamped;
}

bool applyGuiSettings(DeviceAgentSettings_t& record, const std::map<std::string, std::string>& values)
{
    const std::string* active = findValue(values, kDeviceActiveSwitch);
    // Only the exact text "true" makes the device active; a missing switch counts as off.
    record.active = active && *active == "true";
    return applyToStages(record.pipelines, values);
}

} // namespace vyai
