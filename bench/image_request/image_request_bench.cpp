// One 1920 x 1080 image request (24,883,282 bytes) for an image pre-processor, built from a host
// frame's YUV copy. "inPlace" converts the pixels straight into a kept destination (a send
// buffer, a segment); "wholeThenCopy" makes the frame's float copy, writes the whole message
// into a buffer of its own and copies it into the destination; "mallocMemcpy", the reference,
// copies the same number of bytes into a fresh allocation. The counter "x_mallocMemcpy" is the
// time per request over the reference's best time.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "inference/messages/image_message.h"
#include "inference/video_frame.h"
#include "whole_image_message.h"
#include "yuv_test_frame.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const YuvTestFrame& hostFrame()
{
    static const YuvTestFrame frame = [] {
        YuvTestFrame made(kWidth, kHeight);
        made.randomise(1);
        return made;
    }();
    return frame;
}

vyai::ImageMessageHeader header()
{
    vyai::ImageMessageHeader made;
    made.timestamp = 1700000000000000;
    made.deviceId = "00000000-0000-0000-0000-000000000001";
    made.deviceName = "camera";
    made.width = kWidth;
    made.height = kHeight;
    made.userSettings = {{"strength", "2"}};
    return made;
}

size_t requestBytes()
{
    const vyai::ImageMessageHeader head = header();
    const vyai::VideoFrame frame(hostFrame().view(), 0);
    return *vyai::ImageRequest(head, frame.pixelBytes(), [](std::span<uint8_t>) { return true; }).size();
}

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

double mallocMemcpyMillis()
{
    const std::vector<uint8_t> source(requestBytes(), 0x5a);
    double best = 1e300;
    for (int i = 0; i < 10; ++i)
        best = std::min(best, mallocMemcpyOnceMillis(source));
    return best;
}

void report(benchmark::State& state, double totalMillis)
{
    const double perRequest = totalMillis / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["ms"] = perRequest;
    state.counters["x_mallocMemcpy"] = perRequest / mallocMemcpyMillis();
}

void inPlace(benchmark::State& state)
{
    vyai::ImageMessageHeader head = header();
    head.layout = state.range(0);
    const vyai::VideoFrame frame(hostFrame().view(), static_cast<uint32_t>(state.range(0)));
    std::vector<uint8_t> destination(requestBytes());
    double total = 0;
    for (auto _: state)
    {
        const auto start = std::chrono::steady_clock::now();
        const vyai::ImageRequest request(head, frame.pixelBytes(),
            [&frame](std::span<uint8_t> into) { return frame.writePixels(into); });
        if (!request.size() || !request.writeInto(destination))
            state.SkipWithError("request not written");
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
}

void wholeThenCopy(benchmark::State& state)
{
    vyai::ImageMessageHeader head = header();
    head.layout = state.range(0);
    std::vector<uint8_t> destination(requestBytes());
    double total = 0;
    for (auto _: state)
    {
        // Each frame is new, as is its float copy.
        const auto frame = std::make_unique<vyai::VideoFrame>(hostFrame().view(), static_cast<uint32_t>(state.range(0)));
        const auto start = std::chrono::steady_clock::now();
        const auto whole = vyai::test::wholeImageMessage(head, frame->pixels());
        if (!whole || whole->bytes().size() != destination.size())
            state.SkipWithError("request not written");
        else
            memcpy(destination.data(), whole->bytes().data(), destination.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total);
}

void mallocMemcpy(benchmark::State& state)
{
    const std::vector<uint8_t> source(requestBytes(), 0x5a);
    double total = 0;
    for (auto _: state)
        total += mallocMemcpyOnceMillis(source);
    report(state, total);
}

} // namespace

BENCHMARK(inPlace)->ArgName("layout")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(wholeThenCopy)->ArgName("layout")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mallocMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
