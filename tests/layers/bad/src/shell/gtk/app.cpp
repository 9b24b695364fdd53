#include "shell/gtk/app.h"
