#include "window/commands.h"

#include "shell/shell.h"
