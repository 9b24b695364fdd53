#pragma once
// The host's commands as the page calls them. Each subsystem adds its rows to the table in
// commands.cpp, in the fixed order of comparison; a command that is not built yet is absent.
#include "app/dispatcher.h"
