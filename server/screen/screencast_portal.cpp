#include "screencast_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSession[] = "org.freedesktop.portal.Session";

// Portal answers (org.freedesktop.portal.Request::Response).
constexpr guint32 kResponseSuccess = 0;
constexpr guint32 kResponseCancelled = 1;

constexpr guint32 kSourceMonitor = 1;
constexpr guint32 kCursorEmbedded = 2;
constexpr guint32 kPersistUntilRevoked = 2;

std::atomic<unsigned> g_token_counter{0};

std::string next_token() {
  return "tavix" + std::to_string(::getpid()) + "_" + std::to_string(++g_token_counter);
}

struct Answer {
  bool done = false;
  guint32 response = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->done) return;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &answer->results);
  answer->done = true;
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
  *static_cast<bool*>(data) = true;
}

void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) { *static_cast<bool*>(data) = true; }

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

struct ScreenCastPortal::Impl {
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  std::string session;      // the session's object path, once made
  std::string open_request;  // the request waiting for the user, if any
  std::atomic<bool> cancelled{false};
  bool closed = false;  // the session's Closed signal came
  guint closed_subscription = 0;
  gulong bus_closed_handler = 0;

  ~Impl() {
    if (bus) {
      if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
      // No word of our own closing below may reach `closed` after we are gone.
      if (bus_closed_handler) g_signal_handler_disconnect(bus, bus_closed_handler);
      // Withdraws a question still open, then ends the session: the desktop
      // stops sharing. Both fire and forget.
      if (!open_request.empty())
        g_dbus_connection_call(bus, kPortalName, open_request.c_str(), kRequest, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
      if (!session.empty())
        g_dbus_connection_call(bus, kPortalName, session.c_str(), kSession, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }

  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
    for (char& c : sender)
      if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }

  GVariant* property(const char* name, GError** error) {
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                  "Get", g_variant_new("(ss)", kScreenCast, name),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable,
                                                  error);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Calls `method` with `options` (which gets the handle_token) after
  // `leading` arguments, and waits for its Response. Returns the response
  // code (kResponseSuccess...), or -1 with `why` set on an error of the call.
  int request(const char* method, GVariant* leading_session, const char* leading_text, GVariantBuilder* options,
              GVariant** results, std::string* why) {
    const std::string token = next_token();
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    const std::string path = request_path(token);
    Answer answer;
    // Subscribed before the call, so an answer that comes at once is not missed.
    const guint subscription = g_dbus_connection_signal_subscribe(bus, nullptr, kRequest, "Response", path.c_str(),
                                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                                                  &answer, nullptr);
    GVariant* parameters;
    if (leading_session && leading_text)
      parameters = g_variant_new("(@os@a{sv})", leading_session, leading_text, g_variant_builder_end(options));
    else if (leading_session)
      parameters = g_variant_new("(@o@a{sv})", leading_session, g_variant_builder_end(options));
    else
      parameters = g_variant_new("(@a{sv})", g_variant_builder_end(options));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kScreenCast, method, parameters,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                                                  &error);
    if (!reply) {
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      *why = std::string(method) + ": " + take_error(error);
      return -1;
    }
    g_variant_unref(reply);
    open_request = path;
    while (!answer.done && !cancelled.load()) g_main_context_iteration(context, TRUE);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (!answer.done) return -1;
    open_request.clear();
    *results = answer.results;
    return int(answer.response);
  }
};

ScreenCastPortal::ScreenCastPortal() : impl_(new Impl) {}

ScreenCastPortal::~ScreenCastPortal() = default;

void ScreenCastPortal::cancel() {
  impl_->cancelled.store(true);
  g_cancellable_cancel(impl_->cancellable);
  g_main_context_wakeup(impl_->context);
}

PortalOutcome ScreenCastPortal::open(const std::string& restore_token, PortalGrant* grant, std::string* why) {
  Impl& s = *impl_;
  g_main_context_push_thread_default(s.context);
  struct PopContext {
    GMainContext* context;
    ~PopContext() { g_main_context_pop_thread_default(context); }
  } pop{s.context};

  // A connection of our own: the portal ends the session when it closes, so
  // it lives exactly as long as the screen is shared.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, s.cancellable, &error);
  if (!address) {
    *why = "no D-Bus session bus: " + take_error(error);
    return PortalOutcome::Missing;
  }
  s.bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, s.cancellable, &error);
  g_free(address);
  if (!s.bus) {
    if (s.cancelled.load()) return PortalOutcome::Cancelled;
    *why = "cannot reach the D-Bus session bus: " + take_error(error);
    return PortalOutcome::Missing;
  }
  g_dbus_connection_set_exit_on_close(s.bus, FALSE);
  // A bus that goes away ends the watch (the signal comes in our context).
  s.bus_closed_handler = g_signal_connect(s.bus, "closed", G_CALLBACK(on_bus_closed), &s.closed);

  GVariant* version_value = s.property("version", &error);
  if (!version_value) {
    if (s.cancelled.load()) return PortalOutcome::Cancelled;
    const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
    *why = take_error(error);
    return unknown ? PortalOutcome::Missing : PortalOutcome::Failed;
  }
  const guint32 version = g_variant_is_of_type(version_value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(version_value) : 0;
  g_variant_unref(version_value);
  guint32 cursor_modes = 0;
  if (GVariant* modes = s.property("AvailableCursorModes", nullptr)) {
    if (g_variant_is_of_type(modes, G_VARIANT_TYPE_UINT32)) cursor_modes = g_variant_get_uint32(modes);
    g_variant_unref(modes);
  }

  auto outcome_of = [&](int response, const char* step) {
    if (s.cancelled.load()) return PortalOutcome::Cancelled;
    if (response == int(kResponseCancelled)) return PortalOutcome::Refused;
    if (response > 0) *why = std::string(step) + " was answered with an error (" + std::to_string(response) + ")";
    return PortalOutcome::Failed;
  };

  // CreateSession.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
  GVariant* results = nullptr;
  int response = s.request("CreateSession", nullptr, nullptr, &options, &results, why);
  if (response != int(kResponseSuccess)) return outcome_of(response, "CreateSession");
  const gchar* session = nullptr;
  if (!g_variant_lookup(results, "session_handle", "&s", &session) || !g_variant_is_object_path(session)) {
    g_variant_unref(results);
    *why = "CreateSession gave no session";
    return PortalOutcome::Failed;
  }
  s.session = session;
  g_variant_unref(results);
  s.closed_subscription = g_dbus_connection_signal_subscribe(s.bus, nullptr, kSession, "Closed", s.session.c_str(),
                                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, &s.closed,
                                                             nullptr);

  // SelectSources: one monitor, the pointer drawn into the frames where the
  // portal can, kept until revoked with the token of the last run.
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  if (cursor_modes & kCursorEmbedded)
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
  if (version >= 4) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (!restore_token.empty())
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore_token.c_str()));
  }
  response = s.request("SelectSources", g_variant_new_object_path(s.session.c_str()), nullptr, &options, &results, why);
  if (response != int(kResponseSuccess)) return outcome_of(response, "SelectSources");
  g_variant_unref(results);

  // Start: where the desktop asks the user, unless the token spares it.
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  response = s.request("Start", g_variant_new_object_path(s.session.c_str()), "", &options, &results, why);
  if (response != int(kResponseSuccess)) return outcome_of(response, "Start");
  GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  bool have_node = false;
  if (streams && g_variant_n_children(streams) > 0) {
    GVariant* first_options = nullptr;
    g_variant_get_child(streams, 0, "(u@a{sv})", &grant->node, &first_options);
    if (first_options) g_variant_unref(first_options);
    have_node = true;
  }
  if (streams) g_variant_unref(streams);
  const gchar* token = nullptr;
  if (g_variant_lookup(results, "restore_token", "&s", &token)) grant->restore_token = token;
  g_variant_unref(results);
  if (!have_node) {
    *why = "Start gave no stream";
    return PortalOutcome::Failed;
  }

  // OpenPipeWireRemote: the descriptor comes beside the reply.
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      s.bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(o@a{sv})", s.session.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, s.cancellable, &error);
  if (!reply) {
    if (s.cancelled.load()) return PortalOutcome::Cancelled;
    *why = "OpenPipeWireRemote: " + take_error(error);
    return PortalOutcome::Failed;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  grant->fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds) g_object_unref(fds);
  if (grant->fd < 0) {
    *why = "OpenPipeWireRemote gave no descriptor";
    if (error) g_error_free(error);
    return PortalOutcome::Failed;
  }
  return PortalOutcome::Granted;
}

void ScreenCastPortal::wake() { g_main_context_wakeup(impl_->context); }

bool ScreenCastPortal::watch(const std::atomic<bool>& also_end) {
  Impl& s = *impl_;
  g_main_context_push_thread_default(s.context);
  while (!s.closed && !also_end.load() && !s.cancelled.load() && s.bus && !g_dbus_connection_is_closed(s.bus))
    g_main_context_iteration(s.context, TRUE);
  g_main_context_pop_thread_default(s.context);
  return !s.cancelled.load();
}
