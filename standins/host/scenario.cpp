#include "host/scenario.h"

#include <algorithm>
#include <set>
#include <string_view>

#include <foundations/ini.h>

#include "host/dialog_buttons.h"
#include "host/json_field.h"

namespace vyhost {

namespace {

using vy::standins::CloudStandin;

// A scenario lists from 1 to this many cameras.
constexpr int kMaxCameras = 64;
// Bounds a scene's width and height, and a box's dx and dy either way.
constexpr int kMaxSide = 7680;
// Largest "at" an action may give, in seconds.
constexpr double kMaxActionSeconds = 1e6;
// 600,000 ms, i.e. at most ten minutes of delay for a cloud or download fault.
constexpr int64_t kMaxFaultDelayMs = 600'000;
// 2^40 bytes bounds stallAfter and cutAfter.
constexpr int64_t kMaxBodyBytes = int64_t(1) << 40;
// An action at the run's last moment still counts as in the run, whatever the rounding.
constexpr double kRunEndTolerance = 1e-6;

std::string newUuid()
{
    // The id is braced, which is why the token below skips its first character.
    return bracedUuid(vy::sdk::randomUuid());
}

std::map<std::string, std::string> textMap(const Field& field)
{
    std::map<std::string, std::string> values;
    for (const auto& [key, value]: field.members())
        values[key] = value.scalarText("true", "false");
    return values;
}

YuvColor colourOf(const Field& field, std::string* name)
{
    // A string must be one of the named colours; anything else is rejected here.
    if (yyjson_is_str(field.value()))
    {
        *name = field.text();
        if (const auto colour = SyntheticScene::colourNamed(*name))
            return *colour;
        field.fail("must be red, green, blue, yellow, grey or [Y, U, V]");
    }
    const std::vector<Field> parts = field.items();
    if (parts.size() != 3)
        field.fail("must be red, green, blue, yellow, grey or [Y, U, V]");
    YuvColor colour;
    // Each of Y, U and V is checked to lie in 0..255 before the narrowing cast.
    colour.y = (uint8_t) parts[0].integer(0, 255);
    colour.u = (uint8_t) parts[1].integer(0, 255);
    colour.v = (uint8_t) parts[2].integer(0, 255);
    *name = field.jsonText();
    return colour;
}

SceneSettings sceneOf(const Field& field)
{
    SceneSettings scene;
    field.expectObject({"width", "height", "boxes", "stillUntilAnswered"});
    // Even sides keep the chroma planes whole.
    if (field.has("width"))
        scene.width = (int) field.member("width").integer(16, kMaxSide) & ~1;
    if (field.has("height"))
        scene.height = (int) field.member("height").integer(16, kMaxSide) & ~1;
    if (field.has("stillUntilAnswered"))
        scene.stillUntilAnswered = field.member("stillUntilAnswered").boolean();
    if (!field.has("boxes"))
        return scene;
    std::vector<SyntheticScene::Box> boxes;
    for (const Field& item: field.member("boxes").items())
    {
        item.expectObject({"colour", "width", "height", "x", "y", "dx", "dy"});
        SyntheticScene::Box box;
        box.color = colourOf(item.member("colour"), &box.colourName);
        // Box sides are bounded by the scene's sides already read and rounded, so a box never
        // starts wider than the frame. The x and y ranges then keep its start inside the frame.
        box.width = (int) item.member("width").integer(2, scene.width) & ~1;
        box.height = (int) item.member("height").integer(2, scene.height) & ~1;
        box.x0 = item.has("x") ? (int) item.member("x").integer(0, scene.width - box.width) : 0;
        box.y0 = item.has("y") ? (int) item.member("y").integer(0, scene.height - box.height) : 0;
        box.dx = item.has("dx") ? (int) item.member("dx").integer(-kMaxSide, kMaxSide) : 0;
        box.dy = item.has("dy") ? (int) item.member("dy").integer(-kMaxSide, kMaxSide) : 0;
        boxes.push_back(std::move(box));
    }
    // Set only when "boxes" is given, so an unset list stays apart from an empty one (see
    // expectsObjects).
    scene.boxes = std::move(boxes);
    return scene;
}

std::vector<CameraScenario> camerasOf(const Field& field, const Options* run)
{
    std::vector<CameraScenario> cameras;
    std::set<std::string> names;
    std::set<std::string> ids;
    const std::vector<Field> items = field.items();
    // Zero cameras or more than kMaxCameras both fail, e.g. 65 items.
    if (items.empty() || items.size() > kMaxCameras)
        field.fail("must list from 1 to " + std::to_string(kMaxCameras) + " cameras");
    for (const Field& item: items)
    {
        item.expectObject({"name", "id", "vyAI", "enabled", "fps", "scene"});
        CameraScenario camera;
        camera.name = item.member("name").nonEmptyText();
        // A false second from insert means the name was already taken.
        if (!names.insert(camera.name).second)
            item.member("name").fail("another camera has this name");
        // A given id must be a UUID; otherwise a fresh one is made. Both kinds go into the
        // duplicate check.
        camera.deviceId = item.has("id") ? item.member("id").uuid() : newUuid();
        if (!ids.insert(camera.deviceId).second)
            item.member("id").fail("another camera has this id");
        if (item.has("vyAI"))
        {
            item.member("vyAI").expectObjectLoosely();
            // Kept as raw JSON text; it is only checked to be an object.
            camera.vyAI = item.member("vyAI").jsonText();
        }
        if (item.has("enabled"))
            camera.enabled = item.member("enabled").boolean();
        if (item.has("fps"))
        {
            camera.fps = item.member("fps").number(kMinFps, kMaxFps);
            // A camera without a frame would end at once and look like a success.
            if (run && run->framesAt(*camera.fps) < 1)
                item.member("fps").fail("--seconds at this rate makes no frame: give more seconds or a higher rate");
        }
        if (item.has("scene"))
            camera.scene = sceneOf(item.member("scene"));
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

const CameraScenario* cameraNamed(const std::vector<CameraScenario>& cameras, const std::string& name)
{
    const auto found = std::find_if(cameras.begin(), cameras.end(),
        [&name](const CameraScenario& camera) { return camera.name == name; });
    // Points into the vector, so it stays valid only while the vector is not changed.
    return found == cameras.end() ? nullptr : &*found;
}

const CameraScenario& cameraOf(const Field& field, const std::vector<CameraScenario>& cameras)
{
    const CameraScenario* camera = cameraNamed(cameras, field.nonEmptyText());
    if (!camera)
        field.fail("no camera is named \"" + field.text() + "\"");
    return *camera;
}

CloudStandin::Fault faultOf(const Field& field)
{
    field.expectObject({"status", "delayMs", "body"});
    CloudStandin::Fault fault;
    if (field.has("status"))
        fault.status = (int) field.member("status").integer(100, 599);
    if (field.has("delayMs"))
        fault.delay = std::chrono::milliseconds(field.member("delayMs").integer(0, kMaxFaultDelayMs));
    if (field.has("body"))
        fault.body = field.member("body").text();
    return fault;
}

/** A fault of the storage's downloads: the model's body after its redirect, or a runtime package. */
void readBodyFault(const Field& field, vy::standins::ProvisioningStorage::BodyFault* fault)
{
    field.expectObject({"status", "delayMs", "stallAfter", "cutAfter"});
    if (field.has("status"))
        fault->status = (int) field.member("status").integer(100, 599);
    if (field.has("delayMs"))
        fault->delay = std::chrono::milliseconds(field.member("delayMs").integer(0, kMaxFaultDelayMs));
    if (field.has("stallAfter"))
        fault->stallAfter = (size_t) field.member("stallAfter").integer(0, kMaxBodyBytes);
    if (field.has("cutAfter"))
        fault->truncateAfter = (size_t) field.member("cutAfter").integer(0, kMaxBodyBytes);
}

// The package object the cloud stand-in reads; without a "path", the stand-in CPU runtime
// archive built beside vyhost.
std::string runtimePackageOf(const Field& field)
{
    field.expectObject({"path"});
    const std::string path = field.has("path") ? field.member("path").nonEmptyText() : VY_STANDIN_RUNTIME_PACKAGE;
    vy::standins::MutableJsonDoc doc = vy::standins::newJsonDoc();
    yyjson_mut_val* package = yyjson_mut_obj(doc.get());
    yyjson_mut_doc_set_root(doc.get(), package);
    // The copy is bounded by the string's size, so the path is taken whole.
    yyjson_mut_obj_add_strncpy(doc.get(), package, "path", path.data(), path.size());
    return vy::standins::toCompactText(doc.get());
}

void readCloud(const Field& field, const std::vector<CameraScenario>& cameras, Scenario* scenario)
{
    field.expectObject(
        {"systemId", "token", "pipelines", "offers", "models", "runtimePackage", "faults"});
    vy::standins::CloudScenario& cloud = scenario->cloud;
    if (field.has("systemId"))
        scenario->cloudSystemId = field.member("systemId").optionalText();
    if (field.has("token"))
        scenario->cloudToken = field.member("token").optionalText();
    if (field.has("pipelines"))
    {
        for (const Field& pipeline: field.member("pipelines").items())
        {
            // Each pipeline may hold any members but needs a non-empty "uuid"; the list is then
            // kept whole as JSON text.
            pipeline.expectObjectLoosely();
            pipeline.member("uuid").nonEmptyText();
        }
        cloud.pipelines = field.member("pipelines").jsonText();
    }
    if (field.has("offers"))
    {
        for (const auto& [name, uuids]: field.member("offers").members())
        {
            // Offers are keyed by camera name in the scenario but stored by the camera's device
            // id.
            const CameraScenario* camera = cameraNamed(cameras, name);
            if (!camera)
                uuids.fail("no camera is named \"" + name + "\"");
            std::vector<std::string>& offered = cloud.offers[camera->deviceId];
            for (const Field& uuid: uuids.items())
                offered.push_back(uuid.nonEmptyText());
        }
    }
    if (field.has("models"))
    {
        for (const Field& model: field.member("models").items())
            model.expectObjectLoosely();
        cloud.models = field.member("models").jsonText();
    }
    // An explicit null counts as no package, just like an absent member, and expectPackageFor then
    // rejects any runtime choice.
    if (field.has("runtimePackage") && !field.member("runtimePackage").isNull())
        cloud.runtimePackage = runtimePackageOf(field.member("runtimePackage"));
    if (field.has("faults"))
    {
        for (const auto& [name, fault]: field.member("faults").members())
        {
            // Two names are download faults of the storage rather than cloud routes; emplace
            // starts each from a fresh fault.
            if (name == "modelDownload")
            {
                readBodyFault(fault, &cloud.modelFault.emplace());
                continue;
            }
            if (name == "runtimePackage")
            {
                readBodyFault(fault, &cloud.packageFault.emplace());
                continue;
            }
            const auto route = CloudStandin::routeNamed(name);
            if (!route)
                fault.fail("no cloud route has this name");
            cloud.faults[*route] = faultOf(fault);
        }
    }
}

struct ActionKindName
{
    const char* name;
    UserAction::Kind kind;
};
// Maps a "do" text to its kind; actionOf searches it in order.
constexpr ActionKindName kActionKinds[] = {
    {"applySettings", UserAction::Kind::applySettings},
    {"openSettings", UserAction::Kind::openSettings},
    {"pressButton", UserAction::Kind::pressButton},
    {"setDeviceEnabled", UserAction::Kind::setDeviceEnabled},
    {"engineAction", UserAction::Kind::engineAction},
    {"setSiteId", UserAction::Kind::setSiteId},
};

UserAction actionOf(const Field& field, const std::vector<CameraScenario>& cameras, std::optional<double> runSeconds)
{
    UserAction action;
    // Checked before "do" is looked up; the set of allowed keys is checked per kind below.
    if (!yyjson_is_obj(field.value()))
        field.fail("must be an object");
    const std::string kind = field.member("do").text();
    const auto found = std::find_if(std::begin(kActionKinds), std::end(kActionKinds),
        [&kind](const ActionKindName& entry) { return kind == entry.name; });
    if (found == std::end(kActionKinds))
    {
        field.member("do").fail(
            "must be applySettings, openSettings, pressButton, setDeviceEnabled, engineAction "
            "or setSiteId");
    }
    action.kind = found->kind;
    // Each kind has its own allowed keys. Members read without a has() check are required: values
    // for applySettings, button, enabled and action.
    switch (action.kind)
    {
        case UserAction::Kind::applySettings:
            field.expectObject({"at", "do", "camera", "values", "ifShown"});
            action.values = textMap(field.member("values"));
            if (field.has("ifShown"))
                action.ifShown = field.member("ifShown").boolean();
            break;
        case UserAction::Kind::openSettings:
            field.expectObject({"at", "do", "camera", "untilShown"});
            if (field.has("untilShown"))
            {
                for (const Field& shown: field.member("untilShown").items())
                    action.untilShown.push_back(shown.nonEmptyText());
                // An empty "untilShown" would wait for nothing, so it fails.
                if (action.untilShown.empty())
                    field.member("untilShown").fail("must name what to wait for");
            }
            break;
        case UserAction::Kind::pressButton:
            field.expectObject({"at", "do", "camera", "button", "values", "ifShown"});
            action.id = field.member("button").nonEmptyText();
            if (field.has("ifShown"))
                action.ifShown = field.member("ifShown").boolean();
            if (field.has("values"))
                action.values = textMap(field.member("values"));
            break;
        case UserAction::Kind::setDeviceEnabled:
            field.expectObject({"at", "do", "camera", "enabled"});
            action.enabled = field.member("enabled").boolean();
            break;
        case UserAction::Kind::engineAction:
            field.expectObject({"at", "do", "camera", "action", "params"});
            action.id = field.member("action").nonEmptyText();
            if (field.has("params"))
                action.values = textMap(field.member("params"));
            break;
        case UserAction::Kind::setSiteId:
            field.expectObject({"at", "do", "siteId"});
            action.siteId = field.member("siteId").optionalText();
            break;
    }
    if (field.has("at"))
        action.atSeconds = field.member("at").number(0, kMaxActionSeconds);
    // Waiting for it would stretch the run past the frames asked for.
    if (runSeconds && action.atSeconds > *runSeconds + kRunEndTolerance)
        field.member("at").fail("lies past the run's end, " + Field::formatted(*runSeconds) + " s after the first frame");
    // A site change concerns the server; an engine action may concern no device.
    const bool deviceOptional = action.kind == UserAction::Kind::engineAction
        || action.kind == UserAction::Kind::setSiteId;
    // A camera is required unless the kind makes it optional. When one is given it is always
    // checked against the cameras.
    if (!deviceOptional || field.has("camera"))
        action.camera = cameraOf(field.member("camera"), cameras).name;
    return action;
}

// The loader skips a declaration without a name or a way to reach its program; a scenario
// that means to run a processor says so at once.
std::vector<ProcessorDeclaration> declarationsOf(const Field& field)
{
    std::vector<ProcessorDeclaration> declarations;
    std::set<std::string> names;
    for (const Field& item: field.items())
    {
        item.expectObjectLoosely();
        // The entry is added before it is checked, which is harmless because a failure ends the
        // whole parse.
        ProcessorDeclaration& declaration = declarations.emplace_back();
        declaration.name = item.member("Name").nonEmptyText();
        if (!names.insert(declaration.name).second)
            item.member("Name").fail("another processor has this name");
        if (item.has("Port"))
            item.member("Port").integer(1, 65535);
        else
            declaration.command = item.member("Command").nonEmptyText();
        if (item.has("arguments"))
        {
            if (declaration.command.empty())
                item.member("arguments").fail("needs a \"Command\" to pass them to");
            for (const Field& argument: item.member("arguments").items())
                declaration.arguments.push_back(argument.text());
        }
        vy::standins::MutableJsonDoc doc = vy::standins::newJsonDoc();
        yyjson_mut_val* copy = yyjson_val_mut_copy(doc.get(), item.value());
        // The stored declaration is the item as given minus "arguments", which go into the
        // launcher instead.
        yyjson_mut_obj_remove_key(copy, "arguments");
        yyjson_mut_doc_set_root(doc.get(), copy);
        declaration.declaration = vy::standins::toCompactText(doc.get());
    }
    return declarations;
}

/** A runtime choice is pressed but the cloud serves no package to install: the dialog would wait for ever. */
void expectPackageFor(const Field& root, const Field& item, const UserAction& action, const Scenario& scenario)
{
    // Only a pressButton whose id starts with kRuntimeChoicePrefix, while no package is served, is
    // rejected.
    if (action.kind != UserAction::Kind::pressButton || !action.id.starts_with(kRuntimeChoicePrefix)
        || !scenario.cloud.runtimePackage.empty())
    {
        return;
    }
    // The error points at cloud.runtimePackage and names the pressing action's path in its
    // message.
    root.member("cloud").member("runtimePackage").fail(
        "missing, but " + item.path() + " presses the runtime choice \"" + action.id + "\"");
}

/** When the last camera pushes its last frame, from the first frame on. */
double runSecondsOf(const std::vector<CameraScenario>& cameras, const Options& run)
{
    double seconds = 0;
    // A camera without its own rate uses the run's, and the longest camera sets the run's length.
    for (const CameraScenario& camera: cameras)
        seconds = std::max(seconds, run.runSecondsAt(camera.fps.value_or(run.fps)));
    return seconds;
}

Scenario scenarioOf(const Field& root, int defaultCameras, const Options* run)
{
    root.expectObject({"serverId", "siteId", "cloud", "ini", "cameras", "actions", "preprocessors", "postprocessors",
        "rawPostprocessing"});
    Scenario scenario;
    scenario.serverId = root.has("serverId") ? root.member("serverId").uuid() : newUuid();
    if (root.has("siteId"))
        scenario.siteId = root.member("siteId").optionalText();
    // A site connected to the cloud unless the scenario says otherwise.
    scenario.cloudSystemId = newUuid();
    // substr(1, 8) skips the opening brace and takes the next eight characters of the id.
    scenario.cloudToken = "vyhost-token-" + scenario.cloudSystemId->substr(1, 8);

    if (root.has("cameras"))
    {
        scenario.cameras = camerasOf(root.member("cameras"), run);
    }
    else
    {
        // With no "cameras" member, defaultCameras cameras are made, named camera1, camera2 and so
        // on, each with a fresh id.
        for (int i = 1; i <= defaultCameras; ++i)
        {
            CameraScenario& camera = scenario.cameras.emplace_back();
            camera.name = "camera" + std::to_string(i);
            camera.deviceId = newUuid();
        }
    }
    if (root.has("cloud"))
        readCloud(root.member("cloud"), scenario.cameras, &scenario);
    // True only when cloud.models is a non-empty array.
    const bool servesModels = yyjson_arr_size(root.member("cloud").member("models").value()) > 0;
    for (CameraScenario& camera: scenario.cameras)
        camera.expectsObjects = servesModels && (!camera.scene.boxes || !camera.scene.boxes->empty());
    scenario.cloud.systemId = scenario.cloudSystemId;
    scenario.cloud.token = scenario.cloudToken;

    if (root.has("ini"))
    {
        for (const auto& [name, value]: root.member("ini").members())
        {
            // Booleans become "1" or "0".
            const std::string text = value.scalarText("1", "0");
            // An '=', '#' or line end would break the option's ini line, so such names and values
            // are refused.
            if (name.empty() || name.find_first_of("=\n#") != std::string::npos
                || text.find('\n') != std::string::npos)
            {
                value.fail("an ini option has a name without '=' or '#', and no line end");
            }
            if (!vyai::ini().knowsOption(name))
                value.fail("the plug-in has no option of this name");
            // A vector keeps the options in the scenario's order.
            scenario.ini.emplace_back(name, text);
        }
    }
    if (root.has("preprocessors"))
        scenario.preprocessors = declarationsOf(root.member("preprocessors"));
    if (root.has("postprocessors"))
        scenario.postprocessors = declarationsOf(root.member("postprocessors"));
    if (root.has("rawPostprocessing"))
    {
        const Field raw = root.member("rawPostprocessing");
        raw.expectObjectLoosely();
        vy::standins::MutableJsonDoc doc = vy::standins::newJsonDoc();
        yyjson_mut_doc_set_root(doc.get(), yyjson_val_mut_copy(doc.get(), raw.value()));
        scenario.rawPostprocessing = vy::standins::toCompactText(doc.get());
    }
    if (root.has("actions"))
    {
        std::optional<double> runSeconds;
        // Without Options there is no run length, so actions are not checked against the run's
        // end.
        if (run)
            runSeconds = runSecondsOf(scenario.cameras, *run);
        for (const Field& item: root.member("actions").items())
        {
            scenario.actions.push_back(actionOf(item, scenario.cameras, runSeconds));
            // Checked right after each action is read; the cloud is already known at this point.
            expectPackageFor(root, item, scenario.actions.back(), scenario);
        }
        // Stable, so actions at the same time keep the order the scenario lists them in.
        std::stable_sort(scenario.actions.begin(), scenario.actions.end(),
            [](const UserAction& a, const UserAction& b) { return a.atSeconds < b.atSeconds; });
    }
    return scenario;
}

} // namespace

ParsedScenario parseScenario(const std::string& text, int defaultCameras, const Options* run)
{
    ParsedScenario parsed;
    yyjson_read_err error{};
    // The read flags do not include in-place parsing, so the text is only read despite the
    // const_cast.
    const vy::standins::JsonDoc doc(
        yyjson_read_opts(const_cast<char*>(text.data()), text.size(), YYJSON_READ_NOFLAG, nullptr, &error));
    if (!doc)
    {
        // error.pos is the byte offset where reading stopped.
        parsed.error = "not JSON at byte " + std::to_string(error.pos) + ": " + error.msg;
        return parsed;
    }
    try
    {
        // The root field has an empty path, and member paths are built from it.
        parsed.scenario = scenarioOf(Field(yyjson_doc_get_root(doc.get()), ""), defaultCameras, run);
    }
    catch (const FieldError& fieldError)
    {
        parsed.error = fieldError.message;
    }
    return parsed;
}

} // namespace vyhost
