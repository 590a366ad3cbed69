// A stand-in tray host for the end-to-end tests: owns the status-notifier
// watcher's name on the session bus and accepts every item, as a desktop's
// panel would. It runs until it is killed.
#include <gio/gio.h>
#include <stdio.h>

// GDBus checks incoming calls against this description before the handlers run, so on_call can
// unpack one string without testing the argument types. A method or property missing here is
// refused without reaching them.
static const char kIntrospection[] =
    "<node>"
    "  <interface name='org.kde.StatusNotifierWatcher'>"
    "    <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "    <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "    <property name='ProtocolVersion' type='i' access='read'/>"
    "    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "    <signal name='StatusNotifierHostRegistered'/>"
    "  </interface>"
    "</node>";

// Owns its strings and frees them with g_free. Entries are only ever added, so an item that
// registers twice is listed twice.
static GPtrArray* items;

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* iface, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* invocation, gpointer data) {
  (void)path;
  (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = NULL;
    // &s borrows the string from params, so it must be copied before it is kept beyond this call.
    g_variant_get(params, "(&s)", &service);
    // Items register either a bus name or an object path on their own name.
    gchar* item = service[0] == '/' ? g_strconcat(sender, service, NULL) : g_strdup(service);
    // The array takes ownership here; item stays valid for the signal below because nothing
    // removes it.
    g_ptr_array_add(items, item);
    // The NULL destination makes this a broadcast to all who subscribed.
    g_dbus_connection_emit_signal(connection, NULL, "/StatusNotifierWatcher", iface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item),
                                  NULL);
  }
  // Host registrations do nothing but still arrive here: without a reply the caller would wait
  // until its call timed out.
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_get(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* iface, const gchar* name, GError** error, gpointer data) {
  (void)connection;
  (void)sender;
  (void)path;
  (void)iface;
  (void)error;
  (void)data;
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // What remains is the list of items. The builder is given its type outright, so an empty list
  // still yields a valid array of strings.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i)
    g_variant_builder_add(&builder, "s", (const gchar*)g_ptr_array_index(items, i));
  return g_variant_builder_end(&builder);
}

// No setter is needed, as each property is declared read-only.
static const GDBusInterfaceVTable kVTable = {on_call, on_get, NULL, {0}};

// Runs once the connection is there but before the name is requested, so the object already
// answers when clients see the name appear.
static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = (GDBusNodeInfo*)data;
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0],
                                    &kVTable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection;
  (void)data;
  // The line tells a waiting parent that the name is owned. Output to a pipe is buffered in full
  // and this process does not end by itself, so without the flush the line would not get out.
  printf("%s\n", name);
  fflush(stdout);
}

// Also called when the bus cannot be reached, with a NULL connection, or when another process
// already holds the name.
static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection;
  (void)data;
  fprintf(stderr, "could not own %s\n", name);
  exit(1);
}

int main(void) {
  items = g_ptr_array_new_with_free_func(g_free);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  // The callbacks run from the main loop started below, by which time items and info are set up.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, info, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
