#pragma once
#include "window/commands.h"
