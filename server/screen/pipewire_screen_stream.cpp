#include "pipewire_screen_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

std::once_flag g_pipewire_init;

struct FormatPair {
  spa_video_format spa;
  RawPixelLayout layout;
};
// What we take, best first: the 32-bit orders the portals offer, then 24-bit.
constexpr FormatPair kFormats[] = {
    {SPA_VIDEO_FORMAT_BGRx, RawPixelLayout::BGRx}, {SPA_VIDEO_FORMAT_BGRA, RawPixelLayout::BGRx},
    {SPA_VIDEO_FORMAT_RGBx, RawPixelLayout::RGBx}, {SPA_VIDEO_FORMAT_RGBA, RawPixelLayout::RGBx},
    {SPA_VIDEO_FORMAT_xRGB, RawPixelLayout::xRGB}, {SPA_VIDEO_FORMAT_ARGB, RawPixelLayout::xRGB},
    {SPA_VIDEO_FORMAT_xBGR, RawPixelLayout::xBGR}, {SPA_VIDEO_FORMAT_ABGR, RawPixelLayout::xBGR},
    {SPA_VIDEO_FORMAT_BGR, RawPixelLayout::BGR},   {SPA_VIDEO_FORMAT_RGB, RawPixelLayout::RGB},
};

const spa_pod* format_offer(spa_pod_builder* b) {
  spa_pod_frame choice;
  spa_pod_frame object;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
  spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_id(b, kFormats[0].spa);  // the default
  for (const FormatPair& f : kFormats) spa_pod_builder_id(b, f.spa);
  spa_pod_builder_pop(b, &choice);
  const spa_rectangle size_default{1280, 720}, size_min{1, 1}, size_max{16384, 16384};
  spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size,
                      SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max), 0);
  const spa_fraction rate_default{30, 1}, rate_min{0, 1}, rate_max{1000, 1};
  spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

}  // namespace

struct PipeWireScreenStream::Impl {
  PipeWireScreenStream* owner = nullptr;
  int fd = -1;
  uint32_t node = 0;
  LatestFrame* frames = nullptr;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook core_listener{};
  spa_hook stream_listener{};
  pw_core_events core_events{};
  pw_stream_events stream_events{};
  // The negotiated format (the PipeWire thread's own).
  bool have_format = false;
  RawPixelLayout layout = RawPixelLayout::BGRx;
  int width = 0;
  int height = 0;

  static void on_core_error(void* data, uint32_t id, int seq, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    // The remote went away (the portal closed the session, PipeWire ended).
    if (id == PW_ID_CORE) self->owner->end();
  }

  static void on_state(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) self->owner->end();
  }

  static void on_param(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
        media_subtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->have_format = false;
    for (const FormatPair& f : kFormats) {
      if (f.spa == info.format) {
        self->layout = f.layout;
        self->have_format = true;
      }
    }
    self->width = int(info.size.width);
    self->height = int(info.size.height);
    // Memory we can read: plain or shared-memory buffers, mapped for us.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(self->stream, params, 3);
  }

  static void on_process(void* data) {
    auto* self = static_cast<Impl*>(data);
    // Only the newest buffer matters; older ones go straight back.
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
      if (newest) pw_stream_queue_buffer(self->stream, newest);
      newest = next;
    }
    if (!newest) return;
    self->take(newest->buffer);
    pw_stream_queue_buffer(self->stream, newest);
  }

  void take(spa_buffer* buffer) {
    if (!have_format || buffer->n_datas < 1) return;
    const spa_data& d = buffer->datas[0];
    if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return;
    if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header))))
      if (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) return;
    const int bytes = raw_pixel_bytes(layout);
    const size_t stride = d.chunk->stride > 0 ? size_t(d.chunk->stride) : size_t(width) * size_t(bytes);
    int x = 0, y = 0, w = width, h = height;
    if (auto* crop = static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
      if (crop->region.size.width > 0 && crop->region.size.height > 0 && crop->region.position.x >= 0 &&
          crop->region.position.y >= 0 && crop->region.position.x + int64_t(crop->region.size.width) <= width &&
          crop->region.position.y + int64_t(crop->region.size.height) <= height) {
        x = crop->region.position.x;
        y = crop->region.position.y;
        w = int(crop->region.size.width);
        h = int(crop->region.size.height);
      }
    }
    // Everything read must lie inside the mapped buffer.
    const size_t offset = d.chunk->offset % std::max<uint32_t>(d.maxsize, 1);
    const size_t first = offset + size_t(y) * stride + size_t(x) * size_t(bytes);
    const size_t end = first + size_t(h - 1) * stride + size_t(w) * size_t(bytes);
    if (w <= 0 || h <= 0 || end > d.maxsize) return;
    RawFrame frame;
    frame.layout = layout;
    frame.width = w;
    frame.height = h;
    frame.stride = stride;
    frame.data = static_cast<const uint8_t*>(d.data) + first;
    frames->publish(frame);
  }
};

PipeWireScreenStream::PipeWireScreenStream(int fd, uint32_t node, LatestFrame* frames, std::function<void()> on_end)
    : impl_(new Impl), on_end_(std::move(on_end)) {
  impl_->owner = this;
  impl_->fd = fd;
  impl_->node = node;
  impl_->frames = frames;
}

PipeWireScreenStream::~PipeWireScreenStream() {
  Impl& s = *impl_;
  if (s.loop) pw_thread_loop_stop(s.loop);
  ended_.store(true);  // the disconnection below is ours: no word of it
  if (s.stream) pw_stream_destroy(s.stream);
  if (s.core) pw_core_disconnect(s.core);
  if (s.context) pw_context_destroy(s.context);
  if (s.loop) pw_thread_loop_destroy(s.loop);
  // Never handed to PipeWire (which closes it with the core).
  if (s.fd >= 0) ::close(s.fd);
}

void PipeWireScreenStream::end() {
  if (!ended_.exchange(true) && on_end_) on_end_();
}

bool PipeWireScreenStream::start(std::string* why) {
  std::call_once(g_pipewire_init, [] { pw_init(nullptr, nullptr); });
  Impl& s = *impl_;
  s.loop = pw_thread_loop_new("tavix-screen", nullptr);
  if (!s.loop) {
    *why = "cannot make a PipeWire loop";
    return false;
  }
  pw_thread_loop_lock(s.loop);
  bool ok = false;
  do {
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context) {
      *why = "cannot make a PipeWire context";
      break;
    }
    const int fd = s.fd;
    s.fd = -1;  // PipeWire's from here on, also when the connection fails
    s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);
    if (!s.core) {
      *why = std::string("cannot connect to PipeWire on the portal's descriptor: ") + std::strerror(errno);
      break;
    }
    s.core_events.version = PW_VERSION_CORE_EVENTS;
    s.core_events.error = Impl::on_core_error;
    pw_core_add_listener(s.core, &s.core_listener, &s.core_events, &s);
    s.stream = pw_stream_new(s.core, "tavix-screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.stream) {
      *why = "cannot make a PipeWire stream";
      break;
    }
    s.stream_events.version = PW_VERSION_STREAM_EVENTS;
    s.stream_events.state_changed = Impl::on_state;
    s.stream_events.param_changed = Impl::on_param;
    s.stream_events.process = Impl::on_process;
    pw_stream_add_listener(s.stream, &s.stream_listener, &s.stream_events, &s);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {format_offer(&b)};
    const int connected = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, s.node,
                                            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                            params, 1);
    if (connected < 0) {
      *why = std::string("cannot connect the PipeWire stream: ") + std::strerror(-connected);
      break;
    }
    if (pw_thread_loop_start(s.loop) < 0) {
      *why = "cannot start the PipeWire thread";
      break;
    }
    ok = true;
  } while (false);
  pw_thread_loop_unlock(s.loop);
  return ok;
}
