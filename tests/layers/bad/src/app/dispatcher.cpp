#include "app/dispatcher.h"

#include <vector>

#include "shell/shell.h"
