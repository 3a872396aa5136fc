/*
 * Carries out each mode's per-request behaviour for both transports. m_handled counts the requests
 * taken, so delays, crashes and stops can be limited to the first N requests.
 */
#include "request_handler.h"

#include "message_transform.h"
#include "objects_reply.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace vy::standins {

void hangForever()
{
    for (;;)
        pause();
}

bool RequestHandler::handle(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply)
{
    // Counted before the mode acts. With --crash-after 1 the very first request aborts, and
    // answerLate sees 1 for the first request.
    ++m_handled;
    switch (m_options.mode)
    {
        case ProcessorMode::crash:
            if (m_handled >= m_options.crashAfter)
                abort();
            break;
        // hangForever never returns, so the case needs no break.
        case ProcessorMode::hang: hangForever();
        case ProcessorMode::delay: answerLate(); break;
        case ProcessorMode::wrongAck: return false;
        case ProcessorMode::imageInvert:
        case ProcessorMode::imageCrop:
        case ProcessorMode::tensorScale:
        case ProcessorMode::wrongSizes:
            // A message processor as slow as a real one, when asked to be (no delay by default).
            answerLate();
            return transformMessage(m_options.mode, request, reply);
        case ProcessorMode::objects: return replyToObjects(request, m_options.newId, reply);
        default: break;
    }
    *reply = request;
    // Padding uses byte 0x5A; a size smaller than the request cuts the echo short.
    if (m_options.replySize > 0)
        reply->resize(m_options.replySize, 0x5A);
    return true;
}

void RequestHandler::answerLate() const
{
    if (m_handled <= m_options.delayRequests)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.delayMs));
}

void RequestHandler::awaitNextRequest() const
{
    // With the default --stop-after 0, 0 >= 0 holds before the first request, so nothing is ever
    // read.
    if (m_options.mode == ProcessorMode::stopReading && m_handled >= m_options.stopAfter)
        hangForever();
}

void RequestHandler::delayAcknowledge() const
{
    // m_handled counts the requests before this one.
    if (m_options.mode == ProcessorMode::lateAck && m_handled < m_options.delayRequests)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.delayMs));
}

} // namespace vy::standins
