#pragma once

// The shared loopback server under the names these tests use.

#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::desktop_runtime::testing {
using zevadev::testing::LoopbackServer;
using zevadev::testing::RecordedRequest;
using zevadev::testing::Reply;
}  // namespace zevadev::desktop_runtime::testing
