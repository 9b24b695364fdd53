#include "app/dispatcher.h"
#include "shell/shell.h"
#include <vector>
