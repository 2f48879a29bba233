// Interfaces for what lies outside the app: the hosted services and the phone's facilities.
// Each says only what the game asks of it. Answers arrive as callbacks on the device's main
// thread (a kit posts them to its Engine; they run in the next tick). Two families implement
// them: net/ (clients of zelvo-server) and local/ (in-process kits and desktop facilities).
// May include engine/ only.
#pragma once

#include "platform/credentials.h"
#include "platform/device.h"
#include "platform/localization.h"
