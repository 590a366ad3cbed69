// Loaded into the program under test (LD_PRELOAD): the answer to the process's
// first asynchronous request for the session bus, the tray icon's, comes half a
// second late, as on a loaded machine where the tray host's name is found
// before the bus connection is ready. Every later request is answered as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef void (*BusGet)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

typedef struct {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source;
  GAsyncResult* result;
} Late;

static gboolean deliver(gpointer p) {
  Late* late = p;
  late->callback(late->source, late->result, late->data);
  if (late->source != NULL) g_object_unref(late->source);
  g_object_unref(late->result);
  g_free(late);
  return G_SOURCE_REMOVE;
}

static void hold(GObject* source, GAsyncResult* result, gpointer p) {
  Late* late = p;
  late->source = source != NULL ? g_object_ref(source) : NULL;
  late->result = g_object_ref(result);
  g_timeout_add(500, deliver, late);
}

// Only the program itself, not the driver or WebKit's helpers.
static gboolean in_program(void) {
  const char* name = g_get_prgname();
  return name != NULL && strcmp(name, "corvane") == 0;
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer data) {
  static BusGet real = NULL;
  static gboolean delayed = FALSE;
  if (real == NULL) real = (BusGet)dlsym(RTLD_NEXT, "g_bus_get");
  if (delayed || type != G_BUS_TYPE_SESSION || callback == NULL || !in_program()) {
    real(type, cancellable, callback, data);
    return;
  }
  delayed = TRUE;
  Late* late = g_new0(Late, 1);
  late->callback = callback;
  late->data = data;
  real(type, cancellable, hold, late);
}
