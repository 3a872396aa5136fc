/*
 * Keeps a packed copy of a host YUV 4:2:0 frame in a buffer taken from a shared spare pool, and
 * makes RGB floats only when asked. pixels() converts once into a cached vector, and writePixels()
 * converts straight into a caller's span. An image given as floats has no YUV copy and is served
 * from that cache. The destructor hands the YUV buffer back to the pool for the next frame's copy.
 */
#include "inference/video_frame.h"

#include <cstring>
#include <numeric>
#include <utility>

#include <vy/platform/shared_memory_section.h>

#include "foundations/spare_buffers.h"
#include "inference/yuv_colour.h"

namespace vyai {

namespace {

// Drops each source row's padding: row r starts at r * sourceLineSize in the source and at r *
// width in the packed target.
void copyPlane(const uint8_t* source, int64_t sourceLineSize, int64_t width, int64_t height, uint8_t* target)
{
    for (int64_t row = 0; row < height; ++row)
        std::memcpy(target + row * width, source + row * sourceLineSize, static_cast<size_t>(width));
}

// The whole frame as RGB floats, planar or interleaved, into `bytes` of exactly their size.
void convertFrame(const YuvFrameView& frame, bool planar, std::span<uint8_t> bytes)
{
    const auto width = static_cast<int32_t>(frame.width);
    const auto height = static_cast<int32_t>(frame.height);
    const size_t planeSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* out = reinterpret_cast<float*>(bytes.data());

    std::vector<int32_t> columns(static_cast<size_t>(width));
    std::iota(columns.begin(), columns.end(), 0);
    RgbRowScratch scratch(width);

    // Each chroma row serves a pair of luma rows, hence row / 2: rows 4 and 5 both read chroma row
    // 2.
    for (int32_t row = 0; row < height; ++row) {
        convertYuvRow(frame.y + row * frame.yLineSize, frame.u + (row / 2) * frame.uvLineSize,
            frame.v + (row / 2) * frame.uvLineSize, columns.data(), width, scratch);
        const float* channels[3] = {scratch.red, scratch.green, scratch.blue};
        if (planar) {
            for (size_t c = 0; c < 3; ++c)
                std::memcpy(out + c * planeSize + static_cast<size_t>(row) * width, channels[c],
                    static_cast<size_t>(width) * sizeof(float));
            continue;
        }
        float* pixels = out + static_cast<size_t>(row) * width * 3;
        // Interleaved layout: each group of lanes is written as R, G, B triples, so pixel j starts
        // at float 3 * j of its row.
        forEachLane(width, [&]<typename Lanes>(int32_t j) {
            Lanes::storeInterleaved(Lanes::load(channels[0] + j), Lanes::load(channels[1] + j),
                Lanes::load(channels[2] + j), pixels + 3 * static_cast<size_t>(j));
        });
    }
}

// A copy is made for every frame and freed when its work ends: the buffers of the frames
// that were in flight are kept, so that the next copies write into warm pages.
SpareBuffers<uint8_t>& yuvCopies()
{
    static SpareBuffers<uint8_t> spares(4);
    return spares;
}

} // namespace

VideoFrame::VideoFrame(const YuvFrameView& frame, uint32_t layout):
    m_width(frame.width > 0 ? frame.width : 0), m_height(frame.height > 0 ? frame.height : 0), m_layout(layout)
{
    // Rounded up so that an odd size keeps its last chroma column and row: a 5 x 3 frame has 3 x 2
    // chroma, 15 + 2 * 6 = 27 bytes in all.
    const int64_t chromaWidth = (m_width + 1) / 2;
    const int64_t chromaHeight = (m_height + 1) / 2;
    const int64_t lumaSize = m_width * m_height;
    const int64_t chromaSize = chromaWidth * chromaHeight;
    m_yuvPlanes = yuvCopies().take(static_cast<size_t>(lumaSize + 2 * chromaSize));
    uint8_t* y = m_yuvPlanes.data();
    uint8_t* u = y + lumaSize;
    uint8_t* v = u + chromaSize;
    // An empty frame, its sizes clamped to 0 above, copies nothing, but the view still points into
    // the pooled buffer.
    if (lumaSize > 0) {
        copyPlane(frame.y, frame.yLineSize, m_width, m_height, y);
        copyPlane(frame.u, frame.uvLineSize, chromaWidth, chromaHeight, u);
        copyPlane(frame.v, frame.uvLineSize, chromaWidth, chromaHeight, v);
    }
    m_yuvView = YuvFrameView{y, u, v, m_width, chromaWidth, m_width, m_height};
}

VideoFrame::VideoFrame(std::vector<uint8_t> pixels, int64_t width, int64_t height, uint32_t layout):
    m_width(width), m_height(height), m_layout(layout), m_pixels(std::move(pixels))
{
    // Marks the floats as made, so pixels() returns the given bytes and never converts from a YUV
    // copy this frame lacks.
    std::call_once(m_pixelsMade, [] {});
}

VideoFrame::~VideoFrame()
{
    yuvCopies().give(std::move(m_yuvPlanes));
}

const std::vector<uint8_t>& VideoFrame::pixels() const
{
    // call_once makes concurrent first callers wait for a single conversion instead of racing on
    // m_pixels; layout 0 selects planes.
    std::call_once(m_pixelsMade, [this] {
        m_pixels.resize(pixelBytes());
        convertFrame(*m_yuvView, m_layout == 0, m_pixels);
    });
    return m_pixels;
}

bool VideoFrame::writePixels(std::span<uint8_t> into) const
{
    // A host frame converts straight into the span and an RGB image is copied byte for byte; any
    // size mismatch returns false before anything is written.
    if (m_yuvView && into.size() == pixelBytes())
        convertFrame(*m_yuvView, m_layout == 0, into);
    else if (!m_yuvView && into.size() == m_pixels.size())
        vy::platform::copyForPeer(into.data(), m_pixels.data(), into.size());
    else
        return false;
    return true;
}

} // namespace vyai
