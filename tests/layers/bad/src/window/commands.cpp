#include "window/commands.h"
#include "app/dispatcher.h"
#include "shell/gtk/app.h"
  #  include "webdav/client.h"
#include <gtk/gtk.h>
