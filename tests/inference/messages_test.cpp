/*
 * Tests the writers and readers of tensor and image messages at the byte level. A request is
 * written into a buffer of exactly its announced size, and its bytes are compared with expected
 * bytes built key by key through `Bytes`, so any change in key order, count or encoding fails. The
 * readers get the writers' output back and must return the same values. They must also refuse
 * every truncated prefix and any reply whose declared sizes, shapes, types or counts disagree with
 * the bytes that follow. Image requests made in place from a frame are checked against the whole
 * message written from the frame's float copy.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "inference/messages/image_message.h"
#include "inference/messages/tensor_message.h"
#include "inference/video_frame.h"
#include "message_bytes.h"
#include "whole_image_message.h"
#include "written_in_place.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

std::vector<uint8_t> toVector(const std::optional<MessageBuffer>& message)
{
    // A failed write gives an empty vector, which never equals the non-empty bytes a test expects.
    return message ? std::vector<uint8_t>(message->bytes().begin(), message->bytes().end()) : std::vector<uint8_t>{};
}

PixelWriter copying(std::span<const uint8_t> pixels)
{
    // Copies the given pixels into the slot the request offers. It reports success only when that
    // slot is exactly as long as the pixels.
    return [pixels](std::span<uint8_t> into) {
        std::copy(pixels.begin(), pixels.end(), into.begin());
        return into.size() == pixels.size();
    };
}

std::vector<uint8_t> imageRequest(const ImageMessageHeader& header, std::span<const uint8_t> pixels)
{
    // The request announces `pixels.size()` bytes of pixel data and fills them through `copying`.
    return writtenInPlace(ImageRequest(header, pixels.size(), copying(pixels)));
}

// A C-heap set of one uint8 tensor "t" of shape [2] (or a dynamic [-1, 2] when asked).
struct OneTensor
{
    // `dims` starts as {2, 0}, so the plain case is rank 1 with shape [2]. The dynamic case
    // overwrites it to [-1, 2] at rank 2. The two data bytes stay the same in both cases. `tensor`
    // and `set` point into this object's own arrays, so a copy of a OneTensor would still point at
    // the original's.
    explicit OneTensor(bool dynamic = false)
    {
        tensor.name = const_cast<char*>("t");
        tensor.type = TensorDataType_Uint8;
        tensor.rank = dynamic ? 2 : 1;
        tensor.shape = dims;
        tensor.size = 2;
        tensor.data = data;
        if (dynamic)
            dims[0] = -1, dims[1] = 2;
        set.count = 1;
        set.tensors = &tensor;
    }
    int32_t dims[2]{2, 0};
    uint8_t data[2]{1, 2};
    Tensor_t tensor{};
    TensorSet_t set{};
};

// The device given to every tensor request; `tensorHead` writes the same "d" and "n".
const DeviceAgentDetails_t kDevice{"d", "n"};

/** The tensor request written into a buffer of exactly its size, as a channel's segment is. */
std::vector<uint8_t> tensorRequest(uint64_t timestamp, const TensorSet_t& tensors,
    const std::map<std::string, std::string>& userSettings)
{
    const TensorRequest request(timestamp, kDevice, tensors, userSettings);
    // An empty `size()` gives a zero-length buffer. A failed write also returns an empty vector,
    // so no test ever sees partly written bytes.
    std::vector<uint8_t> bytes(request.size().value_or(0));
    return request.size() && request.writeInto(bytes) ? bytes : std::vector<uint8_t>{};
}

Bytes tensorHead(uint8_t entries)
{
    // The first byte ORs the entry count into the map header. Then come the three keys every
    // request starts with. The timestamp byte matches the 5 the tests pass.
    Bytes head;
    head.raw({static_cast<uint8_t>(0x80 | entries)}).str("Timestamp").raw({0x05}).str("DeviceID").str("d")
        .str("DeviceName").str("n");
    return head;
}

TEST(TensorMessageWriter, WritesTheRequestKeysInOrderInShortestForms)
{
    OneTensor one;
    // Six entries: the three from `tensorHead` plus Tensors, TensorShapes and TensorDataTypes.
    // Tensors maps the name "t" to its two data bytes.
    const auto expected = tensorHead(6).str("Tensors").raw({0x81}).str("t").bin({1, 2})
        .str("TensorShapes").raw({0x91, 0x91, 0x02}).str("TensorDataTypes").raw({0x91, 0x02});
    EXPECT_EQ(tensorRequest(5, one.set, {}), expected.bytes());
}

TEST(TensorMessageWriter, WritesNothingIntoBytesOfAnotherSize)
{
    OneTensor one;
    const TensorRequest request(5, kDevice, one.set, {});
    ASSERT_TRUE(request.size());
    // `writeInto` accepts only a buffer of exactly `size()` bytes, so one byte short and one byte
    // long are both refused.
    std::vector<uint8_t> shorter(*request.size() - 1, 0xee);
    std::vector<uint8_t> longer(*request.size() + 1, 0xee);
    EXPECT_FALSE(request.writeInto(shorter));
    EXPECT_FALSE(request.writeInto(longer));
}

TEST(TensorMessageWriter, AddsSortedUserSettingsAsASeventhEntry)
{
    OneTensor one(true);
    // The settings are given with "b" before "a" but expected as "a" then "b", so UserSettings is
    // written sorted by key as a seventh entry. The dynamic shape carries its -1 dimension.
    const auto expected = tensorHead(7).str("Tensors").raw({0x81}).str("t").bin({1, 2})
        .str("TensorShapes").raw({0x91, 0x92, 0xff, 0x02}).str("TensorDataTypes").raw({0x91, 0x02})
        .str("UserSettings").raw({0x82}).str("a").str("1").str("b").str("2");
    EXPECT_EQ(tensorRequest(5, one.set, {{"b", "2"}, {"a", "1"}}), expected.bytes());
}

TEST(TensorMessageWriter, EmptySetWritesEmptyCollectionsAndLargeTimestampsAsUint64)
{
    const TensorSet_t empty{};
    // An empty set still writes all three tensor keys, as empty collections. The large timestamp
    // takes a wider integer form than the one byte used for 5.
    const auto expected = Bytes().raw({0x86}).str("Timestamp")
        .raw({0xcf, 0x00, 0x06, 0x0a, 0x24, 0x18, 0x1e, 0x40, 0x00}).str("DeviceID").str("d")
        .str("DeviceName").str("n").str("Tensors").raw({0x80}).str("TensorShapes").raw({0x90})
        .str("TensorDataTypes").raw({0x90});
    EXPECT_EQ(tensorRequest(1700000000000000ull, empty, {}), expected.bytes());
}

TEST(ImageMessageWriter, WritesImageDataAndOptionalSettings)
{
    ImageMessageHeader header;
    header.timestamp = 5;
    header.deviceId = "d";
    header.deviceName = "n";
    header.height = 1;
    header.width = 300;
    header.layout = 1;
    const uint8_t pixels[] = {9, 8};
    const auto imageData = [](Bytes bytes) {
        // Height 1 and width 300 need integer forms of different widths, so both kinds show up in
        // the ImageData map.
        return bytes.str("ImageData").raw({0x84}).str("Height").raw({0x01}).str("Width").raw({0xcd, 0x01, 0x2c})
            .str("Layout").raw({0x01}).str("Data").bin({9, 8});
    };
    EXPECT_EQ(imageRequest(header, pixels), imageData(tensorHead(4)).bytes());
    header.userSettings = {{"k", "v"}};
    // UserSettings comes after ImageData and raises the count from four entries to five.
    EXPECT_EQ(imageRequest(header, pixels),
        imageData(tensorHead(5)).str("UserSettings").raw({0x81}).str("k").str("v").bytes());
}

// The request made in place, its pixels converted straight into it, is byte for byte the
// message written whole from the frame's float copy: bin 8, 16 and 32 bodies, odd sizes, both
// layouts, with and without settings.
TEST(ImageMessageWriter, InPlaceRequestIsTheWholeMessageByteForByte)
{
    struct Case
    {
        int width;
        int height;
        uint32_t layout;
        bool settings;
    };
    // Sizes run from 1x1 to 1920x1080, with odd widths and heights, both layouts and settings on
    // and off.
    const Case cases[] = {{1, 1, 0, false}, {5, 3, 1, true}, {4, 5, 0, true}, {63, 47, 1, false},
        {64, 48, 0, true}, {1920, 1080, 0, true}, {1920, 1080, 1, false}};
    for (const Case& c: cases)
    {
        YuvTestFrame host(c.width, c.height);
        // Seeding with the width gives each case its own pixels, and the same pixels on every run.
        host.randomise(static_cast<uint32_t>(c.width));
        const VideoFrame frame(host.view(), c.layout);
        ImageMessageHeader header;
        header.timestamp = 1700000000000000;
        header.deviceId = "00000000-0000-0000-0000-000000000001";
        header.deviceName = "camera";
        header.width = static_cast<uint64_t>(c.width);
        header.height = static_cast<uint64_t>(c.height);
        header.layout = c.layout;
        if (c.settings)
            header.userSettings = {{"strength", "2"}, {"mode", "x"}};
        // `pixelBytes` gives the announced size, and `writePixels` converts the frame straight
        // into the request's slot.
        const std::vector<uint8_t> inPlace = writtenInPlace(ImageRequest(header, frame.pixelBytes(),
            [&frame](std::span<uint8_t> into) { return frame.writePixels(into); }));
        ASSERT_FALSE(inPlace.empty()) << c.width << "x" << c.height;
        // A second frame over the same host view gives the reference float copy, apart from the
        // frame the in-place writer read.
        const VideoFrame reference(host.view(), c.layout);
        EXPECT_TRUE(inPlace == toVector(wholeImageMessage(header, reference.pixels())))
            << c.width << "x" << c.height << " layout " << c.layout;
    }
}

TEST(ImageMessageWriter, WritesNothingIntoBytesOfAnotherSizeOrWhenThePixelsFail)
{
    ImageMessageHeader header;
    header.width = 1;
    header.height = 1;
    // A 1x1 image carries 12 bytes: three 4-byte floats per pixel, the same ratio `imageReply(3,
    // 2, 18)` uses.
    const std::vector<uint8_t> pixels(12, 7);
    const ImageRequest request(header, pixels.size(), copying(pixels));
    ASSERT_TRUE(request.size());
    std::vector<uint8_t> shorter(*request.size() - 1);
    std::vector<uint8_t> longer(*request.size() + 1);
    EXPECT_FALSE(request.writeInto(shorter));
    EXPECT_FALSE(request.writeInto(longer));
    // A pixel source that cannot give as many bytes as announced fails the whole request.
    const ImageRequest failing(header, pixels.size(), [](std::span<uint8_t>) { return false; });
    // The buffer is exactly the announced size, so the failure can come only from the pixel
    // source.
    std::vector<uint8_t> exact(*failing.size());
    EXPECT_FALSE(failing.writeInto(exact));
}

std::vector<uint8_t> floatBytes(std::initializer_list<float> values)
{
    // Copies the floats' bytes in the machine's own order.
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

std::vector<uint8_t> validTensorReply()
{
    // Two tensors: "scores", a float [1, 2] with 8 bytes of data, and "empty", an int64 tensor of
    // shape [0] with no data. The request's bytes are used as a reply for the reader. The local
    // arrays live until `tensorRequest` returns.
    TensorSet_t set{};
    Tensor_t tensors[2]{};
    int32_t shapeA[2]{1, 2};
    int32_t shapeB[1]{0};
    std::vector<uint8_t> a = floatBytes({1.5f, -2.0f});
    tensors[0] = {const_cast<char*>("scores"), TensorDataType_Float, 2, shapeA, a.size(), a.data()};
    tensors[1] = {const_cast<char*>("empty"), TensorDataType_Int64, 1, shapeB, 0, nullptr};
    set.count = 2;
    set.tensors = tensors;
    return tensorRequest(7, set, {{"x", "y"}});
}

TEST(TensorMessageReader, ReadsBackWhatTheWriterWrote)
{
    const std::vector<uint8_t> reply = validTensorReply();
    const TensorSetPtr set = deserializeTensorMessage(reply.data(), reply.size());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->count, 2);
    EXPECT_STREQ(set->tensors[0].name, "scores");
    EXPECT_EQ(set->tensors[0].type, TensorDataType_Float);
    EXPECT_EQ(set->tensors[0].rank, 2);
    EXPECT_EQ(set->tensors[0].shape[1], 2);
    // Two floats of 4 bytes each give 8 bytes, and the tensor with no bytes is read back with null
    // data.
    ASSERT_EQ(set->tensors[0].size, 8u);
    EXPECT_EQ(static_cast<float*>(set->tensors[0].data)[1], -2.0f);
    EXPECT_EQ(set->tensors[1].size, 0u);
    EXPECT_EQ(set->tensors[1].data, nullptr);
}

TEST(TensorMessageReader, EveryPrefixOfAValidReplyFailsCleanly)
{
    const std::vector<uint8_t> reply = validTensorReply();
    // Every strict prefix, from 0 bytes to one short of the whole, must be refused rather than
    // read as a partial set.
    for (size_t length = 0; length < reply.size(); ++length)
    {
        const std::vector<uint8_t> prefix(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_FALSE(deserializeTensorMessage(prefix.data(), prefix.size())) << length;
    }
}

Bytes tensorReply(std::initializer_list<uint8_t> shape, uint8_t type, std::initializer_list<uint8_t> data,
    std::string_view name = "t")
{
    Bytes reply;
    // A three-entry reply with one tensor. The caller's shape bytes follow an array header for one
    // shape, and the type is written as given, so each case can break one field.
    reply.raw({0x83}).str("Tensors").raw({0x81}).str(name).bin(data).str("TensorShapes").raw({0x91}).raw(shape)
        .str("TensorDataTypes").raw({0x91, type});
    return reply;
}

TEST(TensorMessageReader, RejectsTensorsWhoseBytesDoNotMatchTheirShape)
{
    struct Case
    {
        const char* name;
        Bytes reply;
    };
    // Each case breaks one rule: a shape of 3 elements over 2 bytes, two floats needing 8 bytes
    // over 2, a type the reader must not accept, a name with an embedded NUL, a missing or
    // mismatched section, a declared length far beyond the buffer, leftover bytes, and a root that
    // is not a map.
    const Case cases[] = {
        {"shapeLargerThanData", tensorReply({0x91, 0x03}, TensorDataType_Uint8, {1, 2})},
        {"elementSizeLargerThanData", tensorReply({0x91, 0x02}, TensorDataType_Float, {1, 2})},
        {"negativeDimension", tensorReply({0x92, 0xff, 0xfe}, TensorDataType_Uint8, {1, 2})},
        {"unknownType", tensorReply({0x91, 0x02}, 0x7f, {1, 2})},
        {"stringType", tensorReply({0x91, 0x02}, TensorDataType_String, {1, 2})},
        {"nameWithNul", tensorReply({0x91, 0x02}, TensorDataType_Uint8, {1, 2}, std::string_view("a\0b", 3))},
        {"shapesMissing", Bytes().raw({0x82}).str("Tensors").raw({0x80}).str("TensorDataTypes").raw({0x90})},
        {"countsDiffer", Bytes().raw({0x83}).str("Tensors").raw({0x80}).str("TensorShapes").raw({0x91, 0x90})
                             .str("TensorDataTypes").raw({0x90})},
        {"hugeDeclaredArray", Bytes().raw({0x81}).str("Tensors").raw({0xdd, 0xff, 0xff, 0xff, 0xff})},
        {"hugeDeclaredBin", Bytes().raw({0xc6, 0x7f, 0xff, 0xff, 0xff, 0x00})},
        {"trailingBytes", tensorReply({0x91, 0x02}, TensorDataType_Uint8, {1, 2}).raw({0xc0})},
        {"notAMap", Bytes().raw({0x93, 0x01, 0x02, 0x03})},
    };
    for (const Case& c: cases)
        EXPECT_FALSE(deserializeTensorMessage(c.reply.bytes().data(), c.reply.bytes().size())) << c.name;
    const Bytes valid = tensorReply({0x91, 0x02}, TensorDataType_Uint8, {1, 2});
    // The same helper with a consistent shape is accepted, so each refusal above comes from the
    // rule that case breaks.
    EXPECT_TRUE(deserializeTensorMessage(valid.bytes().data(), valid.bytes().size()));
}

TEST(TensorMessageReader, ZeroTensorsGiveAnEmptySet)
{
    const auto reply = Bytes().raw({0x83}).str("Tensors").raw({0x80}).str("TensorShapes").raw({0x90})
        .str("TensorDataTypes").raw({0x90});
    const TensorSetPtr set = deserializeTensorMessage(reply.bytes().data(), reply.bytes().size());
    ASSERT_TRUE(set);
    // Zero tensors give a set with count 0 and a null `tensors`, not an allocated empty array.
    EXPECT_EQ(set->count, 0);
    EXPECT_EQ(set->tensors, nullptr);
}

std::vector<uint8_t> imageReply(uint64_t width, uint64_t height, size_t floats, bool settings = true)
{
    ImageMessageHeader header;
    // A negative timestamp checks that the sign survives the round trip.
    header.timestamp = -3;
    header.deviceId = "d";
    header.deviceName = "n";
    header.width = width;
    header.height = height;
    if (settings)
        header.userSettings = {{"k", "v"}};
    // `floats` floats are written as `floats * 4` bytes of one repeated value.
    const std::vector<uint8_t> pixels(floats * sizeof(float), 0x40);
    return imageRequest(header, pixels);
}

TEST(ImageMessageReader, ReadsAnImageOfTheAnnouncedSize)
{
    // 3x2 pixels at three floats each make 18 floats, which is 72 bytes.
    const std::vector<uint8_t> reply = imageReply(3, 2, 18);
    const std::optional<ImageMessage> image = deserializeImageMessage(reply.data(), reply.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->timestamp, -3);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->data.size(), 72u);
    EXPECT_EQ(image->userSettings.at("k"), "v");
}

TEST(ImageMessageReader, EveryPrefixOfAValidReplyFailsCleanly)
{
    const std::vector<uint8_t> reply = imageReply(3, 2, 18);
    for (size_t length = 0; length < reply.size(); ++length)
        EXPECT_FALSE(deserializeImageMessage(reply.data(), length)) << length;
}

TEST(ImageMessageReader, RejectsPixelsThatDoNotMatchTheSize)
{
    // 17 floats is one short of the 18 that 3x2 needs.
    EXPECT_FALSE(deserializeImageMessage(imageReply(3, 2, 17).data(), imageReply(3, 2, 17).size()));
    // A zero width with no pixels is refused as well, so an empty image never passes.
    EXPECT_FALSE(deserializeImageMessage(imageReply(0, 2, 0).data(), imageReply(0, 2, 0).size()));
    // width x height x 12 wraps to 0 in 64 bits: it must not pass for an empty image.
    const std::vector<uint8_t> wraps = imageReply(1ull << 62, 1ull << 2, 0);
    EXPECT_FALSE(deserializeImageMessage(wraps.data(), wraps.size()));
    // A 1x1 image with its three floats and no UserSettings entry is accepted.
    const std::vector<uint8_t> noSettings = imageReply(1, 1, 3, false);
    EXPECT_TRUE(deserializeImageMessage(noSettings.data(), noSettings.size()));
}

} // namespace
} // namespace vyai::test
