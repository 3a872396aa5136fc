/*
 * Runs one camera's feed on a thread that start() launches: run() waits on the stop signal for
 * each frame's due time, renders the scene into a new frame, pushes it to whatever agent the slot
 * holds, then prints that frame's truth line and hands truth and planes to the observer. The three
 * counters are atomics that only that thread writes, so other threads may read them at any time.
 * The destructor joins, so the thread never outlives the members it reads, while out and stop are
 * held by reference and must outlive the feeder.
 */
#include "host/camera_feeder.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <vy/sdk/helpers/ref_countable.h>

#include "host/sdk_results.h"
#include "host/video_frame.h"

namespace vyhost {

namespace {

int64_t nowUs()
{
    // Wall-clock microseconds since the epoch, unlike the steady clock that paces the frames; here
    // it only anchors the first frame's stamp.
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

CameraFeeder::CameraFeeder(std::string camera, SyntheticScene scene,
    std::shared_ptr<const AgentSlot> agent, Settings settings, OutputStream& out,
    const StopSignal& stop, FrameObserver observer)
    :
    m_camera(std::move(camera)),
    m_scene(std::move(scene)),
    m_agent(std::move(agent)),
    m_settings(settings),
    m_out(out),
    m_stop(stop),
    m_observer(std::move(observer))
{
}

CameraFeeder::~CameraFeeder()
{
    // Joining here keeps run(), which reads this object's members, from outliving them; a feeder
    // never started has no joinable thread, and the call returns at once.
    join();
}

void CameraFeeder::start()
{
    // Call once: assigning to a std::thread that is still joinable calls std::terminate.
    m_thread = std::thread([this] { run(); });
}

void CameraFeeder::join()
{
    // The check lets join be called again, as the destructor does after an owner has already
    // joined.
    if (m_thread.joinable())
        m_thread.join();
}

void CameraFeeder::run()
{
    // The period is rounded once; each frame's time is the previous one's plus the period,
    // so no product of a frame number and a period can overflow the clock.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / m_settings.fps));
    // Pacing uses the steady clock, so a step of the wall clock neither bunches nor delays frames.
    const auto firstDue = std::chrono::steady_clock::now();
    const int64_t firstUs = nowUs();
    auto due = firstDue;
    // -1 means the motion has not begun; without moveOnce it is 0 and the bound reads i < frames.
    // Example: with frames 30 and motion starting at i = 12, the loop runs to i = 41, 42 frames in
    // all.
    int64_t motionStart = m_settings.moveOnce ? -1 : 0; //< the frame the boxes start moving at

    for (int64_t i = 0; motionStart < 0 || i - motionStart < m_settings.frames; ++i, due += period)
    {
        // False means a stop was requested, and the run ends without pushing further frames.
        if (!m_stop.waitUntil(due))
            return;
        // moveOnce is read only until the motion begins; the frame in which it is first seen set
        // becomes scene frame 0.
        if (motionStart < 0 && m_settings.moveOnce->load())
        {
            motionStart = i;
        }
        else if (motionStart < 0 && i >= m_settings.stillFramesAtMost)
        {
            // Example: fps 10 and stillFramesAtMost 50 start the motion at i = 50, and the note
            // says 5 s.
            motionStart = i;
            const std::string note = "camera " + m_camera + ": no objects came back within "
                + std::to_string(std::lround((double) i / m_settings.fps)) + " s; its boxes move without them";
            m_out.log(note);
            std::fprintf(stderr, "vyhost: %s\n", note.c_str());
        }
        // Before the motion begins, every frame renders scene frame 0, with the boxes at their
        // start positions.
        const int64_t sceneFrame = motionStart < 0 ? 0 : i - motionStart;
        const auto agent = m_agent->get();
        if (!agent)
        {
            // A skipped frame still uses up its index and its time slot, so later stamps and the
            // frame bound run on as if it had been pushed, and no truth line is printed for it.
            ++m_framesSkipped;
            continue;
        }

        // A camera stamps its frames when it takes them, at its rate, however late they are
        // pushed: a feeder thread the machine starves must not make gaps the scene does not have.
        const int64_t timestampUs = firstUs + std::chrono::duration_cast<std::chrono::microseconds>(due - firstDue).count();
        const auto frame = vy::sdk::newRefCounted<VideoFrame>(
            m_scene.width(), m_scene.height(), m_settings.padding, timestampUs);
        m_scene.render(sceneFrame, frame->planes());

        vy::sdk::Result<void> result;
        // A failed push does not stop the loop: the frame still counts as pushed and its truth is
        // still printed.
        agent->doPushDataPacket(&result, frame.get());
        ++m_framesPushed;
        if (const std::string failure = takeErrorText(result.error()); !failure.empty())
        {
            // The first failure tells what is wrong; the count tells how often.
            if (m_pushFailures++ == 0)
                m_out.log("camera " + m_camera + ": pushing a frame failed: " + failure);
        }
        // The truth carries i, which counts skipped frames too, and sceneFrame for the box
        // positions.
        const FrameTruth truth = truthOf(i, sceneFrame, timestampUs);
        printTruth(truth);
        if (m_observer)
            m_observer(truth, frame->planes());
    }
}

FrameTruth CameraFeeder::truthOf(int64_t frameIndex, int64_t sceneFrame, int64_t timestampUs) const
{
    // Positions come from the same sceneFrame the render used, so the truth describes the pixels
    // that were pushed.
    FrameTruth truth{m_camera, timestampUs, frameIndex, m_scene.width(), m_scene.height(), {}};
    for (const SyntheticScene::Box& box: m_scene.boxes())
    {
        const auto [x, y] = m_scene.boxPosition(box, sceneFrame);
        truth.boxes.push_back({box.colourName, x, y, box.width, box.height});
    }
    return truth;
}

void CameraFeeder::printTruth(const FrameTruth& truth) const
{
    JsonLine line("truth");
    yyjson_mut_doc* doc = line.doc();
    line.addString("camera", truth.camera);
    yyjson_mut_obj_add_int(doc, line.root(), "timestampUs", truth.timestampUs);
    yyjson_mut_obj_add_int(doc, line.root(), "frame", truth.frameIndex);
    yyjson_mut_obj_add_int(doc, line.root(), "width", truth.width);
    yyjson_mut_obj_add_int(doc, line.root(), "height", truth.height);
    yyjson_mut_val* boxes = yyjson_mut_obj_add_arr(doc, line.root(), "boxes");
    for (const TruthBox& box: truth.boxes)
    {
        yyjson_mut_val* item = yyjson_mut_arr_add_obj(doc, boxes);
        // strcpy makes yyjson keep its own copy of the colour name inside the document.
        yyjson_mut_obj_add_strcpy(doc, item, "colour", box.colour.c_str());
        yyjson_mut_obj_add_int(doc, item, "x", box.x);
        yyjson_mut_obj_add_int(doc, item, "y", box.y);
        yyjson_mut_obj_add_int(doc, item, "width", box.width);
        yyjson_mut_obj_add_int(doc, item, "height", box.height);
    }
    m_out.write(line);
}

} // namespace vyhost
