// One 1920 x 1080 request carrying the frame, built from a host frame's YUV copy: an image
// pre-processor's ("objects:0", 24,883,282 bytes) and an objects post-processor's with
// "ReceiveInputImage" ("objects:1": the frame, ten objects and two events). "inPlace" converts the
// pixels straight into a kept destination (a send buffer, a segment); "wholeThenCopy" makes the
// frame's float copy, writes the whole message into a buffer of its own and copies it into the
// destination, as both requests were once made; "mallocMemcpy", the reference, copies the same
// number of bytes into a fresh allocation. The counter "x_mallocMemcpy" is the time per request
// over the reference's best time for that request's size.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include <vy/sdk/helpers/attribute.h>

#include "inference/messages/image_message.h"
#include "inference/messages/objects_message.h"
#include "inference/video_frame.h"
#include "whole_image_message.h"
#include "whole_objects_message.h"
#include "yuv_test_frame.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int64_t kImage = 0;
constexpr int64_t kObjects = 1;

const YuvTestFrame& hostFrame()
{
    static const YuvTestFrame frame = [] {
        YuvTestFrame made(kWidth, kHeight);
        made.randomise(1);
        return made;
    }();
    return frame;
}

std::shared_ptr<vyai::VideoFrame> frameCopy(int64_t layout)
{
    return std::make_shared<vyai::VideoFrame>(hostFrame().view(), static_cast<uint32_t>(layout));
}

vyai::ObjectsByClass someObjects()
{
    vyai::ObjectsByClass objects;
    for (int i = 0; i < 10; ++i)
    {
        auto object = std::make_shared<vyai::VyAIObject_t>();
        object->box = {0.1f * static_cast<float>(i), 0.2f, 0.05f, 0.1f};
        object->confidence = 0.8f;
        object->attributes.push_back(vy::sdk::newRefCounted<vy::sdk::Attribute>("colour", "red", 1.0f));
        objects[i % 2 ? "car" : "person"].push_back(std::move(object));
    }
    return objects;
}

/** The request of one kind ("objects": 0 image, 1 objects) with one frame copy. */
class Requests
{
public:
    Requests(int64_t kind, std::shared_ptr<vyai::VideoFrame> frame): m_kind(kind)
    {
        m_header.timestamp = 1700000000000000;
        m_header.deviceId = "00000000-0000-0000-0000-000000000001";
        m_header.deviceName = "camera";
        m_header.width = static_cast<uint64_t>(frame->width());
        m_header.height = static_cast<uint64_t>(frame->height());
        m_header.layout = frame->layout();
        m_header.userSettings = {{"strength", "2"}};
        m_stage.postprocessorSettings = m_header.userSettings;
        m_input.timestamp = static_cast<uint64_t>(m_header.timestamp);
        m_input.device =
            std::make_shared<vyai::DeviceAgentDetails_t>(vyai::DeviceAgentDetails_t{m_header.deviceId, m_header.deviceName});
        m_input.stage = &m_stage;
        m_input.frame = std::move(frame);
        m_declaration.ReceiveInputImage = true;
    }

    size_t bytes() const
    {
        return made([](const auto& request) { return static_cast<size_t>(request.size().value_or(0)); });
    }

    /** Made in place, the frame converted straight into the destination. */
    bool writeInPlace(std::span<uint8_t> destination) const
    {
        return made([&](const auto& request) { return request.size() && request.writeInto(destination); });
    }

    /** Made whole from the frame's float copy, as before. */
    std::optional<vyai::MessageBuffer> whole() const
    {
        return m_kind == kImage ? vyai::test::wholeImageMessage(m_header, m_input.frame->pixels())
                                : vyai::test::wholeObjectsMessage(content());
    }

private:
    vyai::ObjectsRequestContent_t content() const { return {m_input, m_objects, m_events, m_declaration}; }

    /** Hands the request made where it is sent to `use`. */
    template <typename Use>
    std::invoke_result_t<Use, const vyai::ImageRequest&> made(Use&& use) const
    {
        const vyai::VideoFrame& frame = *m_input.frame;
        vyai::PixelWriter pixels = [&frame](std::span<uint8_t> into) { return frame.writePixels(into); };
        if (m_kind == kImage)
            return use(vyai::ImageRequest(m_header, frame.pixelBytes(), std::move(pixels)));
        return use(vyai::ObjectsRequest(content(), std::move(pixels)));
    }

    int64_t m_kind;
    vyai::ImageMessageHeader m_header;
    vyai::pipeline_stage_parameters_t m_stage;
    vyai::InferenceInput_t m_input;
    const vyai::ObjectsByClass m_objects = someObjects();
    const std::vector<vyai::ObjectsEvent_t> m_events{{"vy.vyai.count", "5 cars"}, {"vy.vyai.count", "5 persons"}};
    vyai::ExternalPostprocessor_t m_declaration;
};

double mallocMemcpyOnceMillis(const std::vector<uint8_t>& source)
{
    const auto start = std::chrono::steady_clock::now();
    auto* target = static_cast<uint8_t*>(malloc(source.size()));
    memcpy(target, source.data(), source.size());
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
    free(target);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double mallocMemcpyMillis(size_t bytes)
{
    const std::vector<uint8_t> source(bytes, 0x5a);
    double best = 1e300;
    for (int i = 0; i < 10; ++i)
        best = std::min(best, mallocMemcpyOnceMillis(source));
    return best;
}

void report(benchmark::State& state, double totalMillis, size_t bytes)
{
    const double perRequest = totalMillis / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["ms"] = perRequest;
    state.counters["x_mallocMemcpy"] = perRequest / mallocMemcpyMillis(bytes);
}

void inPlace(benchmark::State& state)
{
    const Requests requests(state.range(0), frameCopy(state.range(1)));
    std::vector<uint8_t> destination(requests.bytes());
    double total = 0;
    for (auto _: state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!requests.writeInPlace(destination))
            state.SkipWithError("request not written");
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total, destination.size());
}

void wholeThenCopy(benchmark::State& state)
{
    std::vector<uint8_t> destination(Requests(state.range(0), frameCopy(state.range(1))).bytes());
    double total = 0;
    for (auto _: state)
    {
        // Each frame is new, as is its float copy.
        const Requests requests(state.range(0), frameCopy(state.range(1)));
        const auto start = std::chrono::steady_clock::now();
        const auto whole = requests.whole();
        if (!whole || whole->bytes().size() != destination.size())
            state.SkipWithError("request not written");
        else
            memcpy(destination.data(), whole->bytes().data(), destination.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total, destination.size());
}

void mallocMemcpy(benchmark::State& state)
{
    const std::vector<uint8_t> source(Requests(state.range(0), frameCopy(0)).bytes(), 0x5a);
    double total = 0;
    for (auto _: state)
        total += mallocMemcpyOnceMillis(source);
    report(state, total, source.size());
}

} // namespace

BENCHMARK(inPlace)
    ->ArgNames({"objects", "layout"})
    ->ArgsProduct({{kImage, kObjects}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(wholeThenCopy)
    ->ArgNames({"objects", "layout"})
    ->ArgsProduct({{kImage, kObjects}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(mallocMemcpy)->ArgName("objects")->Arg(kImage)->Arg(kObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
