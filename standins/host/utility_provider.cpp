/*
 * Implements the host's utility provider. The fixed identity texts are handed out as new strings.
 * httpRequest records each request, picks the fault that applies under the mutex, and posts the
 * answer to the DueTaskQueue at now plus the fault's delay. answer then runs on the queue's thread
 * and does one of two things: it asks the RestStore and wraps the reply in raw HTTP/1.1 text, or
 * it completes the handler with the error, empty value, status or raw text the fault names.
 * Handlers under neverAnswer are parked in m_unanswered instead of being posted.
 */
#include "host/utility_provider.h"

#include <vy/sdk/helpers/error.h>
#include <vy/sdk/helpers/string.h>

#include <common/json_text.h>

namespace vyhost {

using vy::sdk::ErrorCode;
using vy::sdk::IString;
using vy::sdk::Result;

namespace {

const char* reasonPhrase(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string httpResponseText(const RestStore::Answer& answer)
{
    // Content-Length counts the body's bytes. For example, status 200 with body "{}" gives
    // "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}".
    return "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.body.size())
        + "\r\n\r\n" + answer.body;
}

IString* newString(std::string text)
{
    return vy::sdk::newRefCounted<vy::sdk::String>(std::move(text)).releasePtr();
}

} // namespace

UtilityProvider::UtilityProvider(std::shared_ptr<RestStore> store, Identity identity):
    m_store(std::move(store)), m_fixed(std::move(identity)), m_cloudSystemId(m_fixed.cloudSystemId)
{
    // Goes through setCloudToken so that the first token lands in m_tokens and sets m_hasToken the
    // same way a later change does.
    setCloudToken(m_fixed.cloudToken);
}

void UtilityProvider::setCloudSystemId(std::optional<std::string> cloudSystemId)
{
    std::lock_guard lock(m_mutex);
    m_cloudSystemId = std::move(cloudSystemId);
}

void UtilityProvider::setCloudToken(std::optional<std::string> cloudToken)
{
    std::lock_guard lock(m_mutex);
    // A nullopt clears m_hasToken but keeps earlier tokens in the list, so pointers already
    // returned by cloudToken stay valid. The list grows by one entry each time a token is set.
    m_hasToken = cloudToken.has_value();
    if (cloudToken)
        m_tokens.push_back(std::move(*cloudToken));
}

void UtilityProvider::setRequestFault(RequestFault fault)
{
    std::lock_guard lock(m_mutex);
    m_fault = std::move(fault);
}

std::vector<UtilityProvider::Request> UtilityProvider::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void UtilityProvider::waitUntilIdle()
{
    m_answers.waitUntilIdle();
}

IString* UtilityProvider::secondText() const
{
    return newString(m_fixed.secondText);
}

const char* UtilityProvider::serverId() const
{
    return m_fixed.serverId.c_str();
}

IString* UtilityProvider::cloudSystemId() const
{
    std::lock_guard lock(m_mutex);
    return m_cloudSystemId ? newString(*m_cloudSystemId) : nullptr;
}

const char* UtilityProvider::cloudToken() const
{
    std::lock_guard lock(m_mutex);
    // Returns the newest token's buffer, which stays alive in m_tokens until the provider ends.
    return m_hasToken ? m_tokens.back().c_str() : nullptr;
}

IString* UtilityProvider::hostDirectory() const
{
    return newString(m_fixed.hostDirectory);
}

void UtilityProvider::httpRequest(int32_t domain, const char* path, const char* method,
    const char* mimeType, const char* body, IHttpRequestCompletionHandler* handler)
{
    if (!handler)
        return;
    // The caller gives its reference back when this call returns.
    auto heldHandler = vy::sdk::shareToPtr(handler);
    // Null arguments become empty strings, so the recorded request and the prefix match never see
    // a null pointer.
    const auto text = [](const char* value) { return std::string(value ? value : ""); };
    Request request{domain, text(path), text(method), text(mimeType), text(body)};

    RequestFault fault;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        // A count of 0 switches the fault off. A negative count applies to every matching request.
        // A positive count drops by one per match, so count 2 affects only the next two matching
        // requests. An empty prefix matches every path.
        if (m_fault.count != 0 && request.path.starts_with(m_fault.pathPrefix))
        {
            fault = m_fault;
            if (m_fault.count > 0)
                --m_fault.count;
        }
        // The request is still recorded in m_requests. Its held handler is parked rather than
        // posted, so waitUntilIdle does not wait for it.
        if (fault.kind == RequestFault::Kind::neverAnswer)
        {
            m_unanswered.push_back(std::move(heldHandler));
            return;
        }
    }
    // The fault is copied into the task, so a later setRequestFault does not change how a request
    // already made is answered. The default fault has zero delay and is due at once.
    m_answers.post(DueTaskQueue::Clock::now() + fault.delay,
        [this, request = std::move(request), fault = std::move(fault), heldHandler = std::move(heldHandler)] {
            answer(request, fault, heldHandler);
        });
}

void UtilityProvider::answer(const Request& request, const RequestFault& fault,
    const vy::sdk::Ptr<IHttpRequestCompletionHandler>& handler)
{
    using Kind = RequestFault::Kind;

    const auto answerFromStore = [&] {
        // Only the host REST domain is served; any other domain completes with an invalidParams
        // error instead of HTTP text.
        if (request.domain != kHostRestDomain)
            return Result<IString*>(vy::sdk::error(ErrorCode::invalidParams, "Unknown request domain"));
        RestStore::Answer stored = m_store->handle(request.method, request.path, request.body);
        // noContent rewrites only successful PATCH answers; a refused PATCH or any other method
        // keeps the store's answer.
        if (fault.kind == Kind::noContent && request.method == "PATCH" && stored.status / 100 == 2)
            stored = {204, ""};
        return Result<IString*>(newString(httpResponseText(stored)));
    };

    switch (fault.kind)
    {
        case Kind::errorResult:
            handler->onRequestCompleted(vy::sdk::error(ErrorCode::networkError, "Host request failed"));
            break;
        case Kind::errorWithoutMessage:
            handler->onRequestCompleted(vy::sdk::Error(ErrorCode::networkError, nullptr));
            break;
        case Kind::successWithoutValue:
            handler->onRequestCompleted(Result<IString*>(nullptr));
            break;
        case Kind::status:
            handler->onRequestCompleted(newString(httpResponseText({fault.status, vy::standins::errorJson("refused")})));
            break;
        case Kind::rawAnswer:
            handler->onRequestCompleted(newString(fault.rawText));
            break;
        case Kind::answerTwice:
            // Each call asks the store, so a PATCH is applied to the stored record twice.
            handler->onRequestCompleted(answerFromStore());
            handler->onRequestCompleted(answerFromStore());
            break;
        // neverAnswer requests return from httpRequest before anything is posted, so they never
        // reach this switch; the label keeps the switch complete.
        case Kind::none:
        case Kind::neverAnswer:
        case Kind::noContent:
            handler->onRequestCompleted(answerFromStore());
            break;
    }
}

} // namespace vyhost
