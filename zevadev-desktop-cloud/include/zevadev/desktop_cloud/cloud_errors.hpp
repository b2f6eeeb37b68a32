#pragma once

// The error pairs of the cloud access checks, besides those the command layer raises itself.

#include "zevadev/desktop_runtime/command/command_error.hpp"

namespace zevadev::desktop_cloud::cloud_errors {

using desktop_runtime::UserError;

inline constexpr UserError kDeviceCredentialBusy{"ZEVADEV_DEVICE_CREDENTIAL_BUSY",
                                                 "Cloud device credentials are busy. Try again."};
inline constexpr UserError kDeviceCredentialUnavailable{
    "ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE", "Cloud device credentials are unavailable."};
inline constexpr UserError kAccessUnknown{
    "ZEVADEV_ACCESS_UNKNOWN", "Couldn't check your access to this workspace. Try again."};
// A member's role refused: the sentence points at who can grant more.
inline constexpr UserError kRoleForbidden{
    "ZEVADEV_AUTH_FORBIDDEN",
    "This workspace role cannot make that change. Ask an admin for edit access."};

}  // namespace zevadev::desktop_cloud::cloud_errors
