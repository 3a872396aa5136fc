#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <vy/sdk/helpers/ref_countable.h>
#include <vy/sdk/helpers/string.h>
#include <vy/sdk/i_utility_provider.h>
#include <vy/sdk/ptr.h>
#include <vy/sdk/result.h>

// A host that answers every REST request at once with the same text, as one that has it at
// hand: the whole HTTP response, or whatever a target makes of its input.
class AnsweringHost: public vy::sdk::RefCountable<vy::sdk::IUtilityProvider4>
{
public:
    explicit AnsweringHost(std::string answer): m_answer(std::move(answer)) {}

    vy::sdk::IString* secondText() const override { return nullptr; }
    const char* serverId() const override { return "server"; }
    vy::sdk::IString* cloudSystemId() const override { return nullptr; }
    void httpRequest(int32_t, const char*, const char*, const char*, const char*,
        IHttpRequestCompletionHandler* handler) override
    {
        handler->onRequestCompleted(vy::sdk::newRefCounted<vy::sdk::String>(m_answer).releasePtr());
    }
    const char* cloudToken() const override { return nullptr; }
    vy::sdk::IString* hostDirectory() const override { return nullptr; }

private:
    const std::string m_answer;
};
