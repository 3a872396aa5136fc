/*
 * Tests the objects request writer, the reader of a post-processor's objects response, and
 * `applyObjectsReply`, which merges a parsed reply into a device's objects. Requests are written
 * in place, with the frame's pixels converted straight into the buffer. They are compared byte for
 * byte with expected bytes built key by key, or with the whole message from `wholeObjectsMessage`.
 * Replies are built by hand with `Bytes`. The reader must refuse truncated input and a root that
 * is not a map, but skip single malformed objects, attributes, events and best shots while keeping
 * their well-formed neighbours. `CapturedLog` checks the warnings those skips give.
 */
#include "inference/messages/objects_message.h"

#include <cstring>

#include <gtest/gtest.h>

#include <vy/sdk/helpers/attribute.h>
#include <vy/sdk/helpers/uuid.h>

#include "captured_log.h"
#include "inference/messages/message_reader.h"
#include "message_bytes.h"
#include "whole_objects_message.h"
#include "written_in_place.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

using vy::sdk::uuidFromString;

// The writer sends an object's id in this hyphenated text form, which the expected bytes and the
// OriginalObjectID check both use.
const char* const kIdText = "00112233-4455-6677-8899-aabbccddeeff";

std::shared_ptr<VyAIObject_t> trackedCar()
{
    // Box, confidence and one attribute all hold distinct values, so each field's place in the
    // written object can be checked.
    auto car = std::make_shared<VyAIObject_t>();
    car->id = uuidFromString(kIdText);
    car->typeId = "vy.vyai.car";
    car->box = {0.5f, 0.25f, 1.0f, 2.0f};
    car->confidence = 0.5f;
    car->attributes.push_back(vy::sdk::newRefCounted<vy::sdk::Attribute>("colour", "red", 1.0f));
    return car;
}

std::vector<uint8_t> toVector(const std::optional<MessageBuffer>& message)
{
    return message ? std::vector<uint8_t>(message->bytes().begin(), message->bytes().end()) : std::vector<uint8_t>{};
}

/** The request made in place, as the post-processor link makes it: the frame converted straight into it. */
std::vector<uint8_t> objectsRequest(const ObjectsRequestContent_t& content)
{
    // `content` is captured by reference and is used only inside this call, while `writtenInPlace`
    // writes the request.
    return writtenInPlace(ObjectsRequest(
        content, [&content](std::span<uint8_t> into) { return content.input.frame->writePixels(into); }));
}

Bytes& float32(Bytes& bytes, float value)
{
    // Appends a one-byte prefix, then the float's bit pattern with the most significant byte
    // first.
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return bytes.raw({0xca, uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
}

TEST(ObjectsRequestWriter, WritesObjectsAndEventsInOrder)
{
    InferenceInput_t input;
    input.timestamp = 5;
    input.device = std::make_shared<DeviceAgentDetails_t>(DeviceAgentDetails_t{"d", "n"});
    const ObjectsByClass objects{{"car", {trackedCar()}}};
    ExternalPostprocessor_t declaration;
    Bytes expected;
    // Five entries: without a stage, an original object or an image, only the keys written for
    // every request appear. Each object is a seven-entry map: ID, the four box values, confidence
    // and attributes.
    expected.raw({0x85}).str("Timestamp").raw({0x05}).str("DeviceID").str("d").str("DeviceName").str("n")
        .str("Objects").raw({0x81}).str("car").raw({0x91, 0x87}).str("ID").str(kIdText);
    float32(expected.str("x"), 0.5f);
    float32(expected.str("y"), 0.25f);
    float32(expected.str("width"), 1.0f);
    float32(expected.str("height"), 2.0f);
    float32(expected.str("confidence"), 0.5f);
    expected.str("attributes").raw({0x81}).str("colour").str("red");
    expected.str("Events").raw({0x91, 0x82}).str("ID").str("vy.e").str("Description").str("seen");
    const std::vector<ObjectsEvent_t> events{{"vy.e", "seen"}};
    EXPECT_EQ(objectsRequest({input, objects, events, declaration}), expected.bytes());
}

TEST(ObjectsRequestWriter, EveryOptionalEntryMakesNineEntries)
{
    pipeline_stage_parameters_t stage;
    stage.postprocessorSettings = {{"k", "v"}};
    InferenceInput_t input;
    // Setting the stage, the object, a frame that is asked for and binary data turns on all four
    // optional entries. Their order is then read back with `MessageReader` instead of comparing
    // bytes.
    input.device = std::make_shared<DeviceAgentDetails_t>();
    input.stage = &stage;
    input.object = trackedCar();
    // A 1x1 frame carries 12 bytes, three floats for its one pixel.
    input.frame = std::make_shared<VideoFrame>(std::vector<uint8_t>(12), 1, 1, 1);
    ExternalPostprocessor_t declaration;
    declaration.ReceiveInputImage = true;
    declaration.ReceiveBinaryData = true;
    int32_t shape[1]{2};
    uint8_t data[2]{1, 2};
    Tensor_t tensor{const_cast<char*>("out"), TensorDataType_Uint8, 1, shape, 2, data};
    const TensorSet_t outputs{0, 1, &tensor};
    const ObjectsByClass noObjects;
    const std::vector<ObjectsEvent_t> noEvents;
    const std::vector<uint8_t> bytes = objectsRequest({input, noObjects, noEvents, declaration, &outputs});
    MessageReader reader;
    ASSERT_TRUE(reader.parse(bytes.data(), bytes.size()));
    const auto entries = reader.mapEntries(reader.root());
    const char* const keys[] = {"Timestamp", "DeviceID", "DeviceName", "Objects", "Events", "OriginalObjectID",
        "UserSettings", "ImageData", "Tensors"};
    ASSERT_EQ(entries.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(reader.str(&entries[i].key), keys[i]);
    // Entry 5 holds the input object's id as text, and entry 8's first tensor holds the two data
    // bytes.
    EXPECT_EQ(reader.str(&entries[5].val), kIdText);
    EXPECT_EQ(reader.bin(reader.find(&reader.arrayItems(&entries[8].val)[0], "Data")).size(), 2u);
}

// The request made in place, the frame's floats converted straight into it, is byte for byte the
// message written whole with the frame's float copy: bin 8, 16 and 32 pixel bodies, odd sizes,
// both layouts, and every other entry present or not.
TEST(ObjectsRequestWriter, InPlaceRequestIsTheWholeMessageByteForByte)
{
    struct Case
    {
        int width; //< 0: no frame
        int height;
        uint32_t layout;
        bool receiveImage;
        bool everyOtherEntry; //< objects, events, an original object, user settings and tensors
    };
    // The width-0 cases cover no frame both with and without an image asked for. The others mix
    // sizes, layouts and the two flags.
    const Case cases[] = {{0, 0, 0, false, true}, {0, 0, 0, true, false}, {3, 2, 0, false, true},
        {1, 1, 0, true, false}, {5, 3, 1, true, true}, {1, 22, 1, true, false}, {63, 47, 0, true, true},
        {64, 48, 1, true, false}, {1920, 1080, 0, true, true}, {1920, 1080, 1, true, false}};
    pipeline_stage_parameters_t stage;
    stage.postprocessorSettings = {{"mode", "x"}, {"strength", "2"}};
    // `plain` has a null id and no attributes, while `tagged` has two attributes, so the empty and
    // multi-attribute forms are both written.
    auto plain = std::make_shared<VyAIObject_t>();
    plain->confidence = 1.0f;
    auto tagged = trackedCar();
    tagged->attributes.push_back(vy::sdk::newRefCounted<vy::sdk::Attribute>("plate", "AB 123", 1.0f));
    const ObjectsByClass objects{{"car", {trackedCar(), tagged}}, {"person", {plain}}};
    const std::vector<ObjectsEvent_t> events{{"vy.e", "seen"}, {"vy.count", "3 cars"}};
    int32_t shape[2]{1, 3};
    uint8_t data[3]{1, 2, 3};
    Tensor_t tensor{const_cast<char*>("out"), TensorDataType_Uint8, 2, shape, 3, data};
    const TensorSet_t outputs{0, 1, &tensor};
    const ObjectsByClass noObjects;
    const std::vector<ObjectsEvent_t> noEvents;
    for (const Case& c: cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " layout " << c.layout << " image "
                                        << c.receiveImage << " every other entry " << c.everyOtherEntry);
        InferenceInput_t input;
        input.timestamp = 1700000000000000;
        input.device = std::make_shared<DeviceAgentDetails_t>(
            DeviceAgentDetails_t{"00000000-0000-0000-0000-000000000001", "camera"});
        if (c.width > 0)
        {
            YuvTestFrame host(c.width, c.height);
            host.randomise(static_cast<uint32_t>(c.width));
            input.frame = std::make_shared<VideoFrame>(host.view(), c.layout);
        }
        ExternalPostprocessor_t declaration;
        declaration.ReceiveInputImage = c.receiveImage;
        declaration.ReceiveBinaryData = c.everyOtherEntry;
        if (c.everyOtherEntry)
        {
            input.stage = &stage;
            input.object = tagged;
        }
        const ObjectsRequestContent_t content{input, c.everyOtherEntry ? objects : noObjects,
            c.everyOtherEntry ? events : noEvents, declaration, &outputs};
        const std::vector<uint8_t> inPlace = objectsRequest(content);
        ASSERT_FALSE(inPlace.empty());
        // `wholeObjectsMessage` builds the same content as one whole message, the reference the
        // in-place request must equal.
        EXPECT_TRUE(inPlace == toVector(wholeObjectsMessage(content)));
    }
}

Bytes replyObject(Bytes bytes, const char* idKey, const char* id, bool withNewId, const char* newId = "")
{
    // Seven fixed fields, plus one each for an id key and a NewID when asked. The header byte ORs
    // that count into the map form.
    uint8_t entries = 7 + (idKey ? 1 : 0) + (withNewId ? 1 : 0);
    bytes.raw({static_cast<uint8_t>(0x80 | entries)});
    if (idKey)
        bytes.str(idKey).str(id);
    if (withNewId)
        bytes.str("NewID").str(newId);
    bytes.str("x").raw({0x00}).str("y").raw({0x00}).str("width").raw({0x01}).str("height").raw({0x01});
    float32(bytes.str("confidence"), 0.75f);
    // `skipFeatureExtraction` is written with the byte the reader takes as true, as the first
    // reader test asserts for object 0.
    return bytes.str("skipFeatureExtraction").raw({0xc3}).str("attributes").raw({0x81}).str("k").str("v");
}

Bytes validReply()
{
    // Objects holds three cars: one with an empty NewID, one with neither id nor NewID, and one
    // whose attributes value is not a map. Events holds one full event and one without a
    // Description. BestShots holds one entry without a TrackId and one with a TrackId but an
    // unusable box.
    Bytes reply;
    reply.raw({0x83}).str("Objects").raw({0x81}).str("car").raw({0x93});
    reply = replyObject(std::move(reply), nullptr, nullptr, true, "");
    reply = replyObject(std::move(reply), nullptr, nullptr, false);
    reply.raw({0x87}).str("x").raw({0x00}).str("y").raw({0x00}).str("width").raw({0x01}).str("height").raw({0x01})
        .str("confidence").raw({0x01}).str("NewID").str("0123456789abcdef0123456789abcdef").str("attributes")
        .raw({0xc0});
    reply.str("Events").raw({0x92, 0x82}).str("ID").str("custom.type").str("Description").str("d").raw({0x81})
        .str("ID").str("lonely");
    reply.str("BestShots").raw({0x92, 0x81}).str("BoundingBox").raw({0xc0}).raw({0x82}).str("TrackId")
        .str("0123456789abcdef0123456789abcdef").str("BoundingBox").raw({0xc0});
    return reply;
}

TEST(ObjectsResponseReader, ReadsEntriesAndSkipsTheBadOnes)
{
    const Bytes reply = validReply();
    const auto parsed = deserializeObjectsResponse(reply.bytes().data(), reply.bytes().size());
    ASSERT_TRUE(parsed);
    // All three objects are kept. The event without a Description and the best shot without a
    // TrackId are dropped, and the remaining best shot has no box.
    ASSERT_EQ(parsed->objects.size(), 3u);
    EXPECT_EQ(parsed->objects[0].newId, "");
    EXPECT_TRUE(parsed->objects[0].skipFeatureExtraction);
    EXPECT_EQ(parsed->objects[0].confidence, 0.75f);
    EXPECT_FALSE(parsed->objects[1].id || parsed->objects[1].newId);
    EXPECT_TRUE(parsed->objects[2].attributes.empty());
    ASSERT_EQ(parsed->events.size(), 1u);
    EXPECT_EQ(parsed->events[0].typeId, "custom.type");
    ASSERT_EQ(parsed->bestShots.size(), 1u);
    EXPECT_FALSE(parsed->bestShots[0].box);
}

TEST(ObjectsResponseReader, EveryPrefixOfAValidReplyFailsCleanly)
{
    const Bytes valid = validReply();
    const std::vector<uint8_t>& reply = valid.bytes();
    // As for tensors and images, every truncated reply must be refused, never partly read.
    for (size_t length = 0; length < reply.size(); ++length)
        EXPECT_FALSE(deserializeObjectsResponse(reply.data(), length)) << length;
}

TEST(ObjectsResponseReader, MalformedPartsAreSkippedNotTrusted)
{
    struct Case
    {
        const char* name;
        Bytes reply;
        size_t objects;
    };
    // Each case still parses, and the count is the objects kept. "attributeNotText" keeps its
    // object but drops its attributes, because one attribute item is not text.
    Case cases[] = {
        {"classKeyNotAString", Bytes().raw({0x82}).str("Objects").raw({0x81, 0x07, 0x90}).str("Events").raw({0xc0}), 0},
        {"objectsNotAMap", Bytes().raw({0x82}).str("Objects").raw({0x91, 0x01}).str("Events").raw({0x90}), 0},
        {"objectMissingBox", Bytes().raw({0x82}).str("Objects").raw({0x81}).str("car").raw({0x91, 0x81}).str("NewID")
                                 .str("").str("Events").raw({0xc0}), 0},
        {"attributeNotText", Bytes(), 1},
        {"missingSections", Bytes().raw({0x80}), 0},
    };
    // The attribute map declares two pairs but holds a number where text is due, so the reader has
    // to drop the attributes, not the object.
    cases[3].reply.raw({0x82}).str("Objects").raw({0x81}).str("car").raw({0x91, 0x87}).str("NewID").str("")
        .str("x").raw({0x00}).str("y").raw({0x00}).str("width").raw({0x01}).str("height").raw({0x01})
        .str("confidence").raw({0x01}).str("attributes").raw({0x82}).str("k").raw({0x05, 0x06}).str("v")
        .str("Events").raw({0xc0});
    for (const Case& c: cases)
    {
        const auto parsed = deserializeObjectsResponse(c.reply.bytes().data(), c.reply.bytes().size());
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->objects.size(), c.objects) << c.name;
        if (c.objects)
        {
            EXPECT_TRUE(parsed->objects[0].attributes.empty()) << c.name;
        }
    }
    const auto notAMap = Bytes().raw({0x91, 0x01});
    // Only a root that is not a map refuses the whole reply.
    EXPECT_FALSE(deserializeObjectsResponse(notAMap.bytes().data(), notAMap.bytes().size()));
}

// A processor's numbers go on into the tracks and the host's packets: an object or best shot with
// a coordinate or confidence that is no finite float is refused, its neighbours kept.
TEST(ObjectsResponseReader, NumbersThatAreNotFiniteFloatsAreRefused)
{
    struct Case
    {
        const char* name;
        std::initializer_list<uint8_t> value;
    };
    // Each value is a number that is not a finite float. The last one is a double too large to fit
    // a float.
    const Case values[] = {
        {"not a number", {0xca, 0x7f, 0xc0, 0x00, 0x00}},
        {"infinite", {0xca, 0x7f, 0x80, 0x00, 0x00}},
        {"minus infinite as a double", {0xcb, 0xff, 0xf0, 0, 0, 0, 0, 0, 0}},
        {"beyond a float's range", {0xcb, 0x7e, 0x37, 0xe4, 0x3c, 0x88, 0x00, 0x75, 0x9c}}, // 1e300
    };
    // One object or best shot that is well formed, then one with `value` under `key`.
    const auto objectWith = [](Bytes& bytes, const char* key, std::initializer_list<uint8_t> value) {
        // Seven entries: NewID, the five numbers and attributes. With an empty `key`, no field
        // matches and every number is 0.
        bytes.raw({0x87}).str("NewID").str("");
        for (const char* field: {"x", "y", "width", "height", "confidence"})
            std::strcmp(field, key) == 0 ? bytes.str(field).raw(value) : bytes.str(field).raw({0x00});
        bytes.str("attributes").raw({0xc0});
    };
    const auto bestShotWith = [](Bytes& bytes, const char* key, std::initializer_list<uint8_t> value) {
        // The well-formed best shot has a box of all 1s. The faulty one changes only the field
        // named by `key`.
        bytes.raw({0x82}).str("TrackId").str("0123456789abcdef0123456789abcdef").str("BoundingBox").raw({0x84});
        for (const char* field: {"x", "y", "width", "height"})
            std::strcmp(field, key) == 0 ? bytes.str(field).raw(value) : bytes.str(field).raw({0x01});
    };
    for (const Case& c: values)
    {
        for (const char* key: {"x", "y", "width", "height", "confidence"})
        {
            SCOPED_TRACE(testing::Message() << c.name << " " << key);
            Bytes reply;
            reply.raw({0x83}).str("Objects").raw({0x81}).str("car").raw({0x92});
            objectWith(reply, "", {});
            objectWith(reply, key, c.value);
            reply.str("Events").raw({0x90}).str("BestShots").raw({0x92});
            bestShotWith(reply, "", {});
            bestShotWith(reply, key, c.value);
            // Captures the warnings the parse gives. `stop` ends the capture before the log is
            // read.
            CapturedLog log;
            const auto parsed = deserializeObjectsResponse(reply.bytes().data(), reply.bytes().size());
            ASSERT_TRUE(parsed);
            ASSERT_EQ(parsed->objects.size(), 1u);
            // The kept object is the well-formed first one, with its zero box.
            EXPECT_EQ(parsed->objects[0].box, (std::array<float, 4>{}));
            const bool boxKey = std::strcmp(key, "confidence") != 0;
            // Confidence is not a box field, so when it is bad both best shots are kept. A bad box
            // field drops the second one.
            ASSERT_EQ(parsed->bestShots.size(), boxKey ? 1u : 2u);
            EXPECT_EQ(parsed->bestShots[0].box, (std::array<float, 4>{1, 1, 1, 1}));
            log.stop();
            EXPECT_TRUE(log.contains(
                "Warning! Object of class car has a box or confidence that is not a finite number. Ignoring."))
                << log.text();
            // The best-shot warning appears only when a box field is the bad one.
            EXPECT_EQ(log.contains("Warning! BestShots entry has an invalid BoundingBox. Skipping."), boxKey);
        }
    }
}

TEST(ObjectsReply, UpdatesKnownObjectsAndCreatesNewOnes)
{
    // The reply holds, in order, an entry whose id matches no device object, the renamed car and a
    // new "big truck". The result keeps the same car pointer, updated in place, and the unknown
    // entry adds nothing. The car's "colour" is replaced by "blue", "plate" is added as X1 and
    // then replaced by X2, which leaves two attributes. The truck gets a fresh id, a type built
    // from its class name with the space turned into an underscore, and `firstSeen` taken from the
    // third argument, 77.
    const auto car = trackedCar();
    const ObjectsByClass device{{"car", {car}}};
    ObjectsReply_t reply;
    ObjectsReplyEntry_t renamed;
    renamed.className = "car";
    renamed.id = kIdText;
    renamed.newId = "ffeeddccbbaa99887766554433221100";
    renamed.box = {0.1f, 0.2f, 0.3f, 0.4f};
    renamed.confidence = 0.9f;
    renamed.attributes = {{"plate", "X1"}, {"colour", "blue"}, {"plate", "X2"}};
    ObjectsReplyEntry_t fresh;
    fresh.className = "big truck";
    fresh.newId = "";
    // A copy of `renamed` under an id no device object holds. Its box and attributes must not
    // reach the car, and no object is made for it.
    ObjectsReplyEntry_t unknown = renamed;
    unknown.id = "11111111111111111111111111111111";
    reply.objects = {unknown, renamed, fresh};
    const ObjectsByClass result = applyObjectsReply(reply, device, 77);
    ASSERT_EQ(result.at("car").size(), 1u);
    EXPECT_EQ(result.at("car")[0], car);
    // The NewID's 32 hex digits become the car's new id.
    EXPECT_EQ(car->id, uuidFromString("ffeeddccbbaa99887766554433221100"));
    EXPECT_EQ(car->box[3], 0.4f);
    // A name the object holds is replaced, not added again.
    ASSERT_EQ(car->attributes.size(), 2u);
    EXPECT_STREQ(car->attributes[0]->value(), "blue");
    EXPECT_STREQ(car->attributes[1]->name(), "plate");
    EXPECT_STREQ(car->attributes[1]->value(), "X2");
    const auto& truck = result.at("big truck").at(0);
    EXPECT_FALSE(truck->id.isNull());
    EXPECT_EQ(truck->typeId, "vy.vyai.big_truck");
    EXPECT_EQ(truck->firstSeen, 77);
}

} // namespace
} // namespace vyai::test
