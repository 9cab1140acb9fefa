// The engine's candidate kernels. They are built with the core library because
// the read object's repeat filter runs them too.
#pragma once

#include "core/input/shortnw.h"
