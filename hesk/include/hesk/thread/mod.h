// hesk::thread: thread handles, spawning, scopes, spawn hooks, sleeping and parking.
#pragma once

#include "hesk/thread/builder.h"
#include "hesk/thread/current.h"
#include "hesk/thread/functions.h"
#include "hesk/thread/id.h"
#include "hesk/thread/spawnhook.h"
#include "hesk/thread/thread.h"
