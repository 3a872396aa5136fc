/*
 * Runs one session of the host against the plug-in library. run() chains the setup steps
 * (directories, pictures, m_cloud, the ini file, processor declarations, loading the library,
 * integration, engine, device agents) and stops at the first that fails. After setup it feeds
 * frames from one CameraFeeder per camera while a separate thread performs the scenario's timed
 * actions, waits for metadata to go quiet, and looks at the dialogs of cameras that got no
 * objects. It then releases everything in a fixed order and reports cloud requests, a JSON summary
 * line, truth matches and explanations. The Camera entries, the packet counters and m_truthMatch
 * are shared by the feeder callbacks, the action thread and the final report.
 */
#include "host/host_session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <QtCore/QtGlobal>

#include <vy/sdk/helpers/lib_context.h>
#include <vy/sdk/helpers/string_map.h>

#include "host/action_requests.h"
#include "host/camera_feeder.h"
#include "host/device_info.h"
#include "host/dialog_buttons.h"
#include "host/engine_description.h"
#include "host/engine_handler.h"
#include "host/exit_status.h"
#include "host/plugin_log.h"
#include "host/processor_declarations.h"
#include "host/response_lines.h"
#include "host/rest_store.h"
#include "host/sdk_results.h"
#include "host/store_lines.h"

namespace vyhost {

using namespace vy::sdk;
using namespace vy::sdk::analytics;

namespace {

// The only version loadPlugin accepts from the library; any other string, or none at all, fails
// the run.
constexpr const char* kExpectedSdkVersion = "6.1.4 R1";
constexpr const char* kEngineId = "vy.vyai";
// The ini file is read from the caller's VY_INI_DIR and then rewritten under this run's own
// directory.
constexpr const char* kIniFileName = "vy_veltrin_plugin.ini";

// Resolves the plug-in relative to the running executable: /b/standins/host/vyhost gives
// /b/standins/host/../../libvy_veltrin_plugin.so, which lexically_normal turns into
// /b/libvy_veltrin_plugin.so. When /proc/self/exe cannot be read, only the bare file name is
// returned.
std::string defaultPluginPath()
{
    // The build puts vyhost in <build>/standins/host and the plug-in in <build>.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "libvy_veltrin_plugin.so";
    return (executable.parent_path() / "../../libvy_veltrin_plugin.so").lexically_normal();
}

/** "libvy_veltrin_plugin.so" -> "vy_veltrin_plugin": the name that starts the SDK's lines. */
std::string libraryName(const std::string& path)
{
    // stem() drops only the last extension, and "lib" is removed only at the very start:
    // "/x/libvy_veltrin_plugin.so" gives "libvy_veltrin_plugin", then "vy_veltrin_plugin".
    std::string name = std::filesystem::path(path).stem();
    if (name.rfind("lib", 0) == 0)
        name.erase(0, 3);
    return name;
}

/** A new directory under the system's temporary one; empty when it cannot be made. */
std::string makeTemporaryDirectory()
{
    // mkdtemp overwrites the trailing XXXXXX inside the buffer itself, so on success `pattern`
    // already holds the path of the new directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "vyhost-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

/** Prints a manifest as a line of `type`; false when the result is an error. */
bool printManifest(OutputStream& out, const char* type, const Result<const IString*>& manifest,
    std::string* failure)
{
    // The value is wrapped first and the error checked after, so the manifest text is held on both
    // paths. A non-empty error text marks the failure, and it is handed back through `failure`.
    const auto text = toPtr(manifest.value());
    *failure = takeErrorText(manifest.error());
    if (!failure->empty())
        return false;
    JsonLine line(type);
    line.addJsonText("manifest", textOf(text.get()));
    out.write(line);
    return true;
}

/** The record of "parameters" -> "vyAI" of a server or device, as a PATCH body. */
std::string vyAIParameters(const std::string& vyAIObjectText)
{
    // The text is pasted in raw, so it must already be a JSON value. For example, {"on":true}
    // becomes {"parameters":{"vyAI":{"on":true}}}.
    return R"({"parameters":{"vyAI":)" + vyAIObjectText + "}}";
}

/** The value with each "{cloud}" replaced by the cloud stand-in's base URL. */
std::string withCloudUrl(std::string value, const std::string& baseUrl)
{
    static constexpr std::string_view kPlaceholder = "{cloud}";
    for (size_t at = value.find(kPlaceholder); at != std::string::npos;
        at = value.find(kPlaceholder, at + baseUrl.size()))
    {
        value.replace(at, kPlaceholder.size(), baseUrl);
    }
    return value;
}

/** Creates the directory when missing; empty when files can be written into it, else why not. */
std::string usableDirectory(const std::string& path)
{
    std::error_code error;
    // An existing directory is no error for create_directories. An existing path that is not a
    // directory is caught by the is_directory check, unless create_directories already reported an
    // error.
    std::filesystem::create_directories(path, error);
    if (!error && !std::filesystem::is_directory(path, error) && !error)
        return "it is not a directory";
    // Writing files into a directory needs both write and search permission, so access checks W_OK
    // and X_OK together. errno is captured into the same error_code that the message is read from.
    if (!error && access(path.c_str(), W_OK | X_OK) != 0)
        error.assign(errno, std::generic_category());
    return error ? error.message() : std::string();
}

// How long openSettings waits for a wanted item before it gives up; waitFactor scales it.
constexpr std::chrono::duration<double> kGiveUpWaiting{10.0};
// A scene standing still until its camera's first objects: how long it waits for them at most.
constexpr std::chrono::duration<double> kGiveUpAnswers{60.0};

/** How much slower than a plain build this run goes: the tests' VY_TEST_TIME_FACTOR (per
 * build) times VY_TEST_LOAD_FACTOR (a loaded machine); 1 without them. */
double waitFactor()
{
    // Each variable counts only when it is 1 or more. An unset variable, one that strtod cannot
    // parse (giving 0), or a smaller value counts as 1. Example: VY_TEST_TIME_FACTOR=2 and
    // VY_TEST_LOAD_FACTOR=1.5 give 3, so the 10 s wait becomes 30 s.
    double factor = 1.0;
    for (const char* name: {"VY_TEST_TIME_FACTOR", "VY_TEST_LOAD_FACTOR"})
    {
        const char* text = std::getenv(name);
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        factor *= value >= 1.0 ? value : 1.0;
    }
    return factor;
}

// The plug-in's tracker reports an object only when its answers come less than this apart:
// a camera whose frames are this far apart gets none back, however well they were inferred.
constexpr std::chrono::duration<double> kTrackerSilence{0.5};

/** Why a camera whose frames came back without objects got none, when its rate is the cause; empty when it is not. */
std::string answersTooFarApart(double fps, int64_t packetsBack)
{
    // No reason is given when nothing came back at all (nothing was inferred), or when frames come
    // less than 0.5 s apart. Examples: 5 fps gives 0.2 s, so the result is empty; 1 fps gives 1 s,
    // so the rate is named as the cause.
    if (packetsBack == 0 || 1.0 / fps < kTrackerSilence.count())
        return {};
    // snprintf cuts the message at 255 characters rather than overflowing the buffer.
    char text[256];
    std::snprintf(text, sizeof(text),
        "the plug-in inferred its frames (%lld packets came back, none with objects), but at %g fps its "
        "answers came at least %g s apart: the plug-in's tracker reports objects only from answers less "
        "than %g s apart",
        (long long) packetsBack, fps, 1.0 / fps, kTrackerSilence.count());
    return text;
}

// Wall-clock microseconds since the epoch; this is the time stamp given to each engine action
// request.
int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// Each scenario camera gets one Camera entry, in scenario order. pushFrames relies on this:
// feeders[i] belongs to m_cameras[i].
HostSession::HostSession(Options options, Scenario scenario, OutputStream& out, StopSignal& stop):
    m_options(std::move(options)), m_scenario(std::move(scenario)), m_out(out), m_stop(stop)
{
    for (const CameraScenario& scenarioCamera: m_scenario.cameras)
    {
        Camera& camera = m_cameras.emplace_back();
        camera.scenario = scenarioCamera;
    }
}

// The destructor runs releaseAll again, which finds the pointers already reset after run().
// m_cloud stops only after the plug-in has let go. The directories are removed last: the host
// directory only when m_removeHostDirectory is set, and this run's own directory whenever it was
// made.
HostSession::~HostSession()
{
    releaseAll();
    m_cloud.stop();
    // Once the plug-in is unloaded: it reads the file when its engine starts.
    if (m_rawPostprocessingWritten)
        restoreRawPostprocessing(m_rawPostprocessingBefore, m_hostDirectory);
    std::error_code ignored;
    if (m_removeHostDirectory)
        std::filesystem::remove_all(m_hostDirectory, ignored);
    if (!m_ownDirectory.empty())
        std::filesystem::remove_all(m_ownDirectory, ignored);
}

// Reports on both the output stream and stderr. It returns false so that callers can write `return
// fail(...)` or `ok || fail(...)`.
bool HostSession::fail(const std::string& message)
{
    m_out.log(message);
    std::fprintf(stderr, "vyhost: %s\n", message.c_str());
    return false;
}

int HostSession::run()
{
    // vyhost's own objects (frames, handlers, descriptions, strings) are counted too.
    LibContext& hostContext = libContext();
    // The host's own library context gets a name and a leak registry counting into m_hostObjects,
    // but only when no registry is installed yet.
    hostContext.setName("vyhost");
    if (!hostContext.refCountableRegistry())
        hostContext.setRefCountableRegistry(new LeakRegistry(m_hostObjects));

    // The && chain runs each step only after all earlier ones succeeded. The first step that fails
    // has already reported its reason through fail.
    bool completed = prepareDirectories() && preparePictures() && startCloud() && writePluginIni()
        && writeProcessorDeclarations() && loadPlugin()
        && createIntegration() && createEngine() && createDeviceAgents();
    if (completed)
    {
        pushFrames();
        waitForQuiet();
        // After a stop, the extra look at dialogs is skipped.
        if (!m_stop.requested())
            lookAtDialogsOfCamerasWithoutObjects();
    }
    // A stop turns even a fully set-up run into a failure, and its reason is reported.
    if (m_stop.requested())
        completed = fail("stopped early: " + m_stop.reason());
    // Tells when the release began: what the plug-in takes to let go can then be told apart from
    // the answers vyhost waited for.
    if (m_library)
        m_out.log("releasing the plug-in");
    // Everything is released before the counts are read, so the leak figures below reflect what is
    // still alive after a full release.
    releaseAll();
    if (m_pictures)
        m_pictures->finish();
    // After the release: the engine's loop has stopped asking.
    printCloudRequests(m_out, m_cloud.requests());
    printSummary(completed);
    tellTruthMatch();
    // Cameras without objects are counted only for a completed run; that count alone decides
    // kExitNoObjects.
    const int camerasWithoutObjects = completed ? tellCamerasWithoutObjects() : 0;
    // Any object still alive in either registry after the release counts as a leak.
    const bool leaked = m_hostObjects->live() != 0 || m_pluginObjects->live() != 0;
    if (leaked)
    {
        std::fprintf(stderr, "vyhost: objects were not released: %lld of the plug-in, %lld of vyhost\n",
            (long long) m_pluginObjects->live(), (long long) m_hostObjects->live());
    }
    // Exit statuses take precedence in this order: failure (an incomplete run, a leak or lost
    // output), then refused actions, then cameras without objects. A run with a leak and a refused
    // action therefore exits with kExitFailed.
    if (!completed || leaked || m_out.failed())
        return kExitFailed;
    if (!m_refusedActions.empty())
    {
        std::fprintf(stderr, "vyhost: %lld scenario actions were refused (see above)\n",
            (long long) m_refusedActions.size());
        return kExitActionRefused;
    }
    return camerasWithoutObjects > 0 ? kExitNoObjects : kExitCompleted;
}

bool HostSession::prepareDirectories()
{
    // This run's own temporary directory is always made, since the ini file goes there. When no
    // host directory is given, the host directory is this same one.
    m_ownDirectory = makeTemporaryDirectory();
    if (m_ownDirectory.empty())
        return fail("cannot create a temporary directory");
    if (m_options.hostDirectory.empty())
    {
        m_hostDirectory = m_ownDirectory;
        return true;
    }
    m_hostDirectory = m_options.hostDirectory;
    const std::string error = usableDirectory(m_hostDirectory);
    // Returns true when the directory is usable; otherwise it returns fail's false with the
    // reason.
    return error.empty() || fail("cannot use the host directory " + m_hostDirectory + ": " + error);
}

bool HostSession::preparePictures()
{
    // Pictures are optional. Without a directory m_pictures stays null, and every picture hook
    // checks for that.
    if (m_options.picturesDirectory.empty())
        return true;
    if (const std::string error = usableDirectory(m_options.picturesDirectory); !error.empty())
        return fail("cannot use the pictures directory " + m_options.picturesDirectory + ": " + error);
    m_pictures = std::make_unique<PictureWriter>(m_options.picturesDirectory, m_options.pictureEvery, m_out);
    return true;
}

bool HostSession::startCloud()
{
    // Started first, so that "{cloud}" in the catalogue (model download URLs) names its port.
    if (!m_cloud.start())
        return fail("cannot start the cloud stand-in on a loopback port");
    // Only the pipelines text of the copy has "{cloud}" replaced; the other fields reach configure
    // as the scenario wrote them.
    vy::standins::CloudScenario cloud = m_scenario.cloud;
    cloud.pipelines = withCloudUrl(cloud.pipelines, m_cloud.baseUrl());
    if (!m_cloud.configure(cloud))
        return fail("the cloud stand-in refused the scenario's pipelines, models or runtime package");
    // The site counts as connected only when both the id and the token are set. The message names
    // what is missing: the token when the id is there, else the id.
    const bool connected = m_scenario.cloudSystemId && m_scenario.cloudToken;
    m_out.log("cloud stand-in at " + m_cloud.baseUrl() + "; "
        + (connected ? "the site is connected to the cloud: system " + *m_scenario.cloudSystemId
                     : std::string("the site is not connected to the cloud: the host has no ")
                         + (m_scenario.cloudSystemId ? "token" : "cloud system id")));
    return true;
}

bool HostSession::writePluginIni()
{
    // The options of an ini file the caller points at stay, unless the scenario sets them
    // again: the plug-in takes the last line of an option.
    std::string text;
    // The caller's options are copied first and the scenario's lines are appended after them, so a
    // repeated option takes the scenario's value. A missing or unreadable file simply gives empty
    // text.
    if (const char* callerDirectory = std::getenv("VY_INI_DIR"); callerDirectory && *callerDirectory)
    {
        std::ifstream callerIni(std::filesystem::path(callerDirectory) / kIniFileName);
        text.assign(std::istreambuf_iterator<char>(callerIni), std::istreambuf_iterator<char>());
        // Without this newline, the next option would be glued onto the caller's last line.
        if (!text.empty() && text.back() != '\n')
            text += '\n';
    }
    // Nothing the plug-in fetches leaves the machine unless a scenario asks for it.
    text += "CloudAPI=" + m_cloud.baseUrl() + "\n";
    // The cloud stand-in's storage serves runtime archives under "/runtimes".
    text += "RuntimesStorageURL=" + m_cloud.baseUrl() + "/runtimes\n";
    for (const auto& [name, value]: m_scenario.ini)
        text += name + "=" + withCloudUrl(value, m_cloud.baseUrl()) + "\n";

    // The file goes into this run's own directory, never into the caller's, so the caller's ini
    // file is left unchanged.
    const std::string path = (std::filesystem::path(m_ownDirectory) / kIniFileName).string();
    std::ofstream ini(path);
    ini << text;
    ini.close();
    // The stream is checked after close, so a failed open, write or final flush all show up here.
    if (!ini)
        return fail("cannot write " + path);
    // The third argument, 1, overwrites the caller's VY_INI_DIR. run() calls this before
    // loadPlugin.
    if (setenv("VY_INI_DIR", m_ownDirectory.c_str(), 1) != 0)
        return fail("cannot set VY_INI_DIR");
    return true;
}

bool HostSession::writeProcessorDeclarations()
{
    // Before the plug-in starts its engine, which starts the declared processors and reads the
    // raw-output decoding configuration.
    std::string error;
    // Declarations are written in order: preprocessors, postprocessors, then raw postprocessing.
    // The first error skips everything after it.
    if (!m_scenario.preprocessors.empty())
        error = vyhost::writeProcessorDeclarations(m_scenario.preprocessors, m_hostDirectory, ProcessorKind::pre);
    if (error.empty() && !m_scenario.postprocessors.empty())
        error = vyhost::writeProcessorDeclarations(m_scenario.postprocessors, m_hostDirectory, ProcessorKind::post);
    if (error.empty() && m_scenario.rawPostprocessing)
    {
        // The previous raw-postprocessing content is saved and the flag set before the write, so
        // the destructor restores the old content even when this write fails.
        m_rawPostprocessingBefore = readRawPostprocessing(m_hostDirectory);
        m_rawPostprocessingWritten = true;
        error = writeRawPostprocessing(*m_scenario.rawPostprocessing, m_hostDirectory);
    }
    return error.empty() || fail(error);
}

bool HostSession::loadPlugin()
{
    // An empty pluginPath option falls back to the file beside the build.
    const std::string path =
        m_options.pluginPath.empty() ? defaultPluginPath() : m_options.pluginPath;
    std::string error;
    m_library = PluginLibrary::open(path, &error);
    if (!m_library)
        return fail(error);

    const char* version = m_library->sdkVersion();
    // Versions are compared as whole strings. A null version is a mismatch too, and is printed as
    // "(none)".
    if (!version || std::string(version) != kExpectedSdkVersion)
    {
        return fail(std::string("the plug-in was built for SDK version ")
            + (version ? version : "(none)") + ", expected " + kExpectedSdkVersion);
    }

    ILibContext* context = m_library->libContext();
    if (!context)
        return fail("vyLibContext returned no library context");
    // The plug-in's context takes the library's short name and a registry counting into
    // m_pluginObjects, which run() checks for leaks after release.
    context->setName(libraryName(path).c_str());
    context->setRefCountableRegistry(new LeakRegistry(m_pluginObjects));
    // Like the real server, vyhost is itself a Qt program: Qt stays loaded when the plug-in
    // that also uses it is unloaded, as it does in production.
    m_out.log("loaded " + path + " (SDK " + version + ", host Qt " + qVersion() + ")");
    return true;
}

bool HostSession::createIntegration()
{
    // The store is filled before the plug-in sees it: the site id patch (when the scenario has
    // one), then one device record {"id","name"} per camera, plus its vyAI parameters when given.
    auto store = std::make_shared<RestStore>(m_scenario.serverId);
    if (m_scenario.siteId)
        store->patchServer(siteIdPatchBody(m_scenario.siteId));
    for (const Camera& camera: m_cameras)
    {
        vy::standins::MutableJsonDoc doc = vy::standins::newJsonDoc();
        yyjson_mut_val* record = yyjson_mut_obj(doc.get());
        yyjson_mut_doc_set_root(doc.get(), record);
        yyjson_mut_obj_add_strcpy(doc.get(), record, "id", camera.scenario.deviceId.c_str());
        yyjson_mut_obj_add_strcpy(doc.get(), record, "name", camera.scenario.name.c_str());
        store->putDevice(vy::standins::toCompactText(doc.get()));
        printCameraDevice(m_out, camera.scenario.name, camera.scenario.deviceId);
        if (!camera.scenario.vyAI.empty())
        {
            store->handle("PATCH", "/rest/v4/devices/" + camera.scenario.deviceId,
                vyAIParameters(camera.scenario.vyAI));
        }
    }
    // Names are keyed by normalized id, so the patch logger can name cameras. It is installed only
    // after the setup writes above.
    std::map<std::string, std::string> cameraNames;
    for (const Camera& camera: m_cameras)
        cameraNames[normalizedId(camera.scenario.deviceId)] = camera.scenario.name;
    store->setPatchObserver(patchLogger(m_out, std::move(cameraNames)));
    m_store = store;
    // The provider shares the store and gives the plug-in the host directory, the name "vyhost",
    // the server id and the optional cloud id and token.
    m_utilityProvider = newRefCounted<UtilityProvider>(store,
        UtilityProvider::Identity{m_hostDirectory, "vyhost", m_scenario.serverId,
            m_scenario.cloudSystemId, m_scenario.cloudToken});

    const auto root = toPtr(m_library->createPlugin());
    if (!root)
        return fail("createVyPlugin returned no integration");
    // The integration must come through queryInterface; a root object of another kind fails the
    // run.
    m_integration = queryInterface<analytics::IIntegration>(root);
    if (!m_integration)
        return fail("the object from createVyPlugin is no analytics integration");

    // The provider is attached before the manifest is asked for.
    m_integration->attachUtilityProvider(m_utilityProvider.get());

    std::string failure;
    if (!printManifest(m_out, "integrationManifest", m_integration->manifest(), &failure))
        return fail("integration manifest: " + failure);
    return true;
}

bool HostSession::createEngine()
{
    // The value is wrapped before the error is checked, and an error text wins over a null engine
    // in the message.
    const Result<IEngine*> provided = m_integration->provideEngine();
    auto engine = toPtr(provided.value());
    if (const std::string failure = takeErrorText(provided.error()); !failure.empty())
        return fail("provideEngine: " + failure);
    if (!engine)
        return fail("provideEngine returned no engine");
    m_engine = std::move(engine);

    // Engine info and the handler are attached before the first settings are applied.
    m_engine->attachEngineInfo(newRefCounted<EngineDescription>(kEngineId).get());
    m_engine->setHandler(newRefCounted<EngineHandler>().get());

    const Result<const ISettingsResponse*> settings =
        m_engine->applySettings(newRefCounted<StringMap>().get());
    toPtr(settings.value()).reset();
    if (const std::string failure = takeErrorText(settings.error()); !failure.empty())
        m_out.log("engine settings: " + failure);

    std::string failure;
    if (!printManifest(m_out, "engineManifest", m_engine->manifest(), &failure))
        return fail("engine manifest: " + failure);
    return true;
}

bool HostSession::createDeviceAgents()
{
    for (Camera& camera: m_cameras)
    {
        // Every camera gets a handler, disabled ones too, so a later setDeviceEnabled action can
        // create an agent with it. The callback captures copies of the camera's shared answered
        // and packetsBack, not the Camera itself.
        camera.handler = newRefCounted<DeviceAgentHandler>(camera.scenario.name, m_out, m_packets,
            [this, answered = camera.answered, packetsBack = camera.packetsBack](const std::string& name,
                PacketKind kind, int64_t timestampUs, std::vector<ReturnedObject> objects)
            {
                // Every packet that comes back counts. Only object packets go further, and
                // `answered` is set by the first one that carries any objects.
                ++*packetsBack;
                if (kind != PacketKind::objects)
                    return;
                if (!objects.empty())
                    answered->store(true);
                if (m_pictures)
                    m_pictures->addObjects(name, timestampUs, objects);
                m_truthMatch.addObjects(name, timestampUs, std::move(objects));
            });
        // A disabled camera gets no agent now, while any agent that fails to be created fails the
        // whole run.
        if (!camera.scenario.enabled)
            continue;
        if (const std::string failure = createDeviceAgent(camera); !failure.empty())
            return fail("camera " + camera.scenario.name + ": " + failure);
    }
    return true;
}

// Returns an empty string on success, else the failure text. The agent becomes visible to the
// feeders and actions only at the end, through camera.agent->set, once it has its handler,
// manifest and first settings.
std::string HostSession::createDeviceAgent(Camera& camera)
{
    const auto deviceInfo =
        newRefCounted<DeviceInfo>(camera.scenario.deviceId, camera.scenario.name);
    Result<IDeviceAgent*> created;
    m_engine->doCreateDeviceAgent(&created, deviceInfo.get());
    const auto agent = toPtr(created.value());
    if (const std::string failure = takeErrorText(created.error()); !failure.empty())
        return "doCreateDeviceAgent: " + failure;
    const auto consuming = queryInterface<IConsumingDeviceAgent>(agent);
    // Only an agent that consumes data packets can be fed frames.
    if (!consuming)
        return "the device agent takes no data packets";
    consuming->setHandler(camera.handler.get());

    const Result<const IString*> manifest = consuming->manifest();
    const auto manifestText = toPtr(manifest.value());
    // On a manifest error the agent is finalized before it is dropped.
    if (const std::string failure = takeErrorText(manifest.error()); !failure.empty())
    {
        consuming->finalize();
        return "device agent manifest: " + failure;
    }
    camera.handler->pushManifest(manifestText.get());

    // As the server does when an agent starts: the dialog's saved values (none yet).
    printSettingsResult(m_out, camera.scenario.name, "applySettings",
        consuming->applySettings(newRefCounted<StringMap>().get()));
    camera.agent->set(consuming);
    return {};
}

void HostSession::releaseDeviceAgent(Camera& camera)
{
    // take() empties the slot, so feeders and actions stop getting the agent before it is
    // finalized. Clearing the shown dialog makes later button and settings actions fail the
    // shown-item check.
    if (const auto agent = camera.agent->take())
        agent->finalize();
    camera.shownButtons.clear();
    camera.shownSettings.clear();
}

void HostSession::showDialog(Camera& camera, const std::optional<std::string>& modelText)
{
    // When no dialog model came back, the dialog shown last stays in place.
    if (!modelText)
        return;
    camera.shownButtons = shownButtons(*modelText);
    camera.shownSettings = shownSettings(*modelText);
}

// Returns the first camera with that name, or null when none matches.
HostSession::Camera* HostSession::cameraNamed(const std::string& name)
{
    for (Camera& camera: m_cameras)
    {
        if (camera.scenario.name == name)
            return &camera;
    }
    return nullptr;
}

void HostSession::pushFrames()
{
    std::vector<std::unique_ptr<CameraFeeder>> feeders;
    for (size_t i = 0; i < m_cameras.size(); ++i)
    {
        const Camera& camera = m_cameras[i];
        const SceneSettings& scene = camera.scenario.scene;
        CameraFeeder::Settings settings;
        // A camera's own fps overrides the run's, and the frame count is computed at that rate.
        settings.fps = camera.scenario.fps.value_or(m_options.fps);
        settings.frames = m_options.framesAt(settings.fps);
        if (scene.stillUntilAnswered)
        {
            // The scene stands still until the camera's shared answered flag is set, for at most
            // kGiveUpAnswers × waitFactor × fps frames. Example: 60 s × 1 × 5 fps gives 300 still
            // frames.
            settings.moveOnce = camera.answered;
            settings.stillFramesAtMost = (int64_t) std::ceil(kGiveUpAnswers.count() * waitFactor() * settings.fps);
        }
        // Scenario boxes, when given, make the scene; otherwise the camera's index i seeds it, so
        // each camera's scene differs.
        feeders.push_back(std::make_unique<CameraFeeder>(camera.scenario.name,
            scene.boxes ? SyntheticScene(scene.width, scene.height, *scene.boxes)
                        : SyntheticScene(scene.width, scene.height, (int) i),
            camera.agent, settings, m_out, m_stop,
            [this](const FrameTruth& truth, const std::array<PlaneView, 3>& planes)
            {
                // Each frame's truth goes to the picture writer (when there is one) and to the
                // truth match, which later pairs it with returned objects.
                if (m_pictures)
                    m_pictures->addFrame(truth, planes);
                m_truthMatch.addTruth(truth);
            }));
    }
    // All feeders start before the action thread, and the actions' timeline counts from this same
    // start.
    const auto start = std::chrono::steady_clock::now();
    for (auto& feeder: feeders)
        feeder->start();
    std::thread actions([this, start] { performActions(start); });

    // Feeders are joined in camera order and their counts copied only after each join.
    // m_framesEnded is set after the last feeder ends but before the action thread is joined, so
    // pending actions and dialog waits can see that the frames are over.
    for (size_t i = 0; i < m_cameras.size(); ++i)
    {
        feeders[i]->join();
        m_cameras[i].framesPushed = feeders[i]->framesPushed();
        m_cameras[i].framesSkipped = feeders[i]->framesSkipped();
        m_cameras[i].pushFailures = feeders[i]->pushFailures();
    }
    m_framesEnded = std::chrono::steady_clock::now();
    actions.join();
}

void HostSession::performActions(std::chrono::steady_clock::time_point start)
{
    for (const UserAction& action: m_scenario.actions)
    {
        // Example: atSeconds 2.5 makes the action due 2.5 s after the feeders started.
        const auto due = start
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(action.atSeconds));
        // Held up by the actions before it (a look at a dialog can take a second), an action
        // past the last frame ends at once: else each would add its call to a run that is over.
        const bool heldUp = std::chrono::steady_clock::now() > due;
        // A stop skips the remaining actions without refusing them.
        if (!m_stop.waitUntil(due))
            return;
        // Only an action that was late before its wait and is reached after the frames ended gets
        // refused. An on-time action still runs even when the frames have ended.
        if (heldUp && std::chrono::steady_clock::now() >= m_framesEnded.load())
            refuse(action, "held up past the last frame");
        else
            perform(action);
    }
}

void HostSession::perform(const UserAction& action)
{
    // An empty or unknown camera name gives no camera, and so no agent; actions that need one are
    // then refused.
    Camera* camera = action.camera.empty() ? nullptr : cameraNamed(action.camera);
    const auto agent = camera ? camera->agent->get() : nullptr;
    const bool needsAgent = action.kind == UserAction::Kind::applySettings
        || action.kind == UserAction::Kind::openSettings
        || action.kind == UserAction::Kind::pressButton;
    if (needsAgent && !agent)
    {
        refuse(action, "the plug-in is switched off for this camera");
        return;
    }

    // A user can press or set only what the dialog in front of them shows.
    if (const std::string notShown = needsAgent ? notShownBy(*camera, action) : std::string(); !notShown.empty())
    {
        // With ifShown, a missing item is only logged and the action is passed over rather than
        // refused. Otherwise a missing button is reported as such, and missing values are listed
        // by name.
        if (action.ifShown)
        {
            m_out.log("camera " + action.camera + ": the dialog does not show " + notShown + "; "
                + actionKindName(action.kind) + " passed over");
        }
        else if (action.kind == UserAction::Kind::pressButton && !camera->shownButtons.contains(action.id))
        {
            refuse(action, "button not shown");
        }
        else
        {
            refuse(action, "setting not shown: " + notShown);
        }
        return;
    }

    switch (action.kind)
    {
        // The model in the applySettings answer replaces the dialog the user sees.
        case UserAction::Kind::applySettings:
            showDialog(*camera, printSettingsResult(m_out, action.camera, "applySettings",
                agent->applySettings(newStringMap(action.values).get())));
            break;
        case UserAction::Kind::openSettings:
            openSettings(*camera, action);
            break;
        // A button press sends its id and values and shows the answer's dialog, when there is one.
        case UserAction::Kind::pressButton:
        {
            Result<IActiveSettingChangedResponse*> result;
            agent->handleActiveSettingChange(&result,
                newRefCounted<ActiveSettingChangedAction>(action.id, action.values).get());
            showDialog(*camera, printButtonResult(m_out, action, result));
            break;
        }
        // Disabling always releases the agent. Enabling creates one only when none exists, so
        // enabling an already enabled camera reports success and changes nothing.
        case UserAction::Kind::setDeviceEnabled:
        {
            std::string failure;
            if (!action.enabled)
                releaseDeviceAgent(*camera);
            else if (!agent)
                failure = createDeviceAgent(*camera);
            printPlainActionResult(m_out, action, failure);
            break;
        }
        case UserAction::Kind::engineAction:
        {
            Result<ActionResult> result;
            // The request carries the camera's device id, or an empty one when the action names no
            // camera.
            m_engine->doExecuteAction(&result,
                newRefCounted<ActionRequest>(action.id,
                    camera ? camera->scenario.deviceId : std::string(), action.values, nowUs())
                    .get());
            printEngineActionResult(m_out, action, result);
            break;
        }
        case UserAction::Kind::setSiteId:
        {
            const RestStore::Answer answer = m_store->patchServer(siteIdPatchBody(action.siteId));
            // Only status 200 counts as success; any other answer's body becomes the failure text.
            printPlainActionResult(m_out, action, answer.status == 200 ? std::string() : answer.body);
            break;
        }
    }
}

// Returns what the dialog lacks, empty when everything is shown. A button that is not shown
// returns its id before any values are checked. Example: values a and b with only a shown give
// "b"; with neither shown they give "a, b". openSettings never lacks anything.
std::string HostSession::notShownBy(const Camera& camera, const UserAction& action)
{
    if (action.kind == UserAction::Kind::pressButton && !camera.shownButtons.contains(action.id))
        return action.id;
    // A button sends the dialog's values with it, and a user can fill in only what it shows.
    if (action.kind != UserAction::Kind::applySettings && action.kind != UserAction::Kind::pressButton)
        return {};
    std::string notShown;
    for (const auto& [key, value]: action.values)
    {
        if (!camera.shownSettings.contains(key))
            notShown += (notShown.empty() ? "" : ", ") + key;
    }
    return notShown;
}

void HostSession::refuse(const UserAction& action, const std::string& reason)
{
    // A refusal is reported as the action's result and on stderr, and is recorded with a pointer
    // into m_scenario.actions, which the summary reads later.
    printPlainActionResult(m_out, action, reason);
    std::string what = actionKindName(action.kind);
    if (!action.id.empty())
        what += " \"" + action.id + "\"";
    if (!action.camera.empty())
        what += " on camera " + action.camera;
    // The time is printed to one decimal: 2.46 s shows as 2.5 s.
    std::fprintf(stderr, "vyhost: %s at %.1f s refused: %s\n", what.c_str(), action.atSeconds, reason.c_str());
    m_refusedActions.push_back({&action, reason});
}

// Reads the dialog repeatedly until any wanted item shows, or until the wait ends unmet. Only a
// changed dialog is printed, and each reading replaces what the camera shows.
void HostSession::openSettings(Camera& camera, const UserAction& action)
{
    // A user waiting for an item looks again now and then, and gives up after a while, or when
    // the frames end; a slower build (the sanitizers') gets its time factor longer.
    constexpr auto kLookAgain = std::chrono::milliseconds(200);
    // Example: 10 s with a factor of 3 gives a 30 s limit.
    const std::chrono::duration<double> limit = kGiveUpWaiting * waitFactor();
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    const auto agent = camera.agent->get();
    std::string lastLine; //< a dialog looked at again is written only when it changed
    for (;;)
    {
        Result<const ISettingsResponse*> result;
        agent->getIntegrationSideSettings(&result);
        const std::optional<std::string> model =
            printSettingsResult(m_out, action.camera, "openSettings", result, &lastLine);
        showDialog(camera, model);
        const auto shows = [&model](const std::string& wanted) { return model && dialogShows(*model, wanted); };
        // With nothing wanted, a single look at the dialog is all the action does.
        if (action.untilShown.empty() || std::any_of(action.untilShown.begin(), action.untilShown.end(), shows))
            return;
        // A wait ends unmet when the run is stopped (a signal may come while the plug-in
        // answers, and ends the frames too), when the frames end, or when the user gives up.
        const auto now = std::chrono::steady_clock::now();
        std::string unmet;
        // The checks go in order: stop, frames ended, time up; only then does it sleep 200 ms. A
        // stop that comes during that sleep also ends the wait.
        if (m_stop.requested())
            unmet = "before the run was stopped";
        else if (now >= m_framesEnded.load())
            unmet = "before the frames ended";
        else if (now >= giveUp)
            unmet = "within " + std::to_string((int) limit.count()) + " s";
        else if (!m_stop.waitUntil(now + kLookAgain))
            unmet = "before the run was stopped";
        if (unmet.empty())
            continue;
        std::string wanted;
        // Example: wanted items a and b give "a" or "b", each in quotes.
        for (const std::string& item: action.untilShown)
            wanted += (wanted.empty() ? "\"" : " or \"") + item + "\"";
        const std::string note = "camera " + action.camera + ": the dialog did not show " + wanted + " " + unmet
            + "; it shows " + (model ? dialogInWords(*model) : std::string("no dialog"));
        m_out.log(note);
        std::fprintf(stderr, "vyhost: %s\n", note.c_str());
        return;
    }
}

// Returns once 500 ms pass with no change in the total, or 5 s after it began, whichever comes
// first; a stop ends it at once. Manifests count toward the total too, and the 5 s is not scaled
// by waitFactor.
void HostSession::waitForQuiet()
{
    // Metadata may still come from the plug-in's workers after the last push: wait until
    // nothing has arrived for a while, but not for ever.
    constexpr auto kQuiet = std::chrono::milliseconds(500);
    constexpr auto kLimit = std::chrono::seconds(5);
    constexpr auto kPoll = std::chrono::milliseconds(50);
    const auto total = [this]
        {
            return m_packets.objects + m_packets.events + m_packets.bestShot + m_packets.unknown
                + m_packets.manifests;
        };
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    auto lastChange = std::chrono::steady_clock::now();
    int64_t seen = total();
    // The timer restarts whenever the total changes, so a steady trickle of packets keeps the loop
    // running until the deadline.
    while (std::chrono::steady_clock::now() < deadline
        && std::chrono::steady_clock::now() - lastChange < kQuiet)
    {
        if (!m_stop.waitUntil(std::chrono::steady_clock::now() + kPoll))
            return;
        if (const int64_t now = total(); now != seen)
        {
            seen = now;
            lastChange = std::chrono::steady_clock::now();
        }
    }
}

void HostSession::releaseAll()
{
    // Agents are finalized before the engine, the integration and the provider are dropped.
    for (Camera& camera: m_cameras)
        releaseDeviceAgent(camera);
    m_engine.reset();
    m_integration.reset();
    // The provider's destructor joins its answer threads once the plug-in let go of it.
    m_utilityProvider.reset();
    // Unloading runs the library's static destructors, which may still release objects.
    m_library.reset();
    // Handlers are dropped only after the library is gone, since the agents, and then the
    // library's unloading, may still use them.
    for (Camera& camera: m_cameras)
        camera.handler.reset();
}

// Explains an empty run. The first matching case wins: no frames pushed, no cloud identity, the
// plug-in's last warning, or no warning at all. Only cameras that pushed frames are named.
std::string HostSession::noMetadataReason() const
{
    int64_t pushed = 0;
    std::string pushingCameras;
    for (const Camera& camera: m_cameras)
    {
        pushed += camera.framesPushed;
        if (camera.framesPushed > 0)
            pushingCameras += (pushingCameras.empty() ? "" : ", ") + camera.scenario.name;
    }
    if (pushed == 0)
        return "no frame was pushed";
    if (!m_scenario.cloudToken || !m_scenario.cloudSystemId)
    {
        return "the host gives the plug-in no cloud system id or token, so it is not connected "
            "to the cloud and refuses every frame of " + pushingCameras;
    }
    // The plug-in's data, including its log, lives in vy_veltrin under the host directory.
    const std::string dataDirectory = m_hostDirectory + "/vy_veltrin";
    if (const auto warning = lastPluginWarning(dataDirectory))
        return "the plug-in returned nothing for " + std::to_string(pushed)
            + " frames of " + pushingCameras + "; its last warning: " + withCameraNames(*warning);
    return "the plug-in returned nothing for " + std::to_string(pushed)
        + " frames of " + pushingCameras + " and logged no warning";
}

// Replaces each camera's normalized id with its name, resuming the search after the inserted name.
// Example: "id 12ab failed" becomes "id Door failed" for camera Door with id 12ab.
std::string HostSession::withCameraNames(std::string text) const
{
    for (const Camera& camera: m_cameras)
    {
        const std::string id = normalizedId(camera.scenario.deviceId);
        for (size_t at = text.find(id); at != std::string::npos;
            at = text.find(id, at + camera.scenario.name.size()))
        {
            text.replace(at, id.size(), camera.scenario.name);
        }
    }
    return text;
}

void HostSession::printSummary(bool completed)
{
    JsonLine line("summary");
    yyjson_mut_doc* doc = line.doc();
    yyjson_mut_obj_add_bool(doc, line.root(), "completed", completed);

    // framesPushed is keyed by camera name, while skipped frames and push failures are summed over
    // all cameras.
    yyjson_mut_val* frames = yyjson_mut_obj_add_obj(doc, line.root(), "framesPushed");
    int64_t failures = 0;
    int64_t skipped = 0;
    for (const Camera& camera: m_cameras)
    {
        failures += camera.pushFailures;
        skipped += camera.framesSkipped;
        yyjson_mut_obj_add(frames, yyjson_mut_strcpy(doc, camera.scenario.name.c_str()),
            yyjson_mut_int(doc, camera.framesPushed));
    }
    yyjson_mut_obj_add_int(doc, line.root(), "framesSkipped", skipped);
    yyjson_mut_obj_add_int(doc, line.root(), "pushFailures", failures);
    // The inference block appears only when the plug-in's log yields frame counts, and gaveWay
    // appears only when the log reports it.
    if (const auto counts = lastPluginFrameCounts(m_hostDirectory + "/vy_veltrin"))
    {
        // The plug-in's own account: stage inputs it admitted or dropped before admission, the
        // outputs of admitted ones it dropped, those it inferred, and answered with metadata.
        yyjson_mut_val* inference = yyjson_mut_obj_add_obj(doc, line.root(), "inference");
        yyjson_mut_obj_add_int(doc, inference, "admitted", counts->admitted);
        yyjson_mut_obj_add_int(doc, inference, "inferred", counts->inferred);
        yyjson_mut_obj_add_int(doc, inference, "dropped", counts->dropped);
        if (!counts->droppedWhy.empty())
        {
            yyjson_mut_val* why = yyjson_mut_obj_add_obj(doc, inference, "droppedWhy");
            for (const auto& [reason, count]: counts->droppedWhy)
                yyjson_mut_obj_add(why, yyjson_mut_strcpy(doc, reason.c_str()), yyjson_mut_int(doc, count));
        }
        if (counts->gaveWay)
            yyjson_mut_obj_add_int(doc, inference, "gaveWay", *counts->gaveWay);
        yyjson_mut_obj_add_int(doc, inference, "outputsDropped", counts->outputsDropped);
        yyjson_mut_obj_add_int(doc, inference, "lostInEngine", counts->lostInEngine);
        yyjson_mut_obj_add_int(doc, inference, "answered", counts->answered);
    }

    addRefusals(line);
    addRefusedActions(line);

    yyjson_mut_val* packets = yyjson_mut_obj_add_obj(doc, line.root(), "packets");
    yyjson_mut_obj_add_int(doc, packets, "objects", m_packets.objects);
    yyjson_mut_obj_add_int(doc, packets, "events", m_packets.events);
    yyjson_mut_obj_add_int(doc, packets, "bestShot", m_packets.bestShot);
    yyjson_mut_obj_add_int(doc, packets, "unknown", m_packets.unknown);
    yyjson_mut_obj_add_int(doc, packets, "manifests", m_packets.manifests);
    // A noMetadataReason is added only when no metadata packet of any kind came back; manifests do
    // not count here.
    if (m_packets.objects + m_packets.events + m_packets.bestShot + m_packets.unknown == 0)
        line.addString("noMetadataReason", noMetadataReason());

    addTruthMatch(line);
    if (m_pictures)
    {
        yyjson_mut_val* pictures = yyjson_mut_obj_add_obj(doc, line.root(), "pictures");
        yyjson_mut_obj_add_strcpy(doc, pictures, "directory", m_options.picturesDirectory.c_str());
        yyjson_mut_obj_add_int(doc, pictures, "written", m_pictures->written());
    }

    // Read after releaseAll, so these are the objects that outlived the full release.
    const int64_t pluginLeaks = m_pluginObjects->live();
    const int64_t hostLeaks = m_hostObjects->live();
    yyjson_mut_obj_add_int(doc, line.root(), "leakedObjects", pluginLeaks + hostLeaks);
    yyjson_mut_val* leaks = yyjson_mut_obj_add_obj(doc, line.root(), "leaks");
    yyjson_mut_obj_add_int(doc, leaks, "plugin", pluginLeaks);
    yyjson_mut_obj_add_int(doc, leaks, "host", hostLeaks);
    m_out.write(line);
}

void HostSession::addTruthMatch(JsonLine& summary) const
{
    // With no tallies, the summary has no truthMatch key at all.
    const auto tallies = m_truthMatch.tally();
    if (tallies.empty())
        return;
    yyjson_mut_doc* doc = summary.doc();
    yyjson_mut_val* match = yyjson_mut_obj_add_obj(doc, summary.root(), "truthMatch");
    for (const auto& [camera, tally]: tallies)
    {
        yyjson_mut_val* item = yyjson_mut_obj(doc);
        yyjson_mut_obj_add(match, yyjson_mut_strcpy(doc, camera.c_str()), item);
        yyjson_mut_obj_add_int(doc, item, "framesAnswered", tally.framesAnswered);
        yyjson_mut_obj_add_int(doc, item, "boxes", tally.boxes);
        yyjson_mut_obj_add_int(doc, item, "found", tally.found);
        yyjson_mut_obj_add_int(doc, item, "missed", tally.missed);
        yyjson_mut_obj_add_int(doc, item, "extra", tally.extra);
        // IoU values are rounded to three decimals: 0.87654 gives 0.877.
        yyjson_mut_obj_add_real(doc, item, "medianIou", std::round(tally.medianIou * 1000) / 1000);
        yyjson_mut_obj_add_real(doc, item, "lowestIou", std::round(tally.lowestIou * 1000) / 1000);
    }
}

void HostSession::addRefusedActions(JsonLine& summary) const
{
    // Each one makes the run exit with kExitActionRefused.
    yyjson_mut_doc* doc = summary.doc();
    // The actionsRefused array is always present, even when it is empty.
    yyjson_mut_val* refused = yyjson_mut_obj_add_arr(doc, summary.root(), "actionsRefused");
    for (const auto& [action, reason]: m_refusedActions)
    {
        yyjson_mut_val* item = yyjson_mut_arr_add_obj(doc, refused);
        yyjson_mut_obj_add_strcpy(doc, item, "do", actionKindName(action->kind));
        if (!action->camera.empty())
            yyjson_mut_obj_add_strcpy(doc, item, "camera", action->camera.c_str());
        if (!action->id.empty())
            yyjson_mut_obj_add_strcpy(doc, item, "id", action->id.c_str());
        yyjson_mut_obj_add_real(doc, item, "at", action->atSeconds);
        yyjson_mut_obj_add_strcpy(doc, item, "reason", reason.c_str());
    }
}

void HostSession::addRefusals(JsonLine& summary) const
{
    // The plug-in's own account of the frames it turned away before admission: with
    // "inference"."admitted" and "dropped" they add up to the frames pushed.
    const auto refusals = pluginRefusals(m_hostDirectory + "/vy_veltrin");
    yyjson_mut_doc* doc = summary.doc();
    yyjson_mut_val* refused = yyjson_mut_obj_add_obj(doc, summary.root(), "framesRefused");
    for (const Camera& camera: m_cameras)
    {
        const auto found = refusals.find(normalizedId(camera.scenario.deviceId));
        const PluginRefusals counts = found == refusals.end() ? PluginRefusals{} : found->second;
        yyjson_mut_val* item = yyjson_mut_obj(doc);
        yyjson_mut_obj_add(refused, yyjson_mut_strcpy(doc, camera.scenario.name.c_str()), item);
        yyjson_mut_obj_add_int(doc, item, "notConnected", counts.notConnected);
        yyjson_mut_obj_add_int(doc, item, "switchedOff", counts.switchedOff);
        yyjson_mut_obj_add_int(doc, item, "withoutSettings", counts.withoutSettings);
    }
}

// Only a camera that expects objects and pushed frames can lack them. It lacks them when the truth
// match has no tally for it or counts no answered frame.
bool HostSession::gotNoObjects(const Camera& camera) const
{
    if (!camera.scenario.expectsObjects || camera.framesPushed == 0)
        return false;
    const auto tallies = m_truthMatch.tally();
    const auto tally = tallies.find(camera.scenario.name);
    return tally == tallies.end() || tally->second.framesAnswered == 0;
}

// Opens the dialog once for each camera that still has an agent but got no objects. It keeps the
// texts of warning banners and the captions of runtime-choice buttons for
// tellCamerasWithoutObjects.
void HostSession::lookAtDialogsOfCamerasWithoutObjects()
{
    for (Camera& camera: m_cameras)
    {
        const auto agent = camera.agent->get();
        if (!agent || !gotNoObjects(camera))
            continue;
        Result<const ISettingsResponse*> result;
        agent->getIntegrationSideSettings(&result);
        const std::optional<std::string> model =
            printSettingsResult(m_out, camera.scenario.name, "openSettings", result);
        if (!model)
            continue;
        for (const ShownBanner& banner: shownBanners(*model))
        {
            if (banner.icon == "warning")
                camera.dialogErrors.push_back(banner.text);
        }
        for (const auto& [name, caption]: shownButtons(*model))
        {
            if (name.starts_with(kRuntimeChoicePrefix))
                camera.runtimesOffered.push_back(caption);
        }
    }
}

// Writes to stderr one explanation for each camera without objects and returns how many there
// were. Up to three recent warnings naming the camera are included, and they must be under 3 s
// older than the end.
int HostSession::tellCamerasWithoutObjects()
{
    constexpr size_t kWarningsTold = 3;
    // Warnings older than this before the device agent went were resolved or are told again
    // by then: a grouped warning that still holds is written within about two seconds.
    constexpr auto kStillStanding = std::chrono::seconds(3);
    int cameras = 0;
    std::vector<std::string> cameraIds;
    for (const Camera& camera: m_cameras)
        cameraIds.push_back(normalizedId(camera.scenario.deviceId));
    const std::string dataDirectory = m_hostDirectory + "/vy_veltrin";
    for (const Camera& camera: m_cameras)
    {
        if (!gotNoObjects(camera))
            continue;
        ++cameras;
        // Its rate alone explains it when its frames were inferred; without a runtime nothing
        // else can go on: the device's parameters wait for one.
        std::string why = answersTooFarApart(camera.scenario.fps.value_or(m_options.fps), camera.packetsBack->load());
        const auto add = [&why](const std::string& part)
            {
                if (!part.empty())
                    why += (why.empty() ? "" : "; ") + part;
            };
        std::string runtimes;
        for (const std::string& runtime: camera.runtimesOffered)
            runtimes += (runtimes.empty() ? "no runtime is chosen; its dialog offers \"" : ", \"") + runtime + "\"";
        add(runtimes);
        std::string shows;
        for (const std::string& error: camera.dialogErrors)
            shows += (shows.empty() ? "its dialog shows: \"" : " | \"") + withCameraNames(error) + "\"";
        add(shows);
        std::string warnings;
        for (const std::string& warning: lastPluginWarningsNaming(
                 dataDirectory, normalizedId(camera.scenario.deviceId), kWarningsTold, kStillStanding))
        {
            warnings += (warnings.empty() ? "the plug-in's last warnings about it, latest first: " : " | ")
                + withCameraNames(warning);
        }
        add(warnings);
        // The fallback is used only when the rate, the dialog and the warnings all say nothing.
        if (why.empty())
            why = "the plug-in logged no warning about it in its last seconds, and its dialog shows none";
        // A recent warning that names none of the cameras is appended in every case, since it may
        // concern all of them.
        if (const auto last = lastPluginWarningNamingNone(dataDirectory, cameraIds, kStillStanding))
            why += "; its last warning: " + withCameraNames(*last);
        // Standard error only: the summary is standard output's last line.
        std::fprintf(stderr, "vyhost: camera %s: none of its %lld frames came back with objects; %s\n",
            camera.scenario.name.c_str(), (long long) camera.framesPushed, why.c_str());
    }
    return cameras;
}

void HostSession::tellTruthMatch() const
{
    // Each camera's truth match goes to stderr in plain words, followed by the number of pictures
    // written when pictures are on.
    for (const auto& [camera, tally]: m_truthMatch.tally())
        std::fprintf(stderr, "%s\n", plainTruthMatch(camera, tally).c_str());
    if (m_pictures)
    {
        std::fprintf(stderr, "%lld pictures in %s\n", (long long) m_pictures->written(),
            m_options.picturesDirectory.c_str());
    }
}

} // namespace vyhost
