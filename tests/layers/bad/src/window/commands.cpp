#include "window/commands.h"

#include <gtk/gtk.h>

#include "app/dispatcher.h"
#include "shell/gtk/app.h"
#include "webdav/client.h"
