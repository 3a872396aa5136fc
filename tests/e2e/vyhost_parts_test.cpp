/*
 * In-process checks of the host's pieces, each test building its input in memory or in a temporary
 * folder and comparing what one host function makes of it. A dialog model in JSON is searched for
 * what a user could see, a synthetic scene is drawn into a padded planar frame, SDK metadata
 * packets become one JSON line each, the plug-in's log is read back into a camera's standing
 * warnings, and the command line becomes options. No test depends on another's state.
 */
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vy/sdk/analytics/helpers/event_metadata.h>
#include <vy/sdk/analytics/helpers/event_metadata_packet.h>
#include <vy/sdk/analytics/helpers/object_metadata.h>
#include <vy/sdk/analytics/helpers/object_metadata_packet.h>
#include <vy/sdk/analytics/helpers/object_track_best_shot_packet.h>
#include <vy/sdk/helpers/attribute.h>
#include <vy/sdk/helpers/uuid.h>

#include "host/command_line.h"
#include "host/dialog_buttons.h"
#include "host/metadata_json.h"
#include "host/plugin_log.h"
#include "host/synthetic_scene.h"
#include "host/video_frame.h"
#include "scoped_temp_directory.h"
#include "test_files.h"

namespace {

using namespace vy::sdk;
using namespace vy::sdk::analytics;
using namespace vyhost;

// Rows are padded, so a row starts at y times the plane's line size, not its width; y is widened
// to size_t so the product is not computed in int.
uint8_t sample(const VideoFrame& frame, int plane, int x, int y)
{
    return static_cast<uint8_t>(frame.data(plane)[(size_t) y * frame.lineSize(plane) + x]);
}

// The model's hidden GroupBox hides everything under it, including its repeater and banner, while
// the section's items count like top-level ones.
TEST(VyhostDialog, ShowsAnItemByNameAndABannerByItsTextOnlyWhereNothingHidesThem)
{
    const std::string model = R"({"type": "Settings", "items": [
        {"type": "Banner", "text": "The runtime download was cancelled. Choose again."},
        {"type": "Button", "name": "reselectRuntimeButton", "caption": "Reselect Runtime"},
        {"type": "SwitchButton", "name": "deviceActiveSwitch", "caption": "Active"},
        {"type": "GroupBox", "visible": false, "items": [
            {"type": "Button", "name": "buriedButton"},
            {"type": "SpinBox", "name": "buriedSetting"},
            {"type": "Repeater", "count": 2, "template": {"type": "GroupBox", "items": [{"type": "TextField", "name": "buried#"}]}},
            {"type": "Banner", "text": "Hidden banner"}]}],
        "sections": [{"type": "Section", "name": "section", "items": [{"type": "Button", "name": "sectionButton", "visible": true},
            {"type": "Repeater", "count": 2, "template": {"type": "GroupBox", "items": [
                {"type": "ComboBox", "name": "mask#_type"}, {"type": "PolygonFigure", "name": "polygon#.figure", "visible": false}]}}]}]})";
    // Each case is looked up on its own: a name must match whole, while a banner's text matches on
    // any part of it.
    const struct {
        const char* wanted;
        bool shown;
    } cases[] = {
        {"reselectRuntimeButton", true},
        {"The runtime download was cancelled.", true}, // part of a banner's text
        {"sectionButton", true},
        {"deviceActiveSwitch", true},
        {"buriedSetting", false},
        {"mask2_type", true}, // a repeater's second
        {"mask3_type", false},
        {"buried1", false},
        {"Reselect Runtime", false}, // a caption is not a name
        {"reselect", false}, // a button's name matches whole
        {"buriedButton", false},
        {"Hidden banner", false},
    };
    // A repeater's "#" becomes its 1-based index up to its count, so with count 2 "mask2_type"
    // exists and "mask3_type" does not.
    for (const auto& [wanted, shown]: cases)
        EXPECT_EQ(dialogShows(model, wanted), shown) << wanted;
    // Text that is not JSON shows nothing rather than failing the call.
    EXPECT_FALSE(dialogShows("not json", "reselectRuntimeButton"));
    // Buttons map their name to their caption, and a button with no caption maps to an empty
    // string.
    EXPECT_EQ(shownButtons(model),
        (std::map<std::string, std::string>{{"reselectRuntimeButton", "Reselect Runtime"}, {"sectionButton", ""}}));
    // Settings are the visible named inputs: the switch and each repeated combo box, but not the
    // hidden polygon figures or the buttons.
    EXPECT_EQ(shownSettings(model), (std::set<std::string>{"deviceActiveSwitch", "mask1_type", "mask2_type"}));
}

TEST(VyhostFrame, BoxesAreDrawnInEveryPlaneAndPaddingIsLeftAlone)
{
    constexpr int kWidth = 320;
    constexpr int kHeight = 180;
    // Judging by the check on the line size below, 40 is at least the padding each row gets past
    // the picture's width.
    const auto frame = newRefCounted<VideoFrame>(kWidth, kHeight, 40, 1);
    const SyntheticScene scene(kWidth, kHeight, 1);
    constexpr int64_t kFrameIndex = 37;
    scene.render(kFrameIndex, frame->planes());

    for (int p = 0; p < 3; ++p)
    {
        // The two planes after the first are half size each way: 160 x 90 for this 320 x 180
        // frame.
        const int width = p == 0 ? kWidth : kWidth / 2;
        const int height = p == 0 ? kHeight : kHeight / 2;
        // For plane 0 the line size is at least 320 + 40 = 360 and a multiple of 16, so 368 or
        // more.
        ASSERT_GE(frame->lineSize(p), width + 40);
        EXPECT_EQ(frame->lineSize(p) % 16, 0);
        EXPECT_EQ(frame->dataSize(p), frame->lineSize(p) * height);
        // Every seventh row is enough to see that drawing never writes past the width into the
        // padding.
        for (int y = 0; y < height; y += 7)
        {
            for (int x = width; x < frame->lineSize(p); ++x)
                ASSERT_EQ(sample(*frame, p, x, y), VideoFrame::kPaddingFill) << p << " " << x;
        }
    }
    // Outside planes 0 to 2, a plane index gives no data and a line size of 0.
    EXPECT_EQ(frame->data(3), nullptr);
    EXPECT_EQ(frame->lineSize(-1), 0);

    // The last box drawn is on top: its centre shows its colour in all three planes.
    const SyntheticScene::Box& box = scene.boxes().back();
    const auto [x, y] = scene.boxPosition(box, kFrameIndex);
    const int cx = x + box.width / 2;
    const int cy = y + box.height / 2;
    // The half-size planes are sampled at the box centre's halved coordinates.
    EXPECT_EQ(sample(*frame, 0, cx, cy), box.color.y);
    EXPECT_EQ(sample(*frame, 1, cx / 2, cy / 2), box.color.u);
    EXPECT_EQ(sample(*frame, 2, cx / 2, cy / 2), box.color.v);

    // Boxes stay inside the picture on every frame, bouncing off its edges.
    for (int64_t i = 0; i < 500; ++i)
    {
        for (const auto& each: scene.boxes())
        {
            const auto [bx, by] = scene.boxPosition(each, i);
            ASSERT_GE(bx, 0);
            ASSERT_GE(by, 0);
            ASSERT_LE(bx + each.width, kWidth);
            ASSERT_LE(by + each.height, kHeight);
        }
    }
}

TEST(VyhostMetadataLine, ReadsItemsAsTheHostDoes)
{
    // The same track id is reused by the best shot below, so both lines must print it identically.
    const Uuid trackId = uuidFromString("0a1b2c3d-0000-4000-8000-00000000abcd");
    auto object = newRefCounted<ObjectMetadata>();
    object->setTypeId("vy.vyai.person");
    object->setTrackId(trackId);
    object->setConfidence(0.9F);
    object->setBoundingBox(BoundingBox{0.25F, 0.5F, 0.125F, 0.25F});
    object->addAttribute(newRefCounted<Attribute>("colour", "red", 0.5F));
    auto objects = newRefCounted<ObjectMetadataPacket>();
    objects->setTimestampUs(42);
    objects->setDurationUs(1);
    objects->addItem(object);

    // The packet's kind is checked first because metadataPacketLine is passed that kind along with
    // the packet.
    ASSERT_EQ(packetKind(objects.get()), PacketKind::objects);
    // The whole line is compared, so the order of its keys and the formatting of its numbers are
    // part of the contract.
    EXPECT_EQ(metadataPacketLine(objects.get(), PacketKind::objects, "cam")->text(),
        R"({"type":"objects","camera":"cam","timestampUs":42,"durationUs":1,"items":[)"
        R"({"typeId":"vy.vyai.person","confidence":0.9,)"
        R"("trackId":"0a1b2c3d-0000-4000-8000-00000000abcd",)"
        R"("box":{"x":0.25,"y":0.5,"width":0.125,"height":0.25},)"
        R"("attributes":[{"name":"colour","value":"red","confidence":0.5}]}]})");

    auto event = newRefCounted<EventMetadata>();
    event->setTypeId("vy.vyai.lineCrossing");
    event->setCaption("Crossed");
    event->setDescription("line 1");
    event->setIsActive(false);
    auto events = newRefCounted<EventMetadataPacket>();
    events->setTimestampUs(43);
    events->addItem(event);
    ASSERT_EQ(packetKind(events.get()), PacketKind::events);
    const std::string eventLine =
        metadataPacketLine(events.get(), PacketKind::events, "cam")->text();
    // Only the event's caption, description and active flag are checked, as one substring in that
    // order.
    EXPECT_NE(eventLine.find(R"("caption":"Crossed","description":"line 1","isActive":false)"),
        std::string::npos) << eventLine;

    const auto bestShot = newRefCounted<ObjectTrackBestShotPacket>(
        trackId, 44, BoundingBox{0.0F, 0.0F, 1.0F, 1.0F});
    ASSERT_EQ(packetKind(bestShot.get()), PacketKind::bestShot);
    EXPECT_EQ(metadataPacketLine(bestShot.get(), PacketKind::bestShot, "cam")->text(),
        R"({"type":"bestShot","camera":"cam","timestampUs":44,)"
        R"("trackId":"0a1b2c3d-0000-4000-8000-00000000abcd",)"
        R"("box":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"attributes":[]})");

    // Two references remain, the local one and the packet's, so making a line keeps no extra
    // reference to the object.
    EXPECT_EQ(object->refCount(), 2) << "the packet's reference only";
}

// Whatever the plug-in hands over, each output line stays one JSON object with a "type".
TEST(VyhostMetadataLine, ValuesJsonCannotHoldStillGiveALineWithAType)
{
    struct Case
    {
        const char* name;
        std::string typeId;
        float confidence;
        std::string expected;
    };
    // Each expected text is a substring: NaN and infinity are written as null, and a type id that
    // is not UTF-8 turns the whole line into a "log" line that names the kind it could not write.
    const Case cases[] = {
        {"confidence not a number", "vy.vyai.car", std::numeric_limits<float>::quiet_NaN(),
            R"({"type":"objects","camera":"cam","timestampUs":7,"durationUs":0,"items":[)"
            R"({"typeId":"vy.vyai.car","confidence":null,)"},
        {"infinite confidence", "vy.vyai.car", std::numeric_limits<float>::infinity(),
            R"("confidence":null,)"},
        {"type id that is no UTF-8", "vy.vyai.\xff\xfe", 0.5F,
            R"({"type":"log","message":"cannot write a \"objects\" line: )"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        auto object = newRefCounted<ObjectMetadata>();
        object->setTypeId(c.typeId);
        object->setConfidence(c.confidence);
        auto packet = newRefCounted<ObjectMetadataPacket>();
        packet->setTimestampUs(7);
        packet->addItem(object);

        const std::string text =
            metadataPacketLine(packet.get(), PacketKind::objects, "cam")->text();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

// Why a camera got no objects: its latest warnings first, a repeated one (whatever its count) at
// its last place, only those logged shortly before its last agent went (older ones were resolved
// or would have been told again), and nothing its teardown logged. A camera switched off and on
// went once before.
TEST(VyhostPluginLog, ACamerasLatestWarningsComeFirstAndItsTeardownIsLeftOut)
{
    ScopedTempDirectory data;
    // The numbers after the prefix act as milliseconds: with 3 s counted back from cam-1's last
    // agent ending at 8000, lines from 5000 on count, so the one at 2000 is out, and the warning
    // at 9000 comes after the agent was destroyed.
    vyai::test::writeFile(data.path() / "vyai_plugin_start.log",
        "VYAI Plugin: 1000 1: Warning! Device cam-1 is still waiting for its cloud parameters.\n"
        "VYAI Plugin: 1100 1: Warning! Device cam-2 is still waiting for its cloud parameters.\n"
        "VYAI Plugin: 1200 1: Destroying Device Agent cam-1\n"
        "VYAI Plugin: 2000 1: Warning: There is no installed runtime (camera cam-1)\n"
        "VYAI Plugin: 5000 1: Warning! Tried sending message to inference engine (camera cam-1, 3 times)\n"
        "VYAI Plugin: 6000 1: Warning! Tried sending message to inference engine (camera cam-1, 4 times)\n"
        "VYAI Plugin: 6500 1: Warning! Device cam-1 is still waiting for its cloud parameters.\n"
        "VYAI Plugin: 7000 1: Error: the model of cam-1 cannot be read\n"
        "VYAI Plugin: 7100 1: Info: cam-1 is configured\n"
        "VYAI Plugin: 8000 1: Destroying Device Agent cam-1\n"
        "VYAI Plugin: 9000 1: Warning! Engine stopping (camera cam-1)\n");
    using std::chrono::seconds;
    const std::string directory = data.path().string();
    // Newest first: the error at 7000, the waiting warning at 6500 (its earlier copy at 1000 folds
    // into it), then the send warning in its 4-times wording, at the place of its later copy at
    // 6000. The info line is not a warning and is left out.
    const std::vector<std::string> standing = {"Error: the model of cam-1 cannot be read",
        "Warning! Device cam-1 is still waiting for its cloud parameters.",
        "Warning! Tried sending message to inference engine (camera cam-1, 4 times)"};
    EXPECT_EQ(lastPluginWarningsNaming(directory, "cam-1", 5, seconds(3)), standing);
    // The limit keeps only the newest entries.
    EXPECT_EQ(lastPluginWarningsNaming(directory, "cam-1", 1, seconds(3)),
        std::vector<std::string>{"Error: the model of cam-1 cannot be read"});
    std::vector<std::string> all = standing;
    all.push_back("Warning: There is no installed runtime (camera cam-1)");
    // Over 60 s the runtime warning at 2000 also counts and comes last, as the oldest.
    EXPECT_EQ(lastPluginWarningsNaming(directory, "cam-1", 5, seconds(60)), all);
    // No agent of cam-2 went: its time counts back from the log's last line.
    EXPECT_EQ(lastPluginWarningsNaming(directory, "cam-2", 3, seconds(3)), std::vector<std::string>{});
    EXPECT_EQ(lastPluginWarningsNaming(directory, "cam-2", 3, seconds(60)),
        std::vector<std::string>{"Warning! Device cam-2 is still waiting for its cloud parameters."});
}

TEST(VyhostCommandLine, ParsesTheContractsOptions)
{
    const char* argv[] = {"vyhost", "--plugin", "p.so", "--host-dir", "/tmp/h", "--cameras", "3",
        "--fps", "12.5", "--seconds", "2"};
    // std::size gives argc, which includes the program name.
    const ParsedCommandLine parsed = parseCommandLine(std::size(argv), argv);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->pluginPath, "p.so");
    EXPECT_EQ(parsed.options->hostDirectory, "/tmp/h");
    EXPECT_EQ(parsed.options->cameras, 3);
    // At 12.5 fps for 2 s a camera gets 25 frames; at 4 fps the same 2 s gives 8.
    EXPECT_EQ(parsed.options->framesAt(parsed.options->fps), 25);
    // --seconds bounds every camera's time, whatever its rate; --frames its count.
    EXPECT_EQ(parsed.options->framesAt(4), 8);

    const char* frames[] = {"vyhost", "--frames", "7", "--fps", "1"};
    const ParsedCommandLine framesParsed = parseCommandLine(std::size(frames), frames);
    // With --frames, the count is fixed at 7 whatever rate it is asked for.
    EXPECT_EQ(framesParsed.options->framesAt(1), 7);
    EXPECT_EQ(framesParsed.options->framesAt(25), 7);
}

} // namespace
