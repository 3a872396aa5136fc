// The recovery buttons of the device dialogs: each records its work for the loop and returns.

#include "core/engine.h"
#include "foundations/message_codes.h"

namespace vy::vms_server_plugins::analytics::vyai {

namespace {

// A failed reset's warning belongs to a reset still pending: it stays until the loop performs it.
void clearWarnings(::vyai::MessagingManager& messages)
{
    messages.clearWarnings(::vyai::kMessageResetDevice);
}

} // namespace

void Engine::resetDevice(const std::string& deviceId)
{
    m_messages.addMessage(::vyai::kMessageResetDevice, ::vyai::kResetDeviceText, ::vyai::kMessageTypeMessage);
    m_pendingActions.requestDeviceReset(deviceId);
    clearWarnings(m_messages);
}

void Engine::resetAllDevices()
{
    m_messages.addMessage(::vyai::kMessageResetDevice, ::vyai::kResetDeviceText, ::vyai::kMessageTypeMessage);
    m_pendingActions.requestResetOfAllDevices();
    clearWarnings(m_messages);
}

void Engine::clearCache()
{
    m_messages.addMessage(::vyai::kMessageClearCache, ::vyai::kClearCacheText, ::vyai::kMessageTypeMessage);
    m_pendingActions.requestCacheClearing();
    clearWarnings(m_messages);
}

void Engine::retryModelDownloads()
{
    m_messages.addMessage(
        ::vyai::kMessageRetryDownloads, ::vyai::kRetryDownloadsText, ::vyai::kMessageTypeMessage);
    m_pendingActions.requestDownloadRetry();
    clearWarnings(m_messages);
}

void Engine::reselectRuntime()
{
    m_runtimesManager.reselect();
    clearWarnings(m_messages);
    m_messages.removeMessage(::vyai::kMessageRuntimeDocumentation);
}

} // namespace vy::vms_server_plugins::analytics::vyai
