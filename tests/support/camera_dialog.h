#pragma once

// A user at a camera's settings dialog: opening it and pressing its buttons, as the host's
// client does. Both give the settings model the dialog then shows.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include <vy/sdk/i_active_setting_changed_response.h>
#include <vy/sdk/i_settings_response.h>

#include "core/device_agent.h"
#include "host/action_requests.h"

namespace vyai::test {

/** The settings model a response carries; empty when it carries none. */
inline std::string modelOf(const vy::sdk::ISettingsResponse* response)
{
    const auto model = vy::sdk::toPtr(response ? response->model() : nullptr);
    return model && model->str() ? model->str() : "";
}

inline std::string openDialog(vy::vms_server_plugins::analytics::vyai::DeviceAgent& camera)
{
    vy::sdk::Result<const vy::sdk::ISettingsResponse*> result;
    camera.getIntegrationSideSettings(&result);
    EXPECT_TRUE(result.isOk());
    const auto response = vy::sdk::toPtr(result.value());
    return modelOf(response.get());
}

inline std::string pressButton(vy::vms_server_plugins::analytics::vyai::DeviceAgent& camera, const std::string& button)
{
    const auto action =
        vy::sdk::newRefCounted<vyhost::ActiveSettingChangedAction>(button, std::map<std::string, std::string>{});
    vy::sdk::Result<vy::sdk::IActiveSettingChangedResponse*> result;
    camera.handleActiveSettingChange(&result, action.get());
    EXPECT_TRUE(result.isOk());
    const auto answer = vy::sdk::toPtr(result.value());
    const auto settings = vy::sdk::toPtr(answer ? answer->settingsResponse() : nullptr);
    return modelOf(settings.get());
}

} // namespace vyai::test
